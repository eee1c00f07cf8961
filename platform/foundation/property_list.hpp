// Property-list values and XML/binary property-list files (Info.plist), read through libplist.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavrin::foundation {

struct PlistValue;
using PlistArray = std::vector<PlistValue>;
using PlistDictionary = std::map<std::string, PlistValue, std::less<>>;
using PlistData = std::vector<std::uint8_t>;

// One value of a property list: text, integer, real, flag, data, array or dictionary.
struct PlistValue {
  std::variant<std::string, std::int64_t, double, bool, PlistData, PlistArray, PlistDictionary>
      value;

  const std::string* text() const { return std::get_if<std::string>(&value); }
  const PlistDictionary* dictionary() const { return std::get_if<PlistDictionary>(&value); }
  friend bool operator==(const PlistValue&, const PlistValue&) = default;
};

// Reads a property list file (XML or binary); throws foundation::Error naming the file when it
// is missing or malformed.
PlistValue readPropertyList(const std::filesystem::path& file);

// Parses property-list bytes; nullopt when they are not a property list.
std::optional<PlistValue> parsePropertyList(const std::string& bytes);

}  // namespace tavrin::foundation
