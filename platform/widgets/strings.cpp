/*
 * Reads a key-to-format table from a JSON file and fills printf-style integer conversions.
 * localized takes the format that format returns, which falls back to the key, and passes it to
 * formatInt64. formatInt64 walks the format once, copying text and putting each understood
 * conversion's argument in decimal.
 */
#include "platform/widgets/strings.hpp"

#include <fstream>
#include <nlohmann/json.hpp>

namespace tavrin::widgets {

std::optional<StringTable> StringTable::fromJsonFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // With exceptions off, malformed JSON gives a discarded value. That value is not an object, so
  // the function returns nullopt instead of throwing.
  const auto json = nlohmann::json::parse(in, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  std::map<std::string, std::string, std::less<>> entries;
  for (const auto& [key, value] : json.items()) {
    // A single value that is not a string refuses the whole file.
    if (!value.is_string()) return std::nullopt;
    entries.emplace(key, value.get<std::string>());
  }
  return StringTable(std::move(entries));
}

std::string_view StringTable::format(std::string_view key) const {
  const auto found = entries_.find(key);
  // For a missing key the view points into the caller's key, so that text must outlive the result.
  return found == entries_.end() ? key : std::string_view(found->second);
}

std::string StringTable::localized(std::string_view key,
                                   const std::vector<std::int64_t>& arguments) const {
  return formatInt64(format(key), arguments);
}

std::string formatInt64(std::string_view format, const std::vector<std::int64_t>& arguments) {
  std::string out;
  std::size_t nextArgument = 0;
  std::size_t index = 0;
  while (index < format.size()) {
    const char c = format[index];
    if (c != '%') {
      out += c;
      ++index;
      continue;
    }
    if (index + 1 < format.size() && format[index + 1] == '%') {
      out += '%';
      index += 2;
      continue;
    }
    // Optional position "N$", then a length modifier and the conversion.
    std::size_t cursor = index + 1;
    std::optional<std::size_t> position;
    std::size_t digitsEnd = cursor;
    while (digitsEnd < format.size() && format[digitsEnd] >= '0' && format[digitsEnd] <= '9') {
      ++digitsEnd;
    }
    // A position is one to three digits followed by '$', so "%2$lld" gives position 2. Without the
    // '$' the digits stay unread, so a width such as "%5d" fails the check below.
    if (digitsEnd > cursor && digitsEnd - cursor <= 3 && digitsEnd < format.size() &&
        format[digitsEnd] == '$') {
      position = std::stoul(std::string(format.substr(cursor, digitsEnd - cursor)));
      cursor = digitsEnd + 1;
    }
    std::size_t conversion = cursor;
    while (conversion < format.size() && format[conversion] == 'l') ++conversion;
    const bool known =
        conversion < format.size() &&
        (format[conversion] == 'd' || format[conversion] == 'i' || format[conversion] == '@') &&
        conversion - cursor <= 2 && (!position || *position >= 1);
    const std::size_t argument = position ? *position - 1 : nextArgument;
    // Only the '%' is emitted here; the rest of a refused conversion is then copied one character
    // at a time.
    if (!known || argument >= arguments.size()) {
      out += c;
      ++index;
      continue;
    }
    out += std::to_string(arguments[argument]);
    // Positional conversions leave the running counter alone: "%2$d %d" writes arguments[1], then
    // arguments[0].
    if (!position) ++nextArgument;
    index = conversion + 1;
  }
  return out;
}

}  // namespace tavrin::widgets
