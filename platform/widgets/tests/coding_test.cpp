// Keyed coding over JSON and the RFC 3339 dates it carries.
#include "platform/widgets/coding.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "platform/widgets/date.hpp"

// Every allocation through operator new in this test binary passes here; while a test counts,
// the allocations of its thread are counted.
namespace {
// These are thread-local, so allocations on other threads never reach a test's count. The flag is
// off by default, so only the window that allocationsDecoding opens is counted.
thread_local bool countingAllocations = false;
thread_local std::size_t allocationCount = 0;
}  // namespace

// Replacing the global allocation function routes every plain new in the binary through this
// counter. A zero-size request becomes one byte because malloc(0) may return null, which would
// otherwise be reported as bad_alloc.
void* operator new(std::size_t size) {
  if (countingAllocations) ++allocationCount;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// Memory from malloc must go back through free, so both the unsized and the sized delete are
// replaced to match operator new.
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}

namespace tavrin::widgets {
namespace {

// Each row holds the input text, the instant it must parse to (or nullopt when it must be refused)
// and the text written back.
struct DateCase {
  const char* text;
  std::optional<Date> date;  // nullopt: refused
  const char* written;       // how formatRfc3339 writes it back
  // gtest names a failing row by its quoted input instead of a byte dump.
  friend void PrintTo(const DateCase& row, std::ostream* out) { *out << '"' << row.text << '"'; }
};

class WidgetRfc3339 : public ::testing::TestWithParam<DateCase> {};

TEST_P(WidgetRfc3339, ReadsAndWritesBack) {
  const DateCase& test = GetParam();
  const auto date = parseRfc3339(test.text);
  // ASSERT stops the row on a wrong parse, so the write-back checks never run on a wrong date.
  ASSERT_EQ(date, test.date);
  if (date) {
    EXPECT_EQ(formatRfc3339(*date), test.written);
    // Round trip: whatever zone the written text carries, it must parse back to the same Date.
    EXPECT_EQ(parseRfc3339(formatRfc3339(*date).value_or("")), date);
  }
}

// The rows trace these rules. In "10:30:00+01:00", subtracting the offset gives 09:30 UTC, so the
// seconds are the same as the Z form. Nanoseconds count forward from the second, so 23:59:59.25 in
// 1969 is {-1, 250000000}. A leap second 23:59:60 reads as the next minute's start. Digits past
// nine fractional places are dropped. 9999-12-31T23:59:60Z is 253402300800, past year 9999 in UTC,
// so it is written at -00:01 as 23:59:00 local.
INSTANTIATE_TEST_SUITE_P(
    Table, WidgetRfc3339,
    ::testing::Values(
        DateCase{"1970-01-01T00:00:00Z", Date{0, 0}, "1970-01-01T00:00:00Z"},
        DateCase{"2026-03-01T09:30:00Z", Date{1772357400, 0}, "2026-03-01T09:30:00Z"},
        DateCase{"2026-03-01t09:30:00z", Date{1772357400, 0}, "2026-03-01T09:30:00Z"},
        DateCase{"2026-03-01T10:30:00+01:00", Date{1772357400, 0}, "2026-03-01T09:30:00Z"},
        DateCase{"2026-03-01T04:00:00-05:30", Date{1772357400, 0}, "2026-03-01T09:30:00Z"},
        DateCase{"2026-03-01T09:30:00.5Z", Date{1772357400, 500000000}, "2026-03-01T09:30:00.5Z"},
        DateCase{"2026-03-01T09:30:00.123456789123Z", Date{1772357400, 123456789},
                 "2026-03-01T09:30:00.123456789Z"},
        DateCase{"1969-12-31T23:59:59.25Z", Date{-1, 250000000}, "1969-12-31T23:59:59.25Z"},
        DateCase{"2016-12-31T23:59:60Z", Date{1483228800, 0}, "2017-01-01T00:00:00Z"},
        DateCase{"0000-01-01T00:00:00Z", Date{-62167219200, 0}, "0000-01-01T00:00:00Z"},
        DateCase{"2024-02-29T00:00:00Z", Date{1709164800, 0}, "2024-02-29T00:00:00Z"},
        DateCase{"9999-12-31T23:59:59.999999999Z", Date{253402300799, 999999999},
                 "9999-12-31T23:59:59.999999999Z"},
        // Zones can name instants a day beyond the years in UTC: the smallest offset that
        // brings the local year back in is kept, so the text reads back.
        DateCase{"0000-01-01T00:00:00+23:59", Date{-62167219200 - 86340, 0},
                 "0000-01-01T00:00:00+23:59"},
        DateCase{"9999-12-31T23:59:59-23:59", Date{253402300799 + 86340, 0},
                 "9999-12-31T23:59:59-23:59"},
        DateCase{"0000-01-01T00:30:00.5+01:00", Date{-62167219200 - 1800, 500000000},
                 "0000-01-01T00:00:00.5+00:30"},
        DateCase{"0000-01-01T00:00:59+00:01", Date{-62167219200 - 1, 0},
                 "0000-01-01T00:00:59+00:01"},
        DateCase{"9999-12-31T23:59:60Z", Date{253402300800, 0}, "9999-12-31T23:59:00-00:01"},
        DateCase{"2023-02-29T00:00:00Z", std::nullopt, ""},
        DateCase{"2026-13-01T00:00:00Z", std::nullopt, ""},
        DateCase{"2026-03-01T24:00:00Z", std::nullopt, ""},
        DateCase{"2026-03-01T09:30:00", std::nullopt, ""},
        DateCase{"2026-03-01 09:30:00Z", std::nullopt, ""},
        DateCase{"2026-03-01T09:30Z", std::nullopt, ""},
        DateCase{"2026-03-01T09:30:00.Z", std::nullopt, ""},
        DateCase{"2026-03-01T09:30:00+0100", std::nullopt, ""},
        DateCase{" 2026-03-01T09:30:00Z", std::nullopt, ""},
        DateCase{"2026-03-01T09:30:00Z ", std::nullopt, ""},
        DateCase{"794050200", std::nullopt, ""}));

// A nested record, to see coding paths and member order.
struct Inner {
  std::int64_t count = 0;
  // Inner reads and writes its single member through the keyed container, and the tests use it
  // with decode<Inner> and encode(key, Inner).
  static Inner decode(const Decoder& decoder) { return {decoder.container().decodeInt64("count")}; }
  void encode(Encoder& encoder) const { encoder.container().encodeInt64("count", count); }
};

// The quoted "7" is a type mismatch, not converted. The error path joins every key from the root
// with dots.
TEST(WidgetCoding, PathsNameTheFailedMemberThroughNesting) {
  const auto decoder = Decoder::fromJson(R"({"outer": {"inner": {"count": "7"}}})");
  try {
    // Decoding Inner opens one more container, so the path grows from outer.inner to
    // outer.inner.count. Reaching FAIL means nothing threw.
    decoder.container().decoder("outer").container().decode<Inner>("inner");
    FAIL();
  } catch (const DecodingError& error) {
    EXPECT_EQ(error.kind(), DecodingError::Kind::typeMismatch);
    EXPECT_EQ(error.path(), "outer.inner.count");
    EXPECT_STREQ(error.what(),
                 "outer.inner.count: type mismatch: expected a 64-bit integer but found a string.");
  }
}

// Members are found in the text as the reader sees it: past a byte order mark and white space,
// under escaped names, beside strings holding braces and quotes, the last of repeated names.
TEST(WidgetCoding, MembersAreFoundAsTheReaderReadsThem) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"\xEF\xBB\xBF{\"count\": 1}", 1},
      {" \r\n\t{ \"co\\u0075nt\" :\n2 } \n", 2},
      {R"({"s": "}\"{[", "x": {"count": 9, "t": ["]", {"count": 8}]}, "count": 3})", 3},
      {R"({"count": 1, "count": 4})", 4},
      {R"({"count\"": 5, "count": 6})", 6},
  };
  for (const auto& [text, count] : cases) {
    EXPECT_EQ(Decoder::fromJson(text).container().decodeInt64("count"), count) << text;
  }
}

TEST(WidgetCoding, IntegerLimits) {
  // Both int64 bounds read exactly, and 2^64-1 overflows. 1e2 is refused although it equals 100,
  // because it has an exponent. -0 reads as plain 0.
  const auto container =
      Decoder::fromJson(R"({"max": 9223372036854775807, "min": -9223372036854775808,
                           "over": 18446744073709551615, "big": 1e2, "negativeZero": -0})")
          .container();
  EXPECT_EQ(container.decodeInt64("max"), INT64_MAX);
  EXPECT_EQ(container.decodeInt64("min"), INT64_MIN);
  EXPECT_EQ(container.decodeInt64("negativeZero"), 0);
  EXPECT_THROW(container.decodeInt64("over"), DecodingError);
  EXPECT_THROW(container.decodeInt64("big"), DecodingError);
}

// Numbers beyond a double stop the reading wherever they are, naming the member; integers
// beyond 64 bits read as such but say they do not fit when a 64-bit integer is wanted.
struct NumberCase {
  // name becomes the gtest row name through the lambda given to INSTANTIATE_TEST_SUITE_P. kind
  // defaults to dataCorrupted, the kind most rows expect.
  const char* name;
  std::string text;
  const char* path;
  const char* message;  // the whole error text
  DecodingError::Kind kind = DecodingError::Kind::dataCorrupted;
  friend void PrintTo(const NumberCase& row, std::ostream* out) { *out << row.name; }
};

class WidgetNumbersOutOfRange : public ::testing::TestWithParam<NumberCase> {};

// Every row asks for outer.count. Where that member is well formed, the expected error comes from
// another member the test never asks for, so the whole document is checked while it is read.
TEST_P(WidgetNumbersOutOfRange, NameTheirMemberAndSayWhy) {
  const NumberCase& test = GetParam();
  try {
    // Reaching FAIL would mean the document decoded; the streamed text helps identify the row.
    Decoder::fromJson(test.text).container().decoder("outer").container().decodeInt64("count");
    FAIL() << "decoded " << test.text;
  } catch (const DecodingError& error) {
    EXPECT_EQ(error.kind(), test.kind);
    EXPECT_EQ(error.path(), test.path);
    EXPECT_STREQ(error.what(), test.message);
  }
}

// 400 nines are far beyond a double, yet with no fraction or exponent they are treated as an
// integer that does not fit in 64 bits. The message keeps the first 24 characters and the length:
// 24 nines for the positive row; the minus sign and 23 nines, with "(401 characters)", for the
// negative one.
const std::string fourHundredNines(400, '9');

// Array elements add [index] to the path. With 30 nested arrays under list there are 31
// components, and the message keeps the first eight (list and seven indices) and the last eight
// around an ellipsis. In the repeated-object row the second outer replaces the first, so its 2^64
// is never reported and 2.5 gives typeMismatch.
INSTANTIATE_TEST_SUITE_P(
    Table, WidgetNumbersOutOfRange,
    ::testing::Values(
        NumberCase{"HugeExponent", R"({"outer": {"count": 1e400}})", "outer.count",
                   "outer.count: data corrupted: the number 1e400 is out of range."},
        NumberCase{"HugeNegativeExponentInIgnoredMember",
                   R"({"outer": {"count": 1, "other": -1e400}})", "outer.other",
                   "outer.other: data corrupted: the number -1e400 is out of range."},
        NumberCase{"InsideAnArrayOfAnIgnoredMember",
                   R"({"outer": {"count": 1}, "list": [0, {"deep": [1e999]}]})", "list[1].deep[0]",
                   "list[1].deep[0]: data corrupted: the number 1e999 is out of range."},
        // Deep inside, the path keeps its ends.
        NumberCase{"DeepInsideNestedArrays",
                   R"({"outer": {"count": 1}, "list": )" + std::string(30, '[') + "1e400" +
                       std::string(30, ']') + "}",
                   "list[0][0][0][0][0][0][0].\u2026[0][0][0][0][0][0][0][0]",
                   "list[0][0][0][0][0][0][0].\u2026[0][0][0][0][0][0][0][0]: data corrupted: the "
                   "number 1e400 is out of range."},
        NumberCase{"FourHundredDigits", R"({"outer": {"count": )" + fourHundredNines + "}}",
                   "outer.count",
                   "outer.count: data corrupted: the number 999999999999999999999999\u2026 "
                   "(400 characters) does not fit in a 64-bit integer."},
        NumberCase{"FourHundredDigitsAtTheRoot", "-" + fourHundredNines, "<root>",
                   "<root>: data corrupted: the number -99999999999999999999999\u2026 "
                   "(401 characters) does not fit in a 64-bit integer."},
        NumberCase{"TwoToTheSixtyFour", R"({"outer": {"count": 18446744073709551616}})",
                   "outer.count",
                   "outer.count: data corrupted: the number 18446744073709551616 does not fit in "
                   "a 64-bit integer."},
        NumberCase{"BelowTheSmallest", R"({"outer": {"count": -9223372036854775809}})",
                   "outer.count",
                   "outer.count: data corrupted: the number -9223372036854775809 does not fit in "
                   "a 64-bit integer."},
        NumberCase{"OneAboveTheLargest", R"({"outer": {"count": 9223372036854775808}})",
                   "outer.count",
                   "outer.count: data corrupted: the number 9223372036854775808 does not fit in "
                   "a 64-bit integer."},
        NumberCase{"RepeatedObjectForgetsItsWideMembers",
                   R"({"outer": {"count": 18446744073709551616}, "outer": {"count": 2.5}})",
                   "outer.count",
                   "outer.count: type mismatch: expected a 64-bit integer but found a number "
                   "with a fraction or exponent.",
                   DecodingError::Kind::typeMismatch},
        // A repeated member keeps its last value: a fraction there is a fraction.
        NumberCase{"RepeatedMemberLastValueWins",
                   R"({"outer": {"count": 18446744073709551616, "count": 2.5}})", "outer.count",
                   "outer.count: type mismatch: expected a 64-bit integer but found a number "
                   "with a fraction or exponent.",
                   DecodingError::Kind::typeMismatch}),
    [](const auto& row) { return std::string(row.param.name); });

// Unlike the out-of-range table, 2^64 and 1e300 are errors only if decodeInt64 asks for them.
TEST(WidgetCoding, WideNumbersInIgnoredMembersAreIgnored) {
  // Within a double's range a number reads, whatever its form, until something wants it.
  const auto container =
      Decoder::fromJson(R"({"count": 5, "wide": 18446744073709551616, "big": 1e300})").container();
  EXPECT_EQ(container.decodeInt64("count"), 5);
}

// The allocations made while decoding `Inner` from a document.
std::size_t allocationsDecoding(const std::string& document) {
  // The count is reset before counting starts so earlier calls never carry over. The flag is
  // cleared before the EXPECT so the check's own allocations stay out.
  allocationCount = 0;
  countingAllocations = true;
  const Inner inner = Decoder::fromJson(document).container().decode<Inner>("inner");
  countingAllocations = false;
  EXPECT_EQ(inner.count, 3);
  return allocationCount;
}

// Members that decoding never asks for are checked but not built: tens of thousands of values
// in them cost no more allocations than none.
TEST(WidgetCoding, IgnoredMembersAreSkippedWithoutBuildingValues) {
  // The ignored value holds 20000 objects, each with an array of a number, a string and an empty
  // object. The final {} avoids a trailing comma, which JSON forbids.
  std::string many = "[";
  for (int index = 0; index < 20000; ++index) many += R"({"a": [1, "two", {}]},)";
  many += "{}]";
  // This is the baseline: the same members with empty ignored values.
  const std::size_t empty =
      allocationsDecoding(R"({"before": [], "inner": {"count": 3, "other": {}}, "after": []})");
  const std::size_t full =
      allocationsDecoding(R"({"before": )" + many + R"(, "inner": {"count": 3, "other": )" + many +
                          R"(}, "after": )" + many + "}");
  // The slack of 16 absorbs small differences, while an allocation per ignored value would exceed
  // it by tens of thousands.
  EXPECT_LE(full, empty + 16) << "with nothing ignored: " << empty;
}

// The widest zone shifts a date by 86340 seconds (23 hours 59 minutes). The first two dates lie
// one second beyond that at each end, and the int64 extremes come after them.
TEST(WidgetCoding, DatesBeyondEveryZoneHaveNoTextAndDoNotEncode) {
  for (const Date date : {Date{-62167219200 - 86341, 0}, Date{253402300799 + 86341, 0},
                          Date{INT64_MIN, 0}, Date{INT64_MAX, 999999999}}) {
    EXPECT_EQ(formatRfc3339(date), std::nullopt) << date.secondsSince1970;
    Encoder encoder;
    try {
      // A valid member is written first, so the error path must name only the failing key, not
      // earlier ones.
      encoder.container().encode("outer", Inner{1});
      encoder.container().encodeDate("when", date);
      FAIL() << date.secondsSince1970;
    } catch (const EncodingError& error) {
      EXPECT_EQ(error.codingPath(), std::vector<std::string>{"when"});
      EXPECT_STREQ(error.what(),
                   "when: invalid value: the date is outside the years 0000 to 9999.");
    }
  }
}

// The keys must come out in write order (zeta before alpha), not sorted. No spaces are written.
TEST(WidgetCoding, EncoderKeepsWriteOrder) {
  Encoder encoder;
  auto container = encoder.container();
  container.encodeString("zeta", "z");
  container.encode("inner", Inner{-4});
  container.encodeBool("alpha", false);
  container.encodeDate("when", Date{0, 1000});
  // 1000 nanoseconds are written as .000001, with the trailing zeros of the nine-digit fraction
  // dropped.
  EXPECT_EQ(
      encoder.json(),
      R"({"zeta":"z","inner":{"count":-4},"alpha":false,"when":"1970-01-01T00:00:00.000001Z"})");
}

}  // namespace
}  // namespace tavrin::widgets
