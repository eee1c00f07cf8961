/*
 * Converts between RFC 3339 date-time texts and Date values (seconds since 1970 plus nanoseconds).
 * parseRfc3339 reads fixed-position fields, an optional fraction and a Z or ±HH:MM zone, checks
 * each range, and subtracts the zone offset to get UTC seconds. formatRfc3339 is its inverse:
 * instants in years 0000 to 9999 are written in UTC with Z, and instants up to 23:59 outside those
 * years are written as local time with a minute offset.
 */
#include "platform/widgets/date.hpp"

#include <chrono>
#include <cstdio>

namespace tavrin::widgets {
namespace {

// Reads exactly `count` decimal digits at `position`.
std::optional<int> digits(std::string_view text, std::size_t position, std::size_t count) {
  // A field that would run past the end fails before any character is read; at most four digits
  // are asked for, so the int cannot overflow.
  if (position + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t index = position; index < position + count; ++index) {
    const char c = text[index];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool at(std::string_view text, std::size_t position, char expected) {
  return position < text.size() && text[position] == expected;
}

}  // namespace

std::optional<Date> parseRfc3339(std::string_view text) {
  using namespace std::chrono;
  // The fields sit at fixed offsets 0, 5, 8, 11, 14 and 17 of "YYYY-MM-DDTHH:MM:SS", so a missing
  // or extra digit anywhere fails.
  const auto year = digits(text, 0, 4);
  const auto month = digits(text, 5, 2);
  const auto day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2);
  const auto minute = digits(text, 14, 2);
  const auto second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (!at(text, 4, '-') || !at(text, 7, '-') || !at(text, 13, ':') || !at(text, 16, ':')) {
    return std::nullopt;
  }
  if (!at(text, 10, 'T') && !at(text, 10, 't')) return std::nullopt;
  const year_month_day date{std::chrono::year{*year},
                            std::chrono::month{static_cast<unsigned>(*month)},
                            std::chrono::day{static_cast<unsigned>(*day)}};
  // date.ok() rejects days such as February 30; a second of 60 is allowed and adds up to the next
  // minute's first second.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  std::size_t position = 19;
  std::int64_t nanoseconds = 0;
  if (at(text, position, '.')) {
    ++position;
    int fractionDigits = 0;
    // For ".5" one digit is read and then scaled by ten eight times, giving 500000000 nanoseconds.
    while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
      // Digits past the ninth are below a nanosecond and are dropped.
      if (fractionDigits < 9) {
        nanoseconds = nanoseconds * 10 + (text[position] - '0');
        ++fractionDigits;
      }
      ++position;
    }
    // A dot with no digit after it is rejected.
    if (fractionDigits == 0) return std::nullopt;
    for (int missing = fractionDigits; missing < 9; ++missing) nanoseconds *= 10;
  }

  std::int64_t offsetSeconds = 0;
  if (at(text, position, 'Z') || at(text, position, 'z')) {
    ++position;
  } else if (at(text, position, '+') || at(text, position, '-')) {
    const bool negative = text[position] == '-';
    const auto offsetHour = digits(text, position + 1, 2);
    const auto offsetMinute = digits(text, position + 4, 2);
    if (!offsetHour || !offsetMinute || !at(text, position + 3, ':') || *offsetHour > 23 ||
        *offsetMinute > 59) {
      return std::nullopt;
    }
    // The offset is subtracted below, so 01:00 with "+01:00" gives 00:00 UTC.
    offsetSeconds = (*offsetHour * 3600 + *offsetMinute * 60) * (negative ? -1 : 1);
    position += 6;
  } else {
    return std::nullopt;
  }
  // Any character after the zone makes the whole text invalid.
  if (position != text.size()) return std::nullopt;

  // sys_days counts days from 1970-01-01, negative before it.
  const std::int64_t days = sys_days{date}.time_since_epoch().count();
  const std::int64_t seconds = days * 86400 + *hour * 3600 + *minute * 60 + *second - offsetSeconds;
  return Date{seconds, static_cast<std::int32_t>(nanoseconds)};
}

namespace {

// The instants that years 0000 to 9999 name in UTC, and the widest zone offset, 23:59.
constexpr std::int64_t firstSecond = -62167219200;  // 0000-01-01T00:00:00Z
constexpr std::int64_t lastSecond = 253402300799;   // 9999-12-31T23:59:59Z
constexpr std::int64_t widestOffsetMinutes = 23 * 60 + 59;

// Writes the local date and time `seconds` (as if UTC) without a zone, with the fraction.
std::string localDateTime(std::int64_t seconds, std::int32_t nanoseconds) {
  using namespace std::chrono;
  // Division truncates toward zero, so -1 second gives days 0 and secondOfDay -1; the adjustment
  // makes that day -1 at 86399, which is 23:59:59.
  std::int64_t days = seconds / 86400;
  std::int64_t secondOfDay = seconds % 86400;
  if (secondOfDay < 0) {
    secondOfDay += 86400;
    --days;
  }
  const year_month_day date{sys_days{std::chrono::days{days}}};
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(secondOfDay / 3600),
                static_cast<int>(secondOfDay / 60 % 60), static_cast<int>(secondOfDay % 60));
  std::string text = buffer;
  // A zero fraction is left out, and trailing zeros are trimmed, so 500000000 is written as ".5".
  if (nanoseconds != 0) {
    std::snprintf(buffer, sizeof buffer, ".%09d", static_cast<int>(nanoseconds));
    std::string fraction = buffer;
    while (fraction.back() == '0') fraction.pop_back();
    text += fraction;
  }
  return text;
}

}  // namespace

std::optional<std::string> formatRfc3339(const Date& value) {
  const std::int64_t seconds = value.secondsSince1970;
  if (seconds >= firstSecond && seconds <= lastSecond) {
    return localDateTime(seconds, value.nanoseconds) + "Z";
  }
  // Just outside the years in UTC, yet read from a text with a zone: the smallest whole-minute
  // offset that brings the local time back into the years gives a text that reads back.
  const bool early = seconds < firstSecond;
  const std::int64_t widest = widestOffsetMinutes * 60;
  // Instants more than 23:59 outside the years cannot be written and give nullopt.
  if (early ? seconds < firstSecond - widest : seconds > lastSecond + widest) return std::nullopt;
  const std::int64_t beyond = early ? firstSecond - seconds : seconds - lastSecond;
  // The offset is rounded up to whole minutes: 30 seconds before year 0000 gives 1 minute, so the
  // text is written as 00:00:30 local time with "+00:01".
  const std::int64_t minutes = (beyond + 59) / 60;
  char zone[8];
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", early ? '+' : '-', static_cast<int>(minutes / 60),
                static_cast<int>(minutes % 60));
  return localDateTime(seconds + (early ? minutes : -minutes) * 60, value.nanoseconds) + zone;
}

}  // namespace tavrin::widgets
