# Helpers shared by every folder: warnings, libraries, tests and bundles.

set(TAVRIN_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
    -Wcast-qual -Wformat=2 -Wimplicit-fallthrough)
# GCC 12 at -O3 reports false -Wrestrict overlaps in inlined std::string concatenation (GCC bug
# 105329) and false -Wmaybe-uninitialized on std::optional members of aggregates (bug 105562);
# the sanitizer preset covers real uninitialised reads.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND TAVRIN_WARNINGS -Wno-restrict -Wno-maybe-uninitialized)
endif()

function(tavrin_set_warnings target)
  target_compile_options(${target} PRIVATE ${TAVRIN_WARNINGS})
  if(TAVRIN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# tavrin_add_library(name SOURCES ... [LIBS ...]) — a static library rooted at the repository,
# so that headers are included as "platform/<layer>/<file>.hpp".
function(tavrin_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  tavrin_set_warnings(${name})
endfunction()

# tavrin_add_test(name SOURCES ... [LIBS ...]) — a GoogleTest executable whose main runs the
# Qt event loop's application object on the main thread (testing/support/test_main.cpp).
function(tavrin_add_test name)
  if(NOT TAVRIN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} tavrin_test_support GTest::gtest GTest::gmock)
  tavrin_set_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# tavrin_add_bundle(Name INFO_PLIST file SOURCES ... LIBS ... [RESOURCES files...]) — a bundle folder
# bundles/<Name>.appex/ under the build folder with the executable and its Info.plist side by side.
function(tavrin_add_bundle name)
  cmake_parse_arguments(ARG "" "INFO_PLIST" "SOURCES;LIBS;RESOURCES" ${ARGN})
  set(bundle_dir "${CMAKE_BINARY_DIR}/bundles/${name}.appex")
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  tavrin_set_warnings(${name})
  # The generator expression keeps multi-config generators from adding a per-config folder.
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${bundle_dir}$<0:>")
  configure_file("${ARG_INFO_PLIST}" "${bundle_dir}/Info.plist" @ONLY)
  foreach(resource IN LISTS ARG_RESOURCES)
    get_filename_component(resource_name "${resource}" NAME)
    configure_file("${resource}" "${bundle_dir}/${resource_name}" COPYONLY)
  endforeach()
  set_property(GLOBAL APPEND PROPERTY TAVRIN_BUNDLES ${name})
endfunction()
