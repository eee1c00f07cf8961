/*
 * Tests UserDefaults, a store of texts by key kept in a settings file. Values survive a new
 * instance unchanged. The standard file sits under XDG_CONFIG_HOME in a tavrin folder, named after
 * the main bundle's identifier. Each store replaces the file within its folder while keeping other
 * keys and any symbolic link. Anything that is not a regular file reads as empty and is left
 * untouched. With no home folder nothing is written, and one line goes to standard error.
 */
#include "platform/foundation/user_defaults.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/foundation/bundle.hpp"
#include "testing/support/environment_scope.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::foundation {
namespace {

TEST(UserDefaults, TextsSurviveANewInstanceExactly) {
  testing::TemporaryDirectory folder;
  const UserDefaults defaults(folder.path() / "app.ini");
  EXPECT_FALSE(defaults.stringForKey("TavrinQuickActionLastProfile").has_value());
  // The values cover case variants, non-ASCII text, equals signs, brackets, a semicolon, quotes
  // and the empty text; each must read back byte for byte from a fresh instance.
  for (const std::string value : {"Display P3", "display p3", "Ünïcödé ✓ = [x]; \"quoted\"", ""}) {
    defaults.setString("TavrinQuickActionLastProfile", value);
    EXPECT_EQ(UserDefaults(folder.path() / "app.ini").stringForKey("TavrinQuickActionLastProfile"), value);
  }
}

TEST(UserDefaults, StandardDefaultsLiveUnderXdgConfigHomePerBundle) {
  testing::TemporaryDirectory folder;
  const char* previous = std::getenv("XDG_CONFIG_HOME");
  // The old value is copied before setenv, since the pointer getenv returned may not stay valid
  // after the variable changes.
  const std::string saved = previous != nullptr ? previous : "";
  ::setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
  const auto previousBundle = Bundle::main();
  Bundle::setMain(std::make_shared<const Bundle>(
      "/b/X.appex", PlistDictionary{{"CFBundleIdentifier", {std::string("org.example.panel")}}}));
  EXPECT_EQ(UserDefaults::standard().file(), folder.path() / "tavrin" / "org.example.panel.ini");
  // Main bundle and environment are restored by hand; a failed expectation above does not end the
  // test early, so these lines still run.
  Bundle::setMain(previousBundle);
  if (previous != nullptr) {
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

TEST(UserDefaults, StoresReplaceTheFileInItsFolderAndKeepOtherKeysAndLinks) {
  testing::TemporaryDirectory folder;
  // A new file in a new folder.
  const UserDefaults fresh(folder.path() / "config" / "tavrin" / "app.ini");
  EXPECT_TRUE(fresh.setString("A", "one"));
  EXPECT_TRUE(fresh.setString("B", "two"));
  EXPECT_EQ(fresh.stringForKey("A"), "one");
  EXPECT_EQ(fresh.stringForKey("B"), "two");
  // A link to a regular file elsewhere (as dotfile managers make them): the file it leads to is
  // replaced, the link stays.
  std::filesystem::create_directories(folder.path() / "dotfiles");
  std::filesystem::copy_file(fresh.file(), folder.path() / "dotfiles" / "app.ini");
  std::filesystem::create_symlink(folder.path() / "dotfiles" / "app.ini", folder.path() / "linked.ini");
  const UserDefaults linked(folder.path() / "linked.ini");
  EXPECT_TRUE(linked.setString("B", "three"));
  EXPECT_TRUE(std::filesystem::is_symlink(folder.path() / "linked.ini"));
  EXPECT_EQ(UserDefaults(folder.path() / "dotfiles" / "app.ini").stringForKey("B"), "three");
  // Key A, untouched by the store of B, is still read through the link.
  EXPECT_EQ(linked.stringForKey("A"), "one");
  // Nothing but the settings is left in any folder written to.
  for (const auto& written : {fresh.file().parent_path(), folder.path() / "dotfiles"}) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(written)) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"app.ini"}) << written;
  }
}

TEST(UserDefaults, WhatIsNotARegularFileReadsAsEmptyAndIsNeverReplaced) {
  testing::TemporaryDirectory folder;
  const auto fifo = folder.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(folder.path() / "folder.ini");
  const auto socketPath = folder.path() / "socket";
  const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // A device node like /dev/zero, made here: never a real one under /dev.
  const auto device = folder.path() / "zero";
  const bool haveDevice = ::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0;
  std::filesystem::create_symlink(fifo, folder.path() / "to-fifo.ini");
  std::filesystem::create_symlink(folder.path() / "missing", folder.path() / "dangling.ini");
  std::vector<std::filesystem::path> settingsFiles{fifo, folder.path() / "to-fifo.ini", folder.path() / "folder.ini",
                                                   socketPath, folder.path() / "dangling.ini"};
  if (haveDevice) {
    std::filesystem::create_symlink(device, folder.path() / "to-zero.ini");
    settingsFiles.push_back(device);
    settingsFiles.push_back(folder.path() / "to-zero.ini");
  }
  // Describes an entry by mode, inode and device number without following links, plus a link's
  // target, so a replacement or a change of kind shows as different text.
  const auto describe = [](const std::filesystem::path& file) {
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0) return std::string("absent");
    std::string text = std::to_string(status.st_mode) + ":" + std::to_string(status.st_ino) + ":" +
                       std::to_string(status.st_rdev);
    if (S_ISLNK(status.st_mode)) text += "->" + std::filesystem::read_symlink(file).string();
    return text;
  };
  for (const auto& file : settingsFiles) {
    const std::string before = describe(file);
    // weakly_canonical resolves links, so whatever a link leads to is checked as well as the name
    // itself; for the dangling link this is the missing path.
    const std::string targetBefore = describe(std::filesystem::weakly_canonical(file));
    const UserDefaults defaults(file);
    EXPECT_FALSE(defaults.stringForKey("TavrinQuickActionLastProfile").has_value()) << file;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(defaults.setString("TavrinQuickActionLastProfile", "sRGB")) << file;
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // A refused store prints exactly one line, and that line names the file.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_NE(printed.find(file.string()), std::string::npos) << printed;
    EXPECT_EQ(describe(file), before) << file;
    EXPECT_EQ(describe(std::filesystem::weakly_canonical(file)), targetBefore) << file;
  }
  ::close(listening);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) names.push_back(entry.path().filename());
  // The folder should hold exactly the prepared entries, each listed once in settingsFiles, so an
  // equal count shows no temporary remained.
  EXPECT_EQ(names.size(), settingsFiles.size()) << "a temporary was left";
  if (!haveDevice) GTEST_SKIP() << "device nodes cannot be made here (needs root with CAP_MKNOD); other kinds checked";
}

TEST(UserDefaults, WithoutAHomeNothingIsStoredAndOneLineSaysSo) {
  // The state of /.config/tavrin is noted first so the test can show that an unset HOME did not
  // lead to a store under the root folder.
  const bool rootConfigExisted = std::filesystem::exists("/.config/tavrin");
  const testing::EnvironmentScope environment{{"HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}};
  const UserDefaults defaults = UserDefaults::standard();
  // With neither variable set, standard() gives an empty path rather than one built from an empty
  // home.
  EXPECT_TRUE(defaults.file().empty()) << defaults.file();
  EXPECT_FALSE(defaults.stringForKey("TavrinQuickActionLastProfile").has_value());
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(defaults.setString("TavrinQuickActionLastProfile", "sRGB"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "settings not stored: neither XDG_CONFIG_HOME nor HOME names a folder.\n");
  EXPECT_EQ(std::filesystem::exists("/.config/tavrin"), rootConfigExisted);
}

}  // namespace
}  // namespace tavrin::foundation
