/*
 * Gives the operation kinds and the coding keys their texts through constant tables indexed by
 * enumerator value. It codes the attributes and the content state to and from keyed containers
 * member by member. Lookups from text walk a table and compare exactly. Decoding a kind throws a
 * data-corrupted error for an unknown text, which ends decoding of the attributes. Equality of
 * content states compares the detail by canonical equivalence, and the hashes combine the same
 * members.
 */
#include "activities/model.hpp"

#include "platform/foundation/text.hpp"

#include <array>

#include "platform/widgets/text.hpp"

namespace tavrin::activities {
namespace {

using Attributes = MOXELongOperationAttributes;
using Kind = Attributes::Kind;
using ContentState = Attributes::ContentState;

// One row per kind: the text used in documents and the symbol image shown for it.
struct KindEntry {
  std::string_view rawValue;
  std::string_view icon;
};

// In case order.
constexpr std::array<KindEntry, 12> kinds{{
    {"save", "square.and.arrow.down"},
    {"open", "doc"},
    {"export", "square.and.arrow.up"},
    {"place", "square.and.arrow.down.on.square"},
    {"develop", "camera.aperture"},
    {"ai", "sparkles"},
    {"depth", "square.3.layers.3d"},
    {"render", "paintbrush.pointed"},
    {"download", "arrow.down.circle"},
    {"sync", "arrow.triangle.2.circlepath.icloud"},
    {"action", "play.circle"},
    {"generic", "hourglass"},
}};

// Indexed by the CodingKeys enumerators, so each array must list its keys in the enum's declared
// order. For example, CodingKeys::kind is 1 and reads kind.
constexpr std::array<std::string_view, 3> attributesKeys{"title", "kind", "startDate"};
constexpr std::array<std::string_view, 5> contentStateKeys{"done", "total", "failed", "detail",
                                                           "finished"};

}  // namespace

// Returns the case whose row matches, converting the row's index back to a Case; this holds only
// while the table follows the enum's order. Empty or unknown text gives no value.
std::optional<Kind> Kind::fromRawValue(std::string_view text) {
  for (std::size_t index = 0; index < kinds.size(); ++index) {
    if (kinds[index].rawValue == text) return Kind(static_cast<Case>(index));
  }
  return std::nullopt;
}

// value_ is always one of the twelve cases, so the index stays within the table.
std::string_view Kind::rawValue() const {
  return kinds[static_cast<std::size_t>(value_)].rawValue;
}

std::string_view Kind::iconSymbol() const {
  return kinds[static_cast<std::size_t>(value_)].icon;
}

std::string_view iconSymbol(Kind kind) {
  return kind.iconSymbol();
}

// Hashes the raw text rather than the enum's number, so equal kinds hash equally.
std::size_t Kind::hashValue() const {
  widgets::Hasher hasher;
  hasher.combineText(rawValue());
  return static_cast<std::size_t>(hasher.finalize());
}

// Reads a single string, not an object. For example, Render fails because matching is
// case-sensitive, and the error carries the coding path and the quoted text.
Kind Kind::decode(const widgets::Decoder& decoder) {
  const std::string text = decoder.singleValueContainer().decodeString();
  if (const auto kind = fromRawValue(text)) return *kind;
  throw widgets::DecodingError(widgets::DecodingError::Kind::dataCorrupted, decoder.codingPath(),
                               "\"" + text + "\" is not a kind of operation.");
}

void Kind::encode(widgets::Encoder& encoder) const {
  encoder.encodeSingleString(rawValue());
}

// Casts the key to its index in the table.
std::string_view stringValue(Attributes::CodingKeys key) {
  return attributesKeys[static_cast<std::size_t>(key)];
}

std::string_view stringValue(ContentState::CodingKeys key) {
  return contentStateKeys[static_cast<std::size_t>(key)];
}

// The reverse lookup matches exactly and gives no value for unknown text.
std::optional<Attributes::CodingKeys> attributesKey(std::string_view text) {
  for (std::size_t index = 0; index < attributesKeys.size(); ++index) {
    if (attributesKeys[index] == text) return static_cast<Attributes::CodingKeys>(index);
  }
  return std::nullopt;
}

std::optional<ContentState::CodingKeys> contentStateKey(std::string_view text) {
  for (std::size_t index = 0; index < contentStateKeys.size(); ++index) {
    if (contentStateKeys[index] == text) return static_cast<ContentState::CodingKeys>(index);
  }
  return std::nullopt;
}

// Members are read in the order title, kind, date. The kind goes through Kind::decode, so an
// unknown kind throws here and no partial object is returned.
Attributes Attributes::decode(const widgets::Decoder& decoder) {
  const auto container = decoder.container();
  Attributes attributes;
  attributes.title = container.decodeString(stringValue(CodingKeys::title));
  attributes.kind = container.decode<Kind>(stringValue(CodingKeys::kind));
  attributes.startDate = container.decodeDate(stringValue(CodingKeys::startDate));
  return attributes;
}

// Writes the same keys, through the matching writers, that decode reads.
void Attributes::encode(widgets::Encoder& encoder) const {
  auto container = encoder.container();
  container.encodeString(stringValue(CodingKeys::title), title);
  container.encode(stringValue(CodingKeys::kind), kind);
  container.encodeDate(stringValue(CodingKeys::startDate), startDate);
}

// Reads all five keys through the 64-bit integer, string and boolean readers. A number outside the
// 64-bit range is reported by the decoder, as the bundle tests check.
ContentState ContentState::decode(const widgets::Decoder& decoder) {
  const auto container = decoder.container();
  ContentState state;
  state.done = container.decodeInt64(stringValue(CodingKeys::done));
  state.total = container.decodeInt64(stringValue(CodingKeys::total));
  state.failed = container.decodeInt64(stringValue(CodingKeys::failed));
  state.detail = container.decodeString(stringValue(CodingKeys::detail));
  state.finished = container.decodeBool(stringValue(CodingKeys::finished));
  return state;
}

void ContentState::encode(widgets::Encoder& encoder) const {
  auto container = encoder.container();
  container.encodeInt64(stringValue(CodingKeys::done), done);
  container.encodeInt64(stringValue(CodingKeys::total), total);
  container.encodeInt64(stringValue(CodingKeys::failed), failed);
  container.encodeString(stringValue(CodingKeys::detail), detail);
  container.encodeBool(stringValue(CodingKeys::finished), finished);
}

// Only the detail is compared by canonical equivalence, so a precomposed and a decomposed accented
// letter count as equal. The numbers and the flag compare exactly.
bool operator==(const ContentState& a, const ContentState& b) {
  return a.done == b.done && a.total == b.total && a.failed == b.failed &&
         foundation::canonicallyEquivalent(a.detail, b.detail) && a.finished == b.finished;
}

// Combines the five members in the same declared order that equality compares.
std::size_t ContentState::hashValue() const {
  widgets::Hasher hasher;
  hasher.combine(done);
  hasher.combine(total);
  hasher.combine(failed);
  hasher.combineText(detail);
  hasher.combine(finished);
  return static_cast<std::size_t>(hasher.finalize());
}

}  // namespace tavrin::activities
