/*
 * Maps each kind to its raw value and built-in title through kindTable, indexed by the kind's case
 * value, so the table's order must match the enum. It also reads the main bundle's Info.plist for
 * the configured kind and the display title. configured() trims the plist text with
 * trimmingWhitespaceAndNewlines, which walks the UTF-8 code points with decodeAt and tests each
 * one with isWhitespaceOrNewline; fromRawValue then compares the result exactly.
 */
#include "quickaction/kind.hpp"

#include "platform/foundation/bundle.hpp"

namespace tavrin::quickaction {
namespace {

struct KindInfo {
  std::string_view rawValue;
  std::string_view builtInTitle;
};

// In case order.
constexpr KindInfo kindTable[] = {
    {"convert-color-profile", "Convert Color Profile"},
    {"grayscale", "Convert to Grayscale"},
    {"grayscale-jpg", "Convert to Grayscale .JPG"},
    {"jpg", "Convert to JPG"},
    {"srgb", "Convert to sRGB"},
    {"srgb-jpg", "Convert to sRGB .JPG"},
    {"invert", "Invert Color"},
};

// Nothing when there is no main bundle; otherwise whatever the bundle holds for the key, which may
// not be text, so callers check text().
std::optional<foundation::PlistValue> infoValue(std::string_view key) {
  const auto bundle = foundation::Bundle::main();
  if (!bundle) return std::nullopt;
  return bundle->objectForInfoDictionaryKey(key);
}

// Decodes the code point starting at `text[i]`; invalid bytes decode as themselves (never white).
char32_t decodeAt(std::string_view text, std::size_t i, std::size_t& length) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  // The lead byte picks the length: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4, and a stray
  // continuation byte or unknown lead counts as one byte.
  std::size_t count = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the text decodes as its lead byte alone, so no read goes past
  // the text.
  if (i + count > text.size()) count = 1;
  char32_t point = count == 1 ? lead : count == 2 ? (lead & 0x1F) : count == 3 ? (lead & 0x0F) : (lead & 0x07);
  // Continuation bytes add their low six bits unchecked: 0xC2 0xA0 gives (0x02 << 6) | 0x20 =
  // 0xA0, a no-break space, which counts as white.
  for (std::size_t k = 1; k < count; ++k) point = (point << 6) | (byte(i + k) & 0x3F);
  length = count;
  return point;
}

bool isWhitespaceOrNewline(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

const std::array<TavrinQuickActionKind, 7> TavrinQuickActionKind::allCases = {
    convertColorProfile, grayscale, grayscaleJPEG, jpeg, sRGB, sRGBJPEG, invert};

std::string_view TavrinQuickActionKind::rawValue() const { return kindTable[value_].rawValue; }

std::string_view TavrinQuickActionKind::builtInTitle() const {
  return kindTable[value_].builtInTitle;
}

std::optional<TavrinQuickActionKind> TavrinQuickActionKind::fromRawValue(std::string_view rawValue) {
  for (TavrinQuickActionKind kind : allCases) {
    if (kind.rawValue() == rawValue) return kind;
  }
  return std::nullopt;
}

std::optional<TavrinQuickActionKind> TavrinQuickActionKind::configured() {
  const auto value = infoValue("MOXEQuickAction");
  if (!value || value->text() == nullptr) return std::nullopt;
  return fromRawValue(trimmingWhitespaceAndNewlines(*value->text()));
}

std::string TavrinQuickActionKind::displayTitle() const {
  const auto value = infoValue("CFBundleDisplayName");
  if (value && value->text() != nullptr && !value->text()->empty()) return *value->text();
  return std::string(builtInTitle());
}

std::string_view trimmingWhitespaceAndNewlines(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t length = 0;
    if (!isWhitespaceOrNewline(decodeAt(text, start, length))) break;
    start += length;
  }
  std::size_t end = start;
  // lastKept marks the end of the last non-white code point, so trailing white is dropped;
  // all-white text leaves start at the end and yields an empty view.
  std::size_t lastKept = start;
  while (end < text.size()) {
    std::size_t length = 0;
    const bool white = isWhitespaceOrNewline(decodeAt(text, end, length));
    end += length;
    if (!white) lastKept = end;
  }
  return text.substr(start, lastKept - start);
}

}  // namespace tavrin::quickaction
