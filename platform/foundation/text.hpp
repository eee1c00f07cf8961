// Unicode text operations on UTF-8 strings, standing in for the desktop platform's string methods:
// the full lower-case mapping, canonical composition and equivalence, and the case-insensitive
// comparison under the user's locale. Built on ICU; ICU's types stay inside text.cpp.
//
// Ill-formed UTF-8 in an argument is read as U+FFFD for each bad sequence.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tavrin::foundation {

enum class ComparisonResult : int { orderedAscending = -1, orderedSame = 0, orderedDescending = 1 };

// The text under Unicode's full default lower-case mapping, the same in every locale (no Turkish,
// Azeri or Lithuanian rules): "ΟΔΟΣ" gives "οδος" with a final sigma, "İ" gives "i̇".
std::string lowercased(std::string_view text);

// The text in Normalization Form C (canonical decomposition followed by canonical composition).
std::string canonicalComposition(std::string_view text);

// Whether two texts are canonically equivalent ("é" and "e" + U+0301).
bool canonicallyEquivalent(std::string_view a, std::string_view b);

// A key for sets of names that ignore letter case: two texts give the same key exactly when
// their lower-cased forms are canonically equivalent.
std::string lowercasedKey(std::string_view text);

// The ICU name of the locale whose collation the user chose: the first non-empty of LC_ALL,
// LC_COLLATE and LANG, without its encoding and modifier ("de_DE.UTF-8" gives "de_DE"); empty (the
// root collation) when none is set or it names the C or POSIX locale. Read afresh on every call.
std::string currentCollationLocale();

// Compares texts without regard to letter case under one locale's collation (ICU at secondary
// strength: case is ignored, accents are not). Making one is costlier than a comparison, so a
// sort should make one and compare with it.
class CaseInsensitiveCollator {
 public:
  // The collator of the user's current locale (currentCollationLocale()).
  CaseInsensitiveCollator();
  // The collator of an ICU locale name ("sv_SE"); the root collation for "" or a locale that ICU
  // does not know.
  explicit CaseInsensitiveCollator(std::string_view localeName);
  ~CaseInsensitiveCollator();
  CaseInsensitiveCollator(CaseInsensitiveCollator&&) noexcept;
  CaseInsensitiveCollator& operator=(CaseInsensitiveCollator&&) noexcept;

  ComparisonResult compare(std::string_view a, std::string_view b) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// a compared with b without regard to letter case under the user's current locale.
ComparisonResult localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);

}  // namespace tavrin::foundation
