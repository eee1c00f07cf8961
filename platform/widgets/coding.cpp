#include "platform/widgets/coding.hpp"

#include <charconv>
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
//
// The text is checked whole once, building nothing. A value is read from the text only when
// decoding asks for it, so the members that decoding ignores are skipped, never built.

namespace {

// A JSON number written as an integer: a sign, digits, no fraction and no exponent.
bool isIntegerLiteral(std::string_view literal) {
  if (!literal.empty() && literal.front() == '-') literal.remove_prefix(1);
  return !literal.empty() && literal.find_first_not_of("0123456789") == std::string_view::npos;
}

// A number as a message quotes it: long literals are cut, with their length.
std::string quotedNumber(std::string_view literal) {
  constexpr std::size_t shown = 24;
  if (literal.size() <= shown + 8) return std::string(literal);
  return std::string(literal.substr(0, shown)) + "\u2026 (" + std::to_string(literal.size()) +
         " characters)";
}

std::string doesNotFit(std::string_view literal) {
  return "the number " + quotedNumber(literal) + " does not fit in a 64-bit integer.";
}

// Follows the reader's events over the whole text, keeping no value, and knows the containers
// open around the value being read: where reading fails, the error names the member that was
// being read.
class DocumentChecker {
 public:
  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(Json::number_integer_t) { return value(); }
  bool number_unsigned(Json::number_unsigned_t) { return value(); }
  bool number_float(Json::number_float_t, const std::string&) { return value(); }
  bool string(std::string&) { return value(); }
  bool binary(Json::binary_t&) { return false; }  // JSON text has no binary values
  bool start_object(std::size_t) { return open(false); }
  bool key(const std::string& key) {
    keys_.back() = key;  // a copy: the reader keeps its buffer for the next text
    open_.back().keyed = true;
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(true); }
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
  // One open container; deep nesting makes many, so it is kept small.
  struct Open {
    bool array;
    bool keyed = false;        // an object that has begun a member
    std::size_t elements = 0;  // in an array, the values begun so far
  };

  // One step of the path at `level`: "[index]" in an array, the member's name in an object.
  std::string step(std::size_t level, std::size_t object) const {
    const Open& frame = open_[level];
    if (!frame.array) return keys_[object];
    // The innermost array is about to begin its next element; an outer one is inside the last
    // element it began.
    return "[" + std::to_string(level + 1 == open_.size() ? frame.elements : frame.elements - 1) +
           "]";
  }

  // The keys (and "[index]" for array elements) down to the value being read. A deeply nested
  // value keeps the ends of its path, so the message stays readable.
  std::vector<std::string> path() const {
    constexpr std::size_t kept = 8;
    std::size_t steps = 0;
    for (const Open& frame : open_) steps += frame.array || frame.keyed ? 1 : 0;
    const bool shortened = steps > 3 * kept;
    std::vector<std::string> keys;
    std::size_t object = 0;
    std::size_t index = 0;
    for (std::size_t level = 0; level < open_.size(); ++level) {
      const Open& frame = open_[level];
      if (frame.array || frame.keyed) {
        if (!shortened || index < kept || index >= steps - kept) {
          keys.push_back(step(level, object));
        } else if (index == kept) {
          keys.push_back("\u2026");
        }
        ++index;
      }
      if (!frame.array) ++object;
    }
    return keys;
  }

  bool value() {
    if (!open_.empty() && open_.back().array) ++open_.back().elements;
    return true;
  }

  bool open(bool array) {
    value();
    open_.push_back({array});
    if (!array) keys_.emplace_back();
    return true;
  }

  bool close() {
    if (!open_.back().array) keys_.pop_back();
    open_.pop_back();
    return true;
  }

  std::vector<Open> open_;
  std::vector<std::string> keys_;  // the member being read in each open object, outermost first
  std::optional<DecodingError> failure_;
};

// Walking a text that the checker accepted: its syntax is trusted.

std::size_t skipSpace(std::string_view text, std::size_t at) {
  const std::size_t next = text.find_first_not_of(" \t\n\r", at);
  return next == std::string_view::npos ? text.size() : next;
}

// Past the closing quote of the string whose opening quote is at `at`.
std::size_t stringEnd(std::string_view text, std::size_t at) {
  for (at = text.find_first_of("\"\\", at + 1); text[at] == '\\';
       at = text.find_first_of("\"\\", at + 2)) {
  }
  return at + 1;
}

// Past the end of the value that starts at `at`.
std::size_t valueEnd(std::string_view text, std::size_t at) {
  const char first = text[at];
  if (first == '"') return stringEnd(text, at);
  if (first == '{' || first == '[') {
    std::size_t depth = 0;
    while (true) {
      at = text.find_first_of("\"{}[]", at);
      const char mark = text[at];
      if (mark == '"') {
        at = stringEnd(text, at);
        continue;
      }
      ++at;
      if (mark == '{' || mark == '[') {
        ++depth;
      } else if (--depth == 0) {
        return at;
      }
    }
  }
  const std::size_t end = text.find_first_of(",]} \t\n\r", at);
  return end == std::string_view::npos ? text.size() : end;
}

// Whether a member name, as written in the text with its quotes, names `key`.
bool namesKey(std::string_view written, std::string_view key) {
  const std::string_view body = written.substr(1, written.size() - 2);
  if (body.find('\\') == std::string_view::npos) return body == key;
  return Json::parse(written).get_ref<const std::string&>() == key;
}

// The name of a value's type as the messages use it, from its text.
std::string_view typeName(std::string_view value) {
  switch (value.front()) {
    case 'n':
      return "null";
    case '{':
      return "a dictionary";
    case '[':
      return "an array";
    case '"':
      return "a string";
    case 't':
    case 'f':
      return "a boolean";
    default:
      return isIntegerLiteral(value) ? "an integer" : "a number with a fraction or exponent";
  }
}

// Checks the value against the expected type: null is value-not-found, any other type a mismatch.
void expect(std::string_view value, bool matches, std::string_view expected,
            const std::vector<std::string>& path) {
  if (matches) return;
  if (value.front() == 'n') {
    throw DecodingError(DecodingError::Kind::valueNotFound, path,
                        "expected " + std::string(expected) + " but found null.");
  }
  throw DecodingError(
      DecodingError::Kind::typeMismatch, path,
      "expected " + std::string(expected) + " but found " + std::string(typeName(value)) + ".");
}

}  // namespace

struct Decoder::Node {
  std::string text;
};

Decoder::Decoder(std::shared_ptr<const Node> root, std::size_t begin, std::size_t end,
                 std::vector<std::string> path)
    : root_(std::move(root)), begin_(begin), end_(end), codingPath_(std::move(path)) {}

std::string_view Decoder::text() const {
  return std::string_view(root_->text).substr(begin_, end_ - begin_);
}

Decoder Decoder::fromJson(std::string_view text) {
  auto node = std::make_shared<Node>();
  node->text = text;
  DocumentChecker checker;
  bool read = false;
  try {
    read = Json::sax_parse(node->text.begin(), node->text.end(), &checker);
  } catch (const Json::exception& error) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                        std::string("not valid JSON (") + error.what() + ").");
  }
  if (checker.failure()) throw *checker.failure();
  if (!read) throw DecodingError(DecodingError::Kind::dataCorrupted, {}, "not valid JSON.");
  // The reader passes over a byte order mark before the value.
  const std::size_t begin = skipSpace(node->text, node->text.starts_with("\xEF\xBB\xBF") ? 3 : 0);
  const std::size_t end = valueEnd(node->text, begin);
  return Decoder(std::move(node), begin, end, {});
}

KeyedDecodingContainer Decoder::container() const {
  const std::string_view value = text();
  expect(value, value.front() == '{', "an object", codingPath_);
  return KeyedDecodingContainer(*this);
}

SingleValueDecodingContainer Decoder::singleValueContainer() const {
  return SingleValueDecodingContainer(*this);
}

std::optional<Decoder> KeyedDecodingContainer::find(std::string_view key) const {
  const std::string_view text = decoder_.root_->text;
  std::optional<Decoder> found;
  std::size_t at = skipSpace(text, decoder_.begin_ + 1);
  while (text[at] != '}') {
    const std::size_t nameEnd = stringEnd(text, at);
    const bool wanted = namesKey(text.substr(at, nameEnd - at), key);
    at = skipSpace(text, skipSpace(text, nameEnd) + 1);  // past the colon
    const std::size_t end = valueEnd(text, at);
    // A repeated member keeps its last value.
    if (wanted) found = Decoder(decoder_.root_, at, end, appended(decoder_.codingPath_, key));
    at = skipSpace(text, end);
    if (text[at] == ',') at = skipSpace(text, at + 1);
  }
  return found;
}

bool KeyedDecodingContainer::contains(std::string_view key) const {
  return find(key).has_value();
}

Decoder KeyedDecodingContainer::decoder(std::string_view key) const {
  auto found = find(key);
  if (!found) {
    throw DecodingError(DecodingError::Kind::keyNotFound, appended(decoder_.codingPath_, key),
                        "member \"" + std::string(key) + "\" is missing.");
  }
  return *std::move(found);
}

std::string KeyedDecodingContainer::decodeString(std::string_view key) const {
  return decoder(key).singleValueContainer().decodeString();
}

std::int64_t KeyedDecodingContainer::decodeInt64(std::string_view key) const {
  const Decoder member = decoder(key);
  const std::string_view literal = member.text();
  expect(literal, isIntegerLiteral(literal), "a 64-bit integer", member.codingPath());
  // Read as an integer, never through a double, so every 64-bit count survives exactly.
  std::int64_t number = 0;
  const auto [end, error] =
      std::from_chars(literal.data(), literal.data() + literal.size(), number);
  if (error == std::errc::result_out_of_range) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, member.codingPath(),
                        doesNotFit(literal));
  }
  return number;
}

bool KeyedDecodingContainer::decodeBool(std::string_view key) const {
  const Decoder member = decoder(key);
  const std::string_view value = member.text();
  expect(value, value.front() == 't' || value.front() == 'f', "a boolean", member.codingPath());
  return value.front() == 't';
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
  const std::string_view value = decoder_.text();
  expect(value, value.front() == '"', "a string", decoder_.codingPath());
  return Json::parse(value).get<std::string>();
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
