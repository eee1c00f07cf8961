// Points in time as the activity system carries them (the desktop platform's date value):
// whole seconds since 1970-01-01T00:00:00Z and nanoseconds, written as RFC 3339 text.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::widgets {

struct Date {
  std::int64_t secondsSince1970 = 0;
  std::int32_t nanoseconds = 0;  // 0 to 999'999'999

  friend auto operator<=>(const Date&, const Date&) = default;
};

// Reads an RFC 3339 date-time ("2026-03-01T09:30:00Z", "2026-03-01T10:30:00.25+01:00"); the
// separator and the zone letter may be lower case; a leap second (:60) counts as the next
// second. Years 0000 to 9999. Nothing else is accepted, not even surrounding blanks.
std::optional<Date> parseRfc3339(std::string_view text);

// Writes the date in UTC with a "Z", with as many fraction digits as it needs (none for whole
// seconds); what parseRfc3339 reads back to the same date. A date whose UTC year lies outside
// 0000 to 9999 but within a day of it (as texts with a zone can name) keeps the smallest zone
// offset that brings its local year back in; a date beyond that has no text (nullopt).
std::optional<std::string> formatRfc3339(const Date& date);

}  // namespace tavrin::widgets
