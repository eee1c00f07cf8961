/*
 * Makes a uniquely named folder under the system temporary directory, writes test files into it,
 * and deletes it with all contents when the object is destroyed. Also finds the image corpus
 * folder from an environment override or a built-in default.
 */
#include "testing/support/temporary_directory.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tavrin::testing {

TemporaryDirectory::TemporaryDirectory() {
  // mkdtemp fills in the trailing XXXXXX in place, so after success this buffer holds the created
  // folder's path.
  std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("could not make a temporary folder from " + pattern);
  }
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  // Owner access is added back before removal so that remove_all can enter folders a test made
  // unreadable; errors are ignored so the destructor never throws.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TemporaryDirectory::writeFile(std::string_view name,
                                                    std::string_view contents) const {
  const std::filesystem::path file = path_ / name;
  // A name such as "a/b.txt" first creates the subfolder "a".
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out) throw std::runtime_error("could not write " + file.string());
  return file;
}

std::filesystem::path corpusDirectory() {
  const char* override = std::getenv("TAVRIN_CORPUS_DIR");
  const std::filesystem::path folder = override != nullptr ? override : TAVRIN_DEFAULT_CORPUS_DIR;
  std::error_code ignored;
  // A missing or non-folder path yields an empty path rather than an error.
  if (!std::filesystem::is_directory(folder, ignored)) return {};
  return folder;
}

}  // namespace tavrin::testing
