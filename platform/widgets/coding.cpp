#include "platform/widgets/coding.hpp"

#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

namespace tavrin::widgets {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

namespace {

std::string joinPath(const std::vector<std::string>& path) {
  if (path.empty()) return "<root>";
  std::string joined;
  for (const auto& key : path) {
    // Array elements read "tags[2]", members "state.done".
    if (!joined.empty() && !key.starts_with('[')) joined += '.';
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

namespace {

// A JSON number written as an integer: a sign, digits, no fraction and no exponent.
bool isIntegerLiteral(std::string_view literal) {
  if (!literal.empty() && literal.front() == '-') literal.remove_prefix(1);
  return !literal.empty() && literal.find_first_not_of("0123456789") == std::string_view::npos;
}

// A number as a message quotes it: long literals are cut, with their length.
std::string quotedNumber(const std::string& literal) {
  constexpr std::size_t shown = 24;
  if (literal.size() <= shown + 8) return literal;
  return literal.substr(0, shown) + "\u2026 (" + std::to_string(literal.size()) + " characters)";
}

std::string doesNotFit(const std::string& literal) {
  return "the number " + quotedNumber(literal) + " does not fit in a 64-bit integer.";
}

// Literals of integers too wide for 64 bits, by the object member that holds them. Members
// live in the object's own tree nodes, so their addresses hold while the document grows.
using WideIntegers = std::map<const Json*, std::string>;

// Builds the document from the reader's events and knows the containers open around the value
// being read: where reading fails, the error names the member that was being read. Integers
// too wide for 64 bits arrive as doubles; the literal of one in an object member is kept, so
// decoding can say that it does not fit rather than that it has a fraction.
class DocumentBuilder {
 public:
  explicit DocumentBuilder(Json& root, WideIntegers& wide) : root_(root), wideIntegers_(wide) {}

  bool null() { return place(nullptr); }
  bool boolean(bool value) { return place(value); }
  bool number_integer(Json::number_integer_t value) { return place(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return place(value); }
  bool number_float(Json::number_float_t value, const std::string& literal) {
    const Json* placed = slot(value);
    if (!open_.empty() && open_.back().container->is_object() && isIntegerLiteral(literal)) {
      wideIntegers_[placed] = literal;
    }
    return true;
  }
  bool string(std::string& value) { return place(std::move(value)); }
  bool binary(Json::binary_t&) { return false; }  // JSON text has no binary values
  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(std::string& key) {
    open_.back().key = std::move(key);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string& token, const Json::exception& error) {
    const std::string literal = token.size() >= 2 && token.front() == '\'' && token.back() == '\''
                                    ? token.substr(1, token.size() - 2)
                                    : token;
    // The reader gives up on numbers beyond a double (406); anything else is a syntax error.
    std::string description;
    if (error.id == 406) {
      description = isIntegerLiteral(literal)
                        ? doesNotFit(literal)
                        : "the number " + quotedNumber(literal) + " is out of range.";
    } else {
      description = std::string("not valid JSON (") + error.what() + ").";
    }
    failure_ = DecodingError(DecodingError::Kind::dataCorrupted, path(), std::move(description));
    return false;
  }

  const std::optional<DecodingError>& failure() const { return failure_; }

 private:
  struct Open {
    Json* container;
    std::optional<std::string> key;  // in an object, the member being read
  };

  // The keys (and "[index]" for array elements) down to the value being read.
  std::vector<std::string> path() const {
    std::vector<std::string> keys;
    for (std::size_t level = 0; level < open_.size(); ++level) {
      const Open& frame = open_[level];
      if (frame.container->is_array()) {
        // The innermost array is about to receive its next element; an outer one holds the
        // element being read as its last.
        const std::size_t size = frame.container->size();
        keys.push_back("[" + std::to_string(level + 1 == open_.size() ? size : size - 1) + "]");
      } else if (frame.key) {
        keys.push_back(*frame.key);
      }
    }
    // A deeply nested value keeps the ends of its path, so the message stays readable.
    constexpr std::size_t kept = 8;
    if (keys.size() > 3 * kept) {
      keys.erase(keys.begin() + kept, keys.end() - kept);
      keys.insert(keys.begin() + kept, "\u2026");
    }
    return keys;
  }

  Json* slot(Json&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Open& frame = open_.back();
    if (frame.container->is_array()) {
      frame.container->push_back(std::move(value));
      return &frame.container->back();
    }
    Json& member = (*frame.container)[*frame.key];
    if (!member.is_null()) {
      // A repeated key keeps its last value. The earlier one stays allocated until the end of
      // the reading, so no later member takes the address of a wide literal inside it.
      wideIntegers_.erase(&member);
      retired_.push_back(std::move(member));
    }
    member = std::move(value);
    return &member;
  }

  bool place(Json&& value) {
    slot(std::move(value));
    return true;
  }

  bool open(Json&& container) {
    open_.push_back({slot(std::move(container)), std::nullopt});
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  Json& root_;
  WideIntegers& wideIntegers_;
  std::vector<Open> open_;
  std::vector<Json> retired_;
  std::optional<DecodingError> failure_;
};

}  // namespace

struct Decoder::Node {
  Json document;
  WideIntegers wideIntegers;
};

Decoder::Decoder(std::shared_ptr<const Node> root, const void* value, std::vector<std::string> path)
    : root_(std::move(root)), value_(value), codingPath_(std::move(path)) {}

Decoder Decoder::fromJson(std::string_view text) {
  auto node = std::make_shared<Node>();
  DocumentBuilder builder(node->document, node->wideIntegers);
  bool read = false;
  try {
    read = Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const Json::exception& error) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                        std::string("not valid JSON (") + error.what() + ").");
  }
  if (builder.failure()) throw *builder.failure();
  if (!read) throw DecodingError(DecodingError::Kind::dataCorrupted, {}, "not valid JSON.");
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
  if (value.is_number_float()) {
    const auto& wide = decoder_.root_->wideIntegers;
    if (const auto found = wide.find(&value); found != wide.end()) {
      throw DecodingError(DecodingError::Kind::dataCorrupted, path, doesNotFit(found->second));
    }
  }
  expect(value, value.is_number_integer(), "a 64-bit integer", path);
  // Read as an integer, never through a double, so every 64-bit count survives exactly.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw DecodingError(DecodingError::Kind::dataCorrupted, path,
                          doesNotFit(std::to_string(number)));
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
  const auto text = formatRfc3339(value);
  if (!text) {
    throw EncodingError(appended(encoder_.codingPath_, key),
                        "the date is outside the years 0000 to 9999.");
  }
  encoder_.value_->json[std::string(key)] = *text;
}

}  // namespace tavrin::widgets
