#include "platform/foundation/user_defaults.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/foundation/bundle.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::foundation {
namespace {

TEST(UserDefaults, TextsSurviveANewInstanceExactly) {
  testing::TemporaryDirectory folder;
  const UserDefaults defaults(folder.path() / "app.ini");
  EXPECT_FALSE(defaults.stringForKey("TavrinQuickActionLastProfile").has_value());
  for (const std::string value : {"Display P3", "display p3", "Ünïcödé ✓ = [x]; \"quoted\"", ""}) {
    defaults.setString("TavrinQuickActionLastProfile", value);
    EXPECT_EQ(UserDefaults(folder.path() / "app.ini").stringForKey("TavrinQuickActionLastProfile"), value);
  }
}

TEST(UserDefaults, StandardDefaultsLiveUnderXdgConfigHomePerBundle) {
  testing::TemporaryDirectory folder;
  const char* previous = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = previous != nullptr ? previous : "";
  ::setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
  const auto previousBundle = Bundle::main();
  Bundle::setMain(std::make_shared<const Bundle>(
      "/b/X.appex", PlistDictionary{{"CFBundleIdentifier", {std::string("org.example.panel")}}}));
  EXPECT_EQ(UserDefaults::standard().file(), folder.path() / "tavrin" / "org.example.panel.ini");
  Bundle::setMain(previousBundle);
  if (previous != nullptr) {
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace tavrin::foundation
