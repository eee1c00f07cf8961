/*
 * Tests the ICU-based text helpers. It covers lower-casing with the root locale's full mapping,
 * canonical composition and equivalence, and lower-cased keys that merge canonically equivalent
 * texts. It also covers the collation locale taken from LC_ALL, LC_COLLATE and LANG, and
 * case-insensitive but accent-sensitive comparison under a given locale or the environment's.
 * DefaultLocaleScope and EnvironmentScope change process-wide state for one scope, so
 * locale-sensitive paths can be tried and then restored.
 */
#include "platform/foundation/text.hpp"

#include <gtest/gtest.h>

#include "testing/support/environment_scope.hpp"
#include <unicode/locid.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace tavrin::foundation {
namespace {

// ICU's process-wide default locale, set for one scope.
class DefaultLocaleScope {
 public:
  // Saves the current default locale before replacing it so the destructor can restore it; copying
  // is deleted so that restore happens only once.
  explicit DefaultLocaleScope(const char* name) : old_(icu::Locale::getDefault()) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(name), status);
  }
  ~DefaultLocaleScope() {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(old_, status);
  }
  DefaultLocaleScope(const DefaultLocaleScope&) = delete;
  DefaultLocaleScope& operator=(const DefaultLocaleScope&) = delete;

 private:
  icu::Locale old_;
};

TEST(Text, LowercasingIsTheFullMappingAndIgnoresTheLocale) {
  struct Row {
    std::string_view text, lower;
  };
  const Row rows[] = {
      {"Adobe RGB (1998)", "adobe rgb (1998)"},
      {"ΟΔΟΣ ΟΔΟΣ.", "οδος οδος."},    // final sigma at the end of each word
      {"Σ", "σ"},                      // a lone capital sigma is not final
      {"İstanbul", "i\u0307stanbul"},  // the full mapping adds the combining dot
      {"ẞ", "ß"},
      {"ǅ", "ǆ"},  // title-case digraph
      {"STRASSE", "strasse"},
      {"", ""},
      {"a\xff"
       "b",
       "a\uFFFDb"},  // an ill-formed byte
  };
  // A Turkish default locale must not bring the dotless i into the mapping.
  const DefaultLocaleScope turkish("tr_TR");
  const testing::EnvironmentScope environment({{"LC_ALL", "tr_TR.UTF-8"}});
  for (const Row& row : rows) EXPECT_EQ(lowercased(row.text), row.lower) << row.text;
  EXPECT_EQ(lowercased("DIŞ I"), "diş i");
}

TEST(Text, CanonicalEquivalence) {
  struct Row {
    std::string_view a, b;
    bool equivalent;
  };
  const Row rows[] = {
      {"caf\u00e9", "cafe\u0301", true},
      {"\u212b", "\u00c5", true},                // ANGSTROM SIGN is a singleton decomposition
      {"\ud55c", "\u1112\u1161\u11ab", true},    // Hangul syllable and its jamo
      {"q\u0307\u0323", "q\u0323\u0307", true},  // combining marks reordered
      {"\ufb01", "fi", false},                   // a compatibility mapping only
      {"cafe", "caf\u00e9", false},
      {"sRGB", "srgb", false},
  };
  // Both sides are composed before comparing, so only canonical equivalents match, not
  // compatibility ones.
  for (const Row& row : rows) {
    EXPECT_EQ(canonicallyEquivalent(row.a, row.b), row.equivalent) << row.a << " / " << row.b;
  }
  EXPECT_EQ(canonicalComposition("cafe\u0301"), "caf\u00e9");
  EXPECT_EQ(canonicalComposition("\u212b"), "\u00c5");
}

TEST(Text, LowercasedKeysMatchLowerCasedCanonicallyEquivalentTexts) {
  struct Row {
    std::string_view a, b;
    bool same;
  };
  const Row rows[] = {
      {"sRGB IEC61966-2.1", "SRGB iec61966-2.1", true},
      {"CAF\u00c9", "cafe\u0301", true},
      {"CAFE\u0301", "caf\u00e9", true},
      {"\u0130", "i\u0307", true},
      {"ΟΔΟΣ", "οδος", true},
      {"STRASSE", "straße", false},  // lower-casing, not case folding
      {"Display P3", "Display P3 ", false},
      {"Display P3", "DisplayP3", false},
  };
  for (const Row& row : rows) {
    // Keys compare equal only when the lower-cased texts are canonically equivalent; a space or ß
    // against ss keeps them apart.
    EXPECT_EQ(lowercasedKey(row.a) == lowercasedKey(row.b), row.same) << row.a << " / " << row.b;
  }
}

TEST(Text, CollationLocaleComesFromTheEnvironment) {
  struct Row {
    std::optional<std::string> all, collate, lang;
    std::string locale;
  };
  // Each row gives LC_ALL, LC_COLLATE and LANG (nullopt unsets one) and the expected name. The
  // first non-empty variable wins, anything from a dot or at sign on is cut, and C or POSIX give
  // the empty name.
  const Row rows[] = {
      {"sv_SE.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", "sv_SE"},
      {"", "de_DE.UTF-8", "fr_FR", "de_DE"},
      {std::nullopt, std::nullopt, "sr_RS@latin", "sr_RS"},
      {std::nullopt, std::nullopt, "C.UTF-8", ""},
      {"POSIX", "de_DE", std::nullopt, ""},
      {std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const Row& row : rows) {
    const testing::EnvironmentScope environment(
        {{"LC_ALL", row.all}, {"LC_COLLATE", row.collate}, {"LANG", row.lang}});
    EXPECT_EQ(currentCollationLocale(), row.locale) << row.locale;
  }
}

TEST(Text, CaseInsensitiveCompareFollowsTheLocale) {
  using enum ComparisonResult;
  struct Row {
    std::string_view locale, a, b;
    ComparisonResult result;
  };
  // The empty locale means ICU's root collation; an unknown name such as xx_UNKNOWN must still
  // order as root does.
  const Row rows[] = {
      {"", "apple", "Banana", orderedAscending},  // a byte compare puts "B" first
      {"", "sRGB", "SRGB", orderedSame},
      {"", "Caf\u00e9", "CAFE\u0301", orderedSame},          // canonically equivalent, case aside
      {"", "resume", "R\u00e9sum\u00e9", orderedAscending},  // accents still count
      {"", "2020", "A98C", orderedAscending},
      {"en_US", "\u00e4rger", "zebra", orderedAscending},
      {"sv_SE", "\u00e4rger", "zebra", orderedDescending},  // Swedish sorts ä after z
      {"xx_UNKNOWN", "apple", "Banana", orderedAscending},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(CaseInsensitiveCollator(row.locale).compare(row.a, row.b), row.result)
        << row.locale << ": " << row.a << " / " << row.b;
  }

  // localizedCaseInsensitiveCompare builds a new collator from the environment at each call, so
  // changing LC_ALL between calls changes the order.
  const std::string_view a = "\u00e4rger", z = "zebra";
  {
    const testing::EnvironmentScope environment({{"LC_ALL", "sv_SE.UTF-8"}});
    EXPECT_EQ(localizedCaseInsensitiveCompare(a, z), orderedDescending);
  }
  {
    const testing::EnvironmentScope environment({{"LC_ALL", "de_DE.UTF-8"}});
    EXPECT_EQ(localizedCaseInsensitiveCompare(a, z), orderedAscending);
  }
}

}  // namespace
}  // namespace tavrin::foundation
