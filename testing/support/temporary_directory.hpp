// A folder under $TMPDIR that exists for the lifetime of the object and is removed with it.
#pragma once

#include <filesystem>
#include <string_view>

namespace tavrin::testing {

class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes text to a file in the folder and returns its path.
  std::filesystem::path writeFile(std::string_view name, std::string_view contents) const;

 private:
  std::filesystem::path path_;
};

// The shared folder of real images, or an empty path when it is absent (tests then skip).
std::filesystem::path corpusDirectory();

}  // namespace tavrin::testing
