/*
 * Checks that Bundle::load reads a folder's Info.plist into values reached by key through
 * objectForInfoDictionaryKey, each keeping its property-list type. It also checks that a missing
 * file, unparsable bytes and a well-formed list whose top value is not a dictionary all throw
 * foundation::Error.
 */
#include "platform/foundation/bundle.hpp"

#include <gtest/gtest.h>

#include "platform/foundation/error.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::foundation {
namespace {

TEST(Bundle, ReadsInfoPlistValuesOfEveryType) {
  testing::TemporaryDirectory folder;
  // The Text string keeps its leading space and trailing newline, so the check on it shows that
  // whitespace inside string elements is not trimmed.
  folder.writeFile("Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>Text</key><string> srgb-jpg
</string>
  <key>Number</key><integer>12</integer>
  <key>Flag</key><true/>
  <key>Nested</key><dict><key>Inner</key><string>x</string></dict>
</dict></plist>)");
  const auto bundle = Bundle::load(folder.path());
  EXPECT_EQ(bundle->bundlePath(), folder.path());
  EXPECT_EQ(*bundle->objectForInfoDictionaryKey("Text")->text(), " srgb-jpg\n");
  EXPECT_EQ(std::get<std::int64_t>(bundle->objectForInfoDictionaryKey("Number")->value), 12);
  EXPECT_EQ(std::get<bool>(bundle->objectForInfoDictionaryKey("Flag")->value), true);
  EXPECT_EQ(*bundle->objectForInfoDictionaryKey("Nested")->dictionary()->at("Inner").text(), "x");
  // A key absent from the dictionary gives an empty optional rather than throwing.
  EXPECT_FALSE(bundle->objectForInfoDictionaryKey("Missing").has_value());
}

TEST(Bundle, MissingOrMalformedInfoPlistFailsNamingTheFile) {
  testing::TemporaryDirectory folder;
  try {
    Bundle::load(folder.path());
    FAIL() << "a folder without Info.plist loaded";
  } catch (const Error& error) {
    EXPECT_EQ(error.code(), cocoa::fileReadNoSuchFile);
    EXPECT_NE(error.localizedDescription().find("Info.plist"), std::string::npos);
  }
  folder.writeFile("Info.plist", "not a property list <<<");
  EXPECT_THROW(Bundle::load(folder.path()), Error);
  // The bytes parse, but the root is a string, not a dictionary, so loading must still fail.
  folder.writeFile("Info.plist", R"(<plist version="1.0"><string>top</string></plist>)");
  EXPECT_THROW(Bundle::load(folder.path()), Error);
}

}  // namespace
}  // namespace tavrin::foundation
