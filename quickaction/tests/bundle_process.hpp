// Running the real bundles from a shell on real files, and looking at what they left: helpers
// shared by the tests that go through the built executables.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/imageio/image_source.hpp"
#include "testing/support/process.hpp"

namespace tavrin::quickaction {

inline std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::filesystem::path bundleExecutable(const std::string& name) {
  return std::filesystem::path(TAVRIN_BUILD_DIR) / "bundles" / (name + ".appex") / name;
}

inline bool commandWorks(const std::vector<std::string>& command) {
  try {
    return tavrin::testing::runProcess(command.front(), {command.begin() + 1, command.end()}).exitStatus == 0;
  } catch (const std::exception&) {
    return false;
  }
}

inline bool canRunAsAnotherUser() {
  return ::geteuid() == 0 &&
         commandWorks({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "true"});
}

inline constexpr int nobody = 65534;

// A folder under /tmp that every user can reach (a build or temporary folder under a private home
// cannot be), removed with everything in it.
class SharedFolder {
 public:
  SharedFolder() {
    std::string pattern = "/tmp/tavrin-shared-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a shared folder");
    path_ = pattern;
    std::filesystem::permissions(path_, std::filesystem::perms(0755));
  }
  ~SharedFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  // A copy of a bundle (its executable, Info.plist and libraries) that another user may run.
  std::filesystem::path bundleCopy(const std::string& name) const {
    const auto bundle = path_ / (name + ".appex");
    std::filesystem::copy(bundleExecutable(name).parent_path(), bundle);
    return bundle / name;
  }
  // A folder in it owned and writable by the unprivileged user.
  std::filesystem::path userFolder(const std::string& name) const {
    const auto folder = path_ / name;
    std::filesystem::create_directories(folder);
    EXPECT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
    return folder;
  }

 private:
  std::filesystem::path path_;
};

// Every regular file in a folder with its bytes, to show that nothing changed.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().filename()] = contents(entry.path());
  }
  return files;
}

// The temporaries a write left in a folder.
inline std::vector<std::string> leftovers(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".tavrin-")) names.push_back(entry.path().filename());
  }
  return names;
}

inline bool isType(const std::filesystem::path& file, std::string_view typeIdentifier) {
  try {
    return imageio::ImageSource(file).typeIdentifier() == typeIdentifier;
  } catch (const std::exception&) {
    return false;
  }
}

// The environment of a bundle run from a terminal; under strace, where the leak checker of a
// sanitized build cannot run (it needs to trace the process itself), without that checker.
inline std::vector<std::string> terminalEnvironment(bool traced = false) {
  std::vector<std::string> environment = {"TAVRIN_UI=terminal"};
  if (traced) {
    const char* options = std::getenv("ASAN_OPTIONS");
    environment.push_back(std::string("ASAN_OPTIONS=") + (options != nullptr ? options : "") + ":detect_leaks=0");
  }
  return environment;
}

// Runs a shell script as a user would from a terminal, with $1… set to `arguments`.
inline tavrin::testing::ProcessResult shell(const std::string& script, std::vector<std::string> arguments,
                                     bool traced = false) {
  arguments.insert(arguments.begin(), {"-c", script, "sh"});
  return tavrin::testing::runProcess("sh", arguments, terminalEnvironment(traced));
}

inline bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

}  // namespace tavrin::quickaction
