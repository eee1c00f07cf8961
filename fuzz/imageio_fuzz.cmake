# The image source fuzz target, for fuzz/CMakeLists.txt to include. Built only with clang, which
# brings libFuzzer; the libraries get coverage when the build passes -fsanitize=fuzzer-no-link
# (with address) in CMAKE_C_FLAGS and CMAKE_CXX_FLAGS, as the fuzz preset does.
# Run: imageio_source_fuzz -rss_limit_mb=2048 -max_total_time=600 CORPUS_DIR ../shared/corpus
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND TARGET tavrin_imageio)
  add_executable(imageio_source_fuzz "${CMAKE_CURRENT_LIST_DIR}/imageio_source_fuzz.cpp")
  target_link_libraries(imageio_source_fuzz PRIVATE tavrin_imageio)
  target_compile_options(imageio_source_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(imageio_source_fuzz PRIVATE -fsanitize=fuzzer)
  tavrin_set_warnings(imageio_source_fuzz)
endif()
