/*
 * Checks the quick-action kind type: its seven cases in a fixed order, with each one's index, raw
 * value, built-in title and JPEG flag. Raw-value lookup must be exact. The configured kind and the
 * display title are read from the main bundle's info dictionary. The last two tests build a fresh
 * info dictionary for each row and install it with MainBundleScope before querying, so every row
 * sees only its own keys.
 */
#include "quickaction/kind.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

#include "quickaction/tests/bundle_fixture.hpp"

namespace tavrin::quickaction {
namespace {

using testing::MainBundleScope;
using testing::text;
using Kind = TavrinQuickActionKind;

// Each row is checked both ways: the case at index i of allCases must be the row's kind, and its
// value() must be i, so reordering either the cases or the rows fails here. The hash must equal
// the hash of the raw string.
TEST(Kind, CasesInOrderWithRawValuesTitlesAndJpegMembership) {
  struct Row {
    Kind kind;
    std::string_view raw, title;
    bool jpeg;
  };
  const Row rows[] = {
      {Kind::convertColorProfile, "convert-color-profile", "Convert Color Profile", false},
      {Kind::grayscale, "grayscale", "Convert to Grayscale", false},
      {Kind::grayscaleJPEG, "grayscale-jpg", "Convert to Grayscale .JPG", true},
      {Kind::jpeg, "jpg", "Convert to JPG", true},
      {Kind::sRGB, "srgb", "Convert to sRGB", false},
      {Kind::sRGBJPEG, "srgb-jpg", "Convert to sRGB .JPG", true},
      {Kind::invert, "invert", "Invert Color", false},
  };
  ASSERT_EQ(Kind::allCases.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(Kind::allCases[i], rows[i].kind) << i;
    EXPECT_EQ(static_cast<std::size_t>(rows[i].kind.value()), i);
    EXPECT_EQ(rows[i].kind.rawValue(), rows[i].raw);
    EXPECT_EQ(rows[i].kind.builtInTitle(), rows[i].title);
    EXPECT_EQ(rows[i].kind.isJPEGKind(), rows[i].jpeg) << rows[i].raw;
    EXPECT_EQ(Kind::fromRawValue(rows[i].raw), rows[i].kind);
    EXPECT_EQ(std::hash<Kind>{}(rows[i].kind), std::hash<std::string_view>{}(rows[i].raw));
  }
  // A kind occupies one byte, and the set built from allCases must keep all seven, so no two cases
  // hash and compare as the same.
  EXPECT_EQ(sizeof(Kind), 1u);
  const std::unordered_set<Kind> set(Kind::allCases.begin(), Kind::allCases.end());
  EXPECT_EQ(set.size(), 7u);
}

TEST(Kind, RawValueLookupIsExact) {
  // A leading space, a capital, an alias, upper case, the empty string, an underscore and a
  // trailing newline each miss: fromRawValue neither trims nor folds case.
  for (std::string_view text : {" grayscale", "Grayscale", "jpeg", "JPG", "", "srgb_jpg", "invert\n"}) {
    EXPECT_FALSE(Kind::fromRawValue(text).has_value()) << '"' << text << '"';
  }
}

TEST(Kind, ConfiguredTrimsWhiteSpaceAndRefusesEverythingElse) {
  struct Row {
    std::optional<foundation::PlistValue> value;
    std::optional<Kind> expected;
  };
  // The MOXEQuickAction text is trimmed at both ends of ASCII and Unicode white space but not
  // inside ("srgb -jpg"). Text that is empty after trimming, a number or a missing key all give
  // nullopt.
  const Row rows[] = {
      {text(" srgb-jpg\n"), Kind::sRGBJPEG},
      {text("\t\r\ngrayscale \n"), Kind::grayscale},
      {text("\u00A0invert\u2028"), Kind::invert},  // no-break space, line separator
      {text("convert-color-profile"), Kind::convertColorProfile},
      {text("Grayscale"), std::nullopt},
      {text("jpeg"), std::nullopt},
      {text("srgb -jpg"), std::nullopt},
      {text(""), std::nullopt},
      {text("   \n"), std::nullopt},
      {foundation::PlistValue{std::int64_t{3}}, std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    foundation::PlistDictionary info;
    if (row.value) info.emplace("MOXEQuickAction", *row.value);
    MainBundleScope scope(info);
    EXPECT_EQ(Kind::configured(), row.expected)
        << (row.value && row.value->text() ? '"' + *row.value->text() + '"' : "(no text)");
  }
}

TEST(Kind, DisplayTitleIsTheNonEmptyDisplayNameElseTheBuiltInTitle) {
  struct Row {
    std::optional<foundation::PlistValue> displayName;
    std::string grayscaleTitle, jpegTitle;
  };
  // Any non-empty text wins, even a lone space. Empty text, a boolean or no key falls back to each
  // kind's built-in title.
  const Row rows[] = {
      {text("Make It Gray"), "Make It Gray", "Make It Gray"},
      {text(" "), " ", " "},
      {text(""), "Convert to Grayscale", "Convert to JPG"},
      {foundation::PlistValue{true}, "Convert to Grayscale", "Convert to JPG"},
      {std::nullopt, "Convert to Grayscale", "Convert to JPG"},
  };
  for (const Row& row : rows) {
    foundation::PlistDictionary info;
    if (row.displayName) info.emplace("CFBundleDisplayName", *row.displayName);
    MainBundleScope scope(info);
    EXPECT_EQ(Kind(Kind::grayscale).displayTitle(), row.grayscaleTitle);
    EXPECT_EQ(Kind(Kind::jpeg).displayTitle(), row.jpegTitle);
  }
}

}  // namespace
}  // namespace tavrin::quickaction
