/*
 * Feeds values into a 64-bit FNV-1a state a byte at a time, xor then multiply. Integers go in as
 * eight bytes, lowest first, and booleans as one byte. Texts go in as their NFC form after its
 * length, so canonically equal spellings hash alike and "ab","c" differs from "a","bc".
 */
#include "platform/widgets/text.hpp"

#include "platform/foundation/text.hpp"

namespace tavrin::widgets {

void Hasher::combineBytes(std::string_view bytes) {
  for (const char c : bytes) {
    state_ ^= static_cast<unsigned char>(c);
    state_ *= 0x100000001b3ULL;
  }
}

void Hasher::combine(std::int64_t value) {
  const auto bits = static_cast<std::uint64_t>(value);
  char bytes[8];
  for (int index = 0; index < 8; ++index) bytes[index] = static_cast<char>(bits >> (8 * index));
  combineBytes(std::string_view(bytes, 8));
}

void Hasher::combine(bool value) {
  const char byte = value ? 1 : 0;
  combineBytes(std::string_view(&byte, 1));
}

void Hasher::combineText(std::string_view text) {
  const std::string composed = foundation::canonicalComposition(text);
  combine(static_cast<std::int64_t>(composed.size()));
  combineBytes(composed);
}

}  // namespace tavrin::widgets
