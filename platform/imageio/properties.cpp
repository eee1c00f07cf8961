// The property tree.
#include "platform/imageio/properties.hpp"

namespace tavrin::imageio {

Properties::Properties(std::initializer_list<std::pair<const std::string, Value>> entries) : entries_(entries) {}

// The map's std::less<> comparator lets a string_view key be looked up without building a
// std::string.
const Value* Properties::find(std::string_view key) const {
  const auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

const Properties* Properties::dictionary(std::string_view key) const {
  const Value* value = find(key);
  return value != nullptr && value->isDictionary() ? &value->dictionary() : nullptr;
}

// insert_or_assign replaces any value already under the key, so the last set wins.
void Properties::set(std::string key, Value value) { entries_.insert_or_assign(std::move(key), std::move(value)); }

bool Properties::erase(std::string_view key) {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

bool operator==(const Properties& a, const Properties& b) { return a.entries_ == b.entries_; }

std::optional<double> Value::number() const {
  if (isInteger()) return static_cast<double>(integer());
  if (isReal()) return real();
  return std::nullopt;
}

// Byte strings compare by their contents, not by the shared pointer, so two separately made copies
// of the same bytes are equal.
bool operator==(const Value& a, const Value& b) {
  if (a.isBytes() && b.isBytes()) return a.bytes() == b.bytes();
  return a.value_ == b.value_;
}

namespace {
// Numbers and flags count as zero, lists sum their elements, and dictionaries recurse through the
// public overload, which also counts their keys.
std::size_t heldBytes(const Value& value) {
  if (value.isText()) return value.text().size();
  if (value.isBytes()) return value.bytes().size();
  if (value.isDictionary()) return heldBytes(value.dictionary());
  std::size_t total = 0;
  if (value.isList())
    for (const Value& element : value.list()) total += heldBytes(element);
  return total;
}
}  // namespace

// For example, {"A": "xyz", "B": 5} gives 1 + 3 + 1 + 0 = 5.
std::size_t heldBytes(const Properties& properties) {
  std::size_t total = 0;
  for (const auto& [key, value] : properties) total += key.size() + heldBytes(value);
  return total;
}

}  // namespace tavrin::imageio
