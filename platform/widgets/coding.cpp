#include "platform/widgets/coding.hpp"

#include <limits>
#include <nlohmann/json.hpp>

namespace tavrin::widgets {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

namespace {

std::string joinPath(const std::vector<std::string>& path) {
  if (path.empty()) return "<root>";
  std::string joined;
  for (const auto& key : path) {
    if (!joined.empty()) joined += '.';
    joined += key;
  }
  return joined;
}

// The name of a JSON value's type as the messages use it.
std::string_view typeName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::object:
      return "a dictionary";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "an integer";
    case Json::value_t::number_float:
      return "a number with a fraction or exponent";
    default:
      return "an unsupported value";
  }
}

std::vector<std::string> appended(std::vector<std::string> path, std::string_view key) {
  path.emplace_back(key);
  return path;
}

// Well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isUtf8(std::string_view text) {
  std::size_t index = 0;
  while (index < text.size()) {
    const auto lead = static_cast<unsigned char>(text[index]);
    std::size_t length = 0;
    std::uint32_t codePoint = 0;
    if (lead < 0x80) {
      ++index;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      codePoint = lead & 0x07;
    } else {
      return false;
    }
    if (index + length > text.size()) return false;
    for (std::size_t next = 1; next < length; ++next) {
      const auto byte = static_cast<unsigned char>(text[index + next]);
      if ((byte & 0xC0) != 0x80) return false;
      codePoint = (codePoint << 6) | (byte & 0x3F);
    }
    static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < smallest[length] || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
      return false;
    }
    index += length;
  }
  return true;
}

const Json& asJson(const void* value) {
  return *static_cast<const Json*>(value);
}

// Checks the value against the expected type: null is value-not-found, any other type a mismatch.
void expect(const Json& value, bool matches, std::string_view expected,
            const std::vector<std::string>& path) {
  if (matches) return;
  if (value.is_null()) {
    throw DecodingError(DecodingError::Kind::valueNotFound, path,
                        "expected " + std::string(expected) + " but found null.");
  }
  throw DecodingError(
      DecodingError::Kind::typeMismatch, path,
      "expected " + std::string(expected) + " but found " + std::string(typeName(value)) + ".");
}

}  // namespace

std::string_view describe(DecodingError::Kind kind) {
  switch (kind) {
    case DecodingError::Kind::keyNotFound:
      return "key not found";
    case DecodingError::Kind::valueNotFound:
      return "value not found";
    case DecodingError::Kind::typeMismatch:
      return "type mismatch";
    case DecodingError::Kind::dataCorrupted:
      return "data corrupted";
  }
  return "decoding error";
}

DecodingError::DecodingError(Kind kind, std::vector<std::string> codingPath,
                             std::string debugDescription)
    : kind_(kind),
      codingPath_(std::move(codingPath)),
      debugDescription_(std::move(debugDescription)) {
  message_ = path() + ": " + std::string(describe(kind_)) + ": " + debugDescription_;
}

std::string DecodingError::path() const {
  return joinPath(codingPath_);
}

EncodingError::EncodingError(std::vector<std::string> codingPath, std::string debugDescription)
    : codingPath_(std::move(codingPath)) {
  message_ = joinPath(codingPath_) + ": invalid value: " + debugDescription;
}

// --- Decoding ---

struct Decoder::Node {
  Json document;
};

Decoder::Decoder(std::shared_ptr<const Node> root, const void* value, std::vector<std::string> path)
    : root_(std::move(root)), value_(value), codingPath_(std::move(path)) {}

Decoder Decoder::fromJson(std::string_view text) {
  auto node = std::make_shared<Node>();
  try {
    node->document = Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& error) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                        std::string("not valid JSON (") + error.what() + ").");
  }
  const void* value = &node->document;
  return Decoder(std::move(node), value, {});
}

KeyedDecodingContainer Decoder::container() const {
  const Json& value = asJson(value_);
  expect(value, value.is_object(), "an object", codingPath_);
  return KeyedDecodingContainer(*this);
}

SingleValueDecodingContainer Decoder::singleValueContainer() const {
  return SingleValueDecodingContainer(*this);
}

bool KeyedDecodingContainer::contains(std::string_view key) const {
  return asJson(decoder_.value_).contains(key);
}

const void* KeyedDecodingContainer::member(std::string_view key) const {
  const Json& object = asJson(decoder_.value_);
  const auto found = object.find(key);
  if (found == object.end()) {
    throw DecodingError(DecodingError::Kind::keyNotFound, appended(decoder_.codingPath_, key),
                        "member \"" + std::string(key) + "\" is missing.");
  }
  return &*found;
}

Decoder KeyedDecodingContainer::decoder(std::string_view key) const {
  return Decoder(decoder_.root_, member(key), appended(decoder_.codingPath_, key));
}

std::string KeyedDecodingContainer::decodeString(std::string_view key) const {
  return decoder(key).singleValueContainer().decodeString();
}

std::int64_t KeyedDecodingContainer::decodeInt64(std::string_view key) const {
  const Json& value = asJson(member(key));
  const auto path = appended(decoder_.codingPath_, key);
  expect(value, value.is_number_integer(), "a 64-bit integer", path);
  // Read as an integer, never through a double, so every 64-bit count survives exactly.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw DecodingError(
          DecodingError::Kind::dataCorrupted, path,
          "the number " + std::to_string(number) + " does not fit in a 64-bit integer.");
    }
    return static_cast<std::int64_t>(number);
  }
  return value.get<std::int64_t>();
}

bool KeyedDecodingContainer::decodeBool(std::string_view key) const {
  const Json& value = asJson(member(key));
  expect(value, value.is_boolean(), "a boolean", appended(decoder_.codingPath_, key));
  return value.get<bool>();
}

Date KeyedDecodingContainer::decodeDate(std::string_view key) const {
  const std::string text = decodeString(key);
  const auto date = parseRfc3339(text);
  if (!date) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, appended(decoder_.codingPath_, key),
                        "\"" + text + "\" is not an RFC 3339 date-time.");
  }
  return *date;
}

std::string SingleValueDecodingContainer::decodeString() const {
  const Json& value = asJson(decoder_.value_);
  expect(value, value.is_string(), "a string", decoder_.codingPath());
  return value.get<std::string>();
}

// --- Encoding ---

struct Encoder::Value {
  OrderedJson json;
};

Encoder::Encoder() : value_(std::make_unique<Value>()) {}
Encoder::~Encoder() = default;
Encoder::Encoder(Encoder&&) noexcept = default;
Encoder& Encoder::operator=(Encoder&&) noexcept = default;

KeyedEncodingContainer Encoder::container() {
  if (!value_->json.is_object()) value_->json = OrderedJson::object();
  return KeyedEncodingContainer(*this);
}

void Encoder::encodeSingleString(std::string_view value) {
  if (!isUtf8(value)) throw EncodingError(codingPath_, "the text is not valid UTF-8.");
  value_->json = std::string(value);
}

std::string Encoder::json(int indent) const {
  try {
    return value_->json.dump(indent);
  } catch (const OrderedJson::type_error& error) {
    throw EncodingError(codingPath_, error.what());
  }
}

Encoder KeyedEncodingContainer::nestedEncoder(std::string_view key) const {
  Encoder nested;
  nested.codingPath_ = appended(encoder_.codingPath_, key);
  return nested;
}

void KeyedEncodingContainer::adopt(std::string_view key, Encoder&& nested) {
  encoder_.value_->json[std::string(key)] = std::move(nested.value_->json);
}

void KeyedEncodingContainer::encodeString(std::string_view key, std::string_view value) {
  if (!isUtf8(value)) {
    throw EncodingError(appended(encoder_.codingPath_, key), "the text is not valid UTF-8.");
  }
  encoder_.value_->json[std::string(key)] = std::string(value);
}

void KeyedEncodingContainer::encodeInt64(std::string_view key, std::int64_t value) {
  encoder_.value_->json[std::string(key)] = value;
}

void KeyedEncodingContainer::encodeBool(std::string_view key, bool value) {
  encoder_.value_->json[std::string(key)] = value;
}

void KeyedEncodingContainer::encodeDate(std::string_view key, const Date& value) {
  encoder_.value_->json[std::string(key)] = formatRfc3339(value);
}

}  // namespace tavrin::widgets
