#include "platform/foundation/text.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <string_view>

namespace tavrin::foundation {
namespace {

icu::UnicodeString fromUtf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// NFC of the text; the text unchanged when ICU cannot give the normalizer (its data is built in,
// so this does not happen in practice).
icu::UnicodeString composed(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || nfc == nullptr) return text;
  icu::UnicodeString result = nfc->normalize(text, status);
  return U_SUCCESS(status) ? result : text;
}

icu::UnicodeString lowered(icu::UnicodeString text) {
  text.toLower(icu::Locale::getRoot());
  return text;
}

ComparisonResult resultOf(int order) {
  if (order < 0) return ComparisonResult::orderedAscending;
  if (order > 0) return ComparisonResult::orderedDescending;
  return ComparisonResult::orderedSame;
}

}  // namespace

std::string lowercased(std::string_view text) {
  return toUtf8(lowered(fromUtf8(text)));
}

std::string canonicalComposition(std::string_view text) {
  return toUtf8(composed(fromUtf8(text)));
}

bool canonicallyEquivalent(std::string_view a, std::string_view b) {
  return composed(fromUtf8(a)) == composed(fromUtf8(b));
}

std::string lowercasedKey(std::string_view text) {
  // Composing first makes canonically equivalent inputs identical before the case mapping, so
  // their keys are identical too; composing afterwards makes the key independent of how the
  // mapping's output happens to be decomposed.
  return toUtf8(composed(lowered(composed(fromUtf8(text)))));
}

std::string currentCollationLocale() {
  std::string_view name;
  for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') {
      name = value;
      break;
    }
  }
  name = name.substr(0, name.find_first_of(".@"));
  if (name == "C" || name == "POSIX") return {};
  return std::string(name);
}

struct CaseInsensitiveCollator::Impl {
  std::unique_ptr<icu::Collator> collator;  // null only when ICU could make no collator at all
};

CaseInsensitiveCollator::CaseInsensitiveCollator()
    : CaseInsensitiveCollator(currentCollationLocale()) {}

CaseInsensitiveCollator::CaseInsensitiveCollator(std::string_view localeName)
    : impl_(std::make_unique<Impl>()) {
  const icu::Locale locale =
      localeName.empty() ? icu::Locale::getRoot() : icu::Locale(std::string(localeName).c_str());
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
  if (U_FAILURE(status) || !collator) {
    status = U_ZERO_ERROR;
    collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) collator.reset();
  }
  if (collator) collator->setStrength(icu::Collator::SECONDARY);
  impl_->collator = std::move(collator);
}

CaseInsensitiveCollator::~CaseInsensitiveCollator() = default;
CaseInsensitiveCollator::CaseInsensitiveCollator(CaseInsensitiveCollator&&) noexcept = default;
CaseInsensitiveCollator& CaseInsensitiveCollator::operator=(CaseInsensitiveCollator&&) noexcept =
    default;

ComparisonResult CaseInsensitiveCollator::compare(std::string_view a, std::string_view b) const {
  if (impl_ && impl_->collator) {
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult order = impl_->collator->compareUTF8(
        icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
        icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_SUCCESS(status)) return resultOf(order);
  }
  // Without a collator (or moved from): code-point order of the lower-cased texts.
  return resultOf(lowered(fromUtf8(a)).compareCodePointOrder(lowered(fromUtf8(b))));
}

ComparisonResult localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
  return CaseInsensitiveCollator().compare(a, b);
}

}  // namespace tavrin::foundation
