// The string table and its printf-style formats.
#include "platform/widgets/strings.hpp"

#include <gtest/gtest.h>

#include "testing/support/temporary_directory.hpp"

namespace tavrin::widgets {
namespace {

// Integer conversions (%d, %ld, %lld, %@) take the next argument, or the numbered one in %n$lld.
// Anything without a matching argument, a non-integer conversion, a lone % or a position of 0 or
// out of range stays as written.
TEST(WidgetFormat, Conversions) {
  const struct {
    const char* format;
    std::vector<std::int64_t> arguments;
    const char* expected;
  } cases[] = {
      {"%lld%%", {45}, "45%"},
      {"%lld/%lld", {12, 40}, "12/40"},
      {"%lld/%lld", {-3, 10}, "-3/10"},
      {"%lld", {INT64_MIN}, "-9223372036854775808"},
      {"\u2026", {}, "\u2026"},
      {"%2$lld of %1$lld", {3, 9}, "9 of 3"},
      {"%d and %ld and %@", {1, 2, 3}, "1 and 2 and 3"},
      {"%lld %lld", {1}, "1 %lld"},  // no second argument: left as written
      {"%f %s %", {1}, "%f %s %"},   // not an integer conversion
      {"%0$lld %99999999999999999999$lld", {1}, "%0$lld %99999999999999999999$lld"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(formatInt64(test.format, test.arguments), test.expected) << test.format;
  }
}

// When a table has no entry for a key, the key itself is the format, whether the table is empty or
// translates other keys.
TEST(WidgetStringTable, KeyIsItsOwnFormatUnlessTheTableTranslatesIt) {
  const StringTable development;
  EXPECT_EQ(development.localized("%lld%%", {7}), "7%");
  const StringTable french(
      std::map<std::string, std::string, std::less<>>{{"%lld%%", "%lld\u202f%%"}});
  EXPECT_EQ(french.localized("%lld%%", {7}), "7\u202f%");
  EXPECT_EQ(french.localized("%lld/%lld", {1, 2}), "1/2");
}

// Only a readable file holding a JSON object of string values gives a table. A list, a number
// value, broken JSON or a missing file gives none.
TEST(WidgetStringTable, ReadsAJsonObjectOfTexts) {
  const tavrin::testing::TemporaryDirectory folder;
  const auto table =
      StringTable::fromJsonFile(folder.writeFile("good.json", R"({"\u2026": "..."})"));
  ASSERT_TRUE(table);
  EXPECT_EQ(table->localized("\u2026", {}), "...");
  EXPECT_FALSE(StringTable::fromJsonFile(folder.writeFile("list.json", "[1]")));
  EXPECT_FALSE(StringTable::fromJsonFile(folder.writeFile("number.json", R"({"a": 1})")));
  EXPECT_FALSE(StringTable::fromJsonFile(folder.writeFile("broken.json", "{")));
  EXPECT_FALSE(StringTable::fromJsonFile(folder.path() / "absent.json"));
}

}  // namespace
}  // namespace tavrin::widgets
