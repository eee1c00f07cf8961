// The widget bundle's string table (the desktop platform's localized strings): localizable texts
// are looked up by key and formatted printf-style with their arguments. A key without an entry
// is its own format, so the development-language reading of a key is the key itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::widgets {

class StringTable {
 public:
  StringTable() = default;  // the development table: no entries
  explicit StringTable(std::map<std::string, std::string, std::less<>> entries)
      : entries_(std::move(entries)) {}

  // A table read from a JSON object of key to format; nullopt when the file is absent or is not
  // such an object.
  static std::optional<StringTable> fromJsonFile(const std::filesystem::path& file);

  // The format for a key: the table's entry, else the key.
  std::string_view format(std::string_view key) const;
  // The key's format with its arguments filled in.
  std::string localized(std::string_view key, const std::vector<std::int64_t>& arguments) const;

 private:
  std::map<std::string, std::string, std::less<>> entries_;
};

// Fills a printf-style format with 64-bit integer arguments. Understood: "%%", "%lld", "%ld",
// "%d", "%@" and positional forms such as "%1$lld" (translations may reorder). A conversion
// without an argument, and any other conversion, is copied as it stands.
std::string formatInt64(std::string_view format, const std::vector<std::int64_t>& arguments);

}  // namespace tavrin::widgets
