// Keyed coding of records to and from JSON documents (the desktop platform's keyed coding
// containers): a record decodes itself from a keyed container member by member, each a required
// value of a stated type, and encodes itself member by member in a fixed order.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/widgets/date.hpp"

namespace tavrin::widgets {

class DecodingError : public std::exception {
 public:
  enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };

  DecodingError(Kind kind, std::vector<std::string> codingPath, std::string debugDescription);

  Kind kind() const { return kind_; }
  // The keys from the document's root to the member that failed, the failed key last; an
  // array element, met only while reading the text, is "[index]".
  const std::vector<std::string>& codingPath() const { return codingPath_; }
  std::string path() const;  // the coding path joined by dots; "<root>" when empty
  const std::string& debugDescription() const { return debugDescription_; }
  // "attributes.kind: data corrupted: \"Save\" is not a kind of operation."
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  Kind kind_;
  std::vector<std::string> codingPath_;
  std::string debugDescription_;
  std::string message_;
};

std::string_view describe(DecodingError::Kind kind);  // "key not found", "type mismatch", ...

class EncodingError : public std::exception {
 public:
  EncodingError(std::vector<std::string> codingPath, std::string debugDescription);
  const std::vector<std::string>& codingPath() const { return codingPath_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::vector<std::string> codingPath_;
  std::string message_;
};

class KeyedDecodingContainer;
class SingleValueDecodingContainer;

// One value of a document together with the path that leads to it. The document's text is
// checked whole when it is read, and a value is taken from the text only when it is decoded:
// members that decoding never asks for are skipped, never built.
class Decoder {
 public:
  // Checks JSON text. Text that is not JSON, or holds a number beyond a double anywhere, is a
  // data-corrupted error at the member where reading stopped (the root when outside any).
  static Decoder fromJson(std::string_view text);

  const std::vector<std::string>& codingPath() const { return codingPath_; }
  // The value as a keyed container; a null is value-not-found, anything else but an object a
  // type mismatch.
  KeyedDecodingContainer container() const;
  SingleValueDecodingContainer singleValueContainer() const;

 private:
  friend class KeyedDecodingContainer;
  friend class SingleValueDecodingContainer;
  struct Node;
  Decoder(std::shared_ptr<const Node> root, std::size_t begin, std::size_t end,
          std::vector<std::string> path);
  std::string_view text() const;  // the value as written

  std::shared_ptr<const Node> root_;  // keeps the document's text alive
  std::size_t begin_;                 // where the value's text starts and ends in it
  std::size_t end_;
  std::vector<std::string> codingPath_;
};

class KeyedDecodingContainer {
 public:
  // Each reads a required member: missing is key-not-found, null value-not-found, a value of
  // another type a type mismatch. Integers must be written without fraction or exponent and fit
  // 64 bits; dates are RFC 3339 texts (an unreadable one is data corrupted). A repeated member
  // counts with its last value.
  std::string decodeString(std::string_view key) const;
  std::int64_t decodeInt64(std::string_view key) const;
  bool decodeBool(std::string_view key) const;
  Date decodeDate(std::string_view key) const;
  // The member's value for a type that decodes itself (key-not-found when missing).
  Decoder decoder(std::string_view key) const;
  bool contains(std::string_view key) const;

  template <class T>
  T decode(std::string_view key) const {
    return T::decode(decoder(key));
  }

 private:
  friend class Decoder;
  explicit KeyedDecodingContainer(Decoder decoder) : decoder_(std::move(decoder)) {}
  std::optional<Decoder> find(std::string_view key) const;
  Decoder decoder_;
};

class SingleValueDecodingContainer {
 public:
  std::string decodeString() const;
  const std::vector<std::string>& codingPath() const { return decoder_.codingPath(); }

 private:
  friend class Decoder;
  explicit SingleValueDecodingContainer(Decoder decoder) : decoder_(std::move(decoder)) {}
  Decoder decoder_;
};

class KeyedEncodingContainer;

// Builds one JSON value; members keep the order in which they were written.
class Encoder {
 public:
  Encoder();
  ~Encoder();
  Encoder(Encoder&&) noexcept;
  Encoder& operator=(Encoder&&) noexcept;

  KeyedEncodingContainer container();
  void encodeSingleString(std::string_view value);

  // The value as JSON text; indent < 0 gives the compact form. Text that is not UTF-8 is an
  // encoding error.
  std::string json(int indent = -1) const;

 private:
  friend class KeyedEncodingContainer;
  struct Value;
  std::unique_ptr<Value> value_;
  std::vector<std::string> codingPath_;
};

class KeyedEncodingContainer {
 public:
  void encodeString(std::string_view key, std::string_view value);
  void encodeInt64(std::string_view key, std::int64_t value);
  void encodeBool(std::string_view key, bool value);
  void encodeDate(std::string_view key, const Date& value);

  template <class T>
  void encode(std::string_view key, const T& value) {
    Encoder nested = nestedEncoder(key);
    value.encode(nested);
    adopt(key, std::move(nested));
  }

 private:
  friend class Encoder;
  explicit KeyedEncodingContainer(Encoder& encoder) : encoder_(encoder) {}
  Encoder nestedEncoder(std::string_view key) const;
  void adopt(std::string_view key, Encoder&& nested);
  Encoder& encoder_;
};

}  // namespace tavrin::widgets
