// The activity model: the document's coding contract (members, types, order, errors), the
// kinds and their symbols, the coding keys, and the content state's equality and hashing.
#include "activities/model.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <unordered_set>

#include "activities/presentations.hpp"
#include "platform/widgets/activity.hpp"

namespace tavrin::activities {
namespace {

using widgets::DecodingError;
using Attributes = MOXELongOperationAttributes;
using Kind = Attributes::Kind;
using ContentState = Attributes::ContentState;

// Every attribute member with a valid value. The bad-document rows edit this text by exact
// substring replacement, so its spelling, spacing and member order must keep matching those
// patterns.
constexpr const char* validAttributes =
    R"({"title": "Saving", "kind": "save", "startDate": "2026-03-01T09:30:00Z"})";
// Every state member with a valid value. Rows replace "3," for done, "10," for total and "false"
// for finished, so each of these substrings must first appear at that member.
constexpr const char* validState =
    R"({"done": 3, "total": 10, "failed": 0, "detail": "a.tif", "finished": false})";

// Wraps the two member texts into the top-level object with its "attributes" and "state" members.
std::string document(const std::string& attributes, const std::string& state) {
  return R"({"attributes": )" + attributes + R"(, "state": )" + state + "}";
}

// Decodes with the attributes type; failures surface as a thrown DecodingError.
ActivityContext decode(const std::string& text) {
  return widgets::decodeActivity<Attributes>(text);
}

TEST(ActivityDocument, DecodesEveryMember) {
  const auto activity = decode(document(validAttributes, validState));
  EXPECT_EQ(activity.attributes.title, "Saving");
  EXPECT_EQ(activity.attributes.kind, Kind::save);
  // Formatting the decoded date gives back the input text, which already uses the Z form.
  EXPECT_EQ(widgets::formatRfc3339(activity.attributes.startDate), "2026-03-01T09:30:00Z");
  EXPECT_EQ(activity.state.done, 3);
  EXPECT_EQ(activity.state.total, 10);
  EXPECT_EQ(activity.state.failed, 0);
  EXPECT_EQ(activity.state.detail, "a.tif");
  EXPECT_FALSE(activity.state.finished);
}

// One malformed document: kind is the expected error, and path is the dotted path to the member at
// fault, or "<root>" for the top level.
struct BadDocument {
  const char* name;
  std::string text;
  DecodingError::Kind kind;
  const char* path;
  friend void PrintTo(const BadDocument& row, std::ostream* out) { *out << row.name; }
};

// Replaces the first occurrence of `from` in `text`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  // A pattern that is no longer present is reported here. The replace below would then get npos as
  // its position and throw std::out_of_range.
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

class ActivityDocumentErrors : public ::testing::TestWithParam<BadDocument> {};

// Each text must throw. The error must name the kind and path, and its message must contain the
// description of that kind.
TEST_P(ActivityDocumentErrors, NameTheFirstBadMember) {
  const BadDocument& bad = GetParam();
  try {
    decode(bad.text);
    FAIL() << "decoded " << bad.text;
  } catch (const DecodingError& error) {
    EXPECT_EQ(error.kind(), bad.kind) << error.what();
    EXPECT_EQ(error.path(), bad.path) << error.what();
    EXPECT_NE(std::string(error.what()).find(widgets::describe(bad.kind)), std::string::npos);
  }
}

// Held as std::string so that the rows can join them to raw literals with +.
const std::string attributes = validAttributes;
const std::string state = validState;
using K = DecodingError::Kind;

// Errors fall into four kinds. A missing member gives keyNotFound, and null gives valueNotFound. A
// wrong JSON type gives typeMismatch, and integers count as wrong when written as 3.5 or 3e0. A
// right type with an unusable value gives dataCorrupted: a kind spelled in another case, padded
// with spaces or unknown; a date that is not RFC 3339; or 9223372036854775808, one past INT64_MAX.
INSTANTIATE_TEST_SUITE_P(
    Table, ActivityDocumentErrors,
    ::testing::Values(
        BadDocument{"NotJson", "{", K::dataCorrupted, "<root>"},
        BadDocument{"NotAnObject", "[]", K::typeMismatch, "<root>"},
        BadDocument{"NoAttributes", R"({"state": )" + state + "}", K::keyNotFound, "attributes"},
        BadDocument{"NoState", R"({"attributes": )" + attributes + "}", K::keyNotFound, "state"},
        BadDocument{"StateNull", document(attributes, "null"), K::valueNotFound, "state"},
        BadDocument{"NoTitle", document(replaced(attributes, R"("title": "Saving", )", ""), state),
                    K::keyNotFound, "attributes.title"},
        BadDocument{"NoKind", document(replaced(attributes, R"("kind": "save", )", ""), state),
                    K::keyNotFound, "attributes.kind"},
        BadDocument{
            "NoStartDate",
            document(replaced(attributes, R"(, "startDate": "2026-03-01T09:30:00Z")", ""), state),
            K::keyNotFound, "attributes.startDate"},
        BadDocument{"NoDone", document(attributes, replaced(state, R"("done": 3, )", "")),
                    K::keyNotFound, "state.done"},
        BadDocument{"NoTotal", document(attributes, replaced(state, R"("total": 10, )", "")),
                    K::keyNotFound, "state.total"},
        BadDocument{"NoFailed", document(attributes, replaced(state, R"("failed": 0, )", "")),
                    K::keyNotFound, "state.failed"},
        BadDocument{"NoDetail", document(attributes, replaced(state, R"("detail": "a.tif", )", "")),
                    K::keyNotFound, "state.detail"},
        BadDocument{"NoFinished",
                    document(attributes, replaced(state, R"(, "finished": false)", "")),
                    K::keyNotFound, "state.finished"},
        BadDocument{"TitleNull", document(replaced(attributes, R"("Saving")", "null"), state),
                    K::valueNotFound, "attributes.title"},
        BadDocument{"TitleNumber", document(replaced(attributes, R"("Saving")", "7"), state),
                    K::typeMismatch, "attributes.title"},
        BadDocument{"KindCapital", document(replaced(attributes, R"("save")", R"("Save")"), state),
                    K::dataCorrupted, "attributes.kind"},
        BadDocument{"KindLeadingSpace",
                    document(replaced(attributes, R"("save")", R"(" save")"), state),
                    K::dataCorrupted, "attributes.kind"},
        BadDocument{"KindTrailingSpace",
                    document(replaced(attributes, R"("save")", R"("save ")"), state),
                    K::dataCorrupted, "attributes.kind"},
        BadDocument{"KindUnknown", document(replaced(attributes, R"("save")", R"("print")"), state),
                    K::dataCorrupted, "attributes.kind"},
        BadDocument{"KindNumber", document(replaced(attributes, R"("save")", "0"), state),
                    K::typeMismatch, "attributes.kind"},
        BadDocument{"KindNull", document(replaced(attributes, R"("save")", "null"), state),
                    K::valueNotFound, "attributes.kind"},
        BadDocument{"StartDateNotRfc3339",
                    document(replaced(attributes, "2026-03-01T09:30:00Z", "March 1st"), state),
                    K::dataCorrupted, "attributes.startDate"},
        BadDocument{"StartDateNumber",
                    document(replaced(attributes, R"("2026-03-01T09:30:00Z")", "794050200"), state),
                    K::typeMismatch, "attributes.startDate"},
        BadDocument{"DoneText", document(attributes, replaced(state, "3,", R"("3",)")),
                    K::typeMismatch, "state.done"},
        BadDocument{"DoneFraction", document(attributes, replaced(state, "3,", "3.5,")),
                    K::typeMismatch, "state.done"},
        BadDocument{"DoneExponent", document(attributes, replaced(state, "3,", "3e0,")),
                    K::typeMismatch, "state.done"},
        BadDocument{"TotalPast64Bits",
                    document(attributes, replaced(state, "10,", "9223372036854775808,")),
                    K::dataCorrupted, "state.total"},
        BadDocument{"FailedNull",
                    document(attributes, replaced(state, R"("failed": 0)", R"("failed": null)")),
                    K::valueNotFound, "state.failed"},
        BadDocument{"DetailNumber", document(attributes, replaced(state, R"("a.tif")", "1")),
                    K::typeMismatch, "state.detail"},
        BadDocument{"FinishedNumber", document(attributes, replaced(state, "false", "0")),
                    K::typeMismatch, "state.finished"},
        // Members are read in coding order: the earlier of two bad members is reported.
        BadDocument{
            "FirstBadAttributeWins",
            document(replaced(replaced(attributes, R"("save")", R"("Save")"), R"("Saving")", "1"),
                     state),
            K::typeMismatch, "attributes.title"},
        BadDocument{
            "AttributesBeforeState",
            document(replaced(attributes, R"("save")", "1"), replaced(state, "3,", "true,")),
            K::typeMismatch, "attributes.kind"},
        BadDocument{
            "FirstBadStateMemberWins",
            document(attributes, replaced(replaced(state, "false", "1"), R"("failed": 0, )", "")),
            K::keyNotFound, "state.failed"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ActivityDocument, ExamplesOfTheReadmeDecode) {
  for (const char* name : {"running.json", "finished-with-failures.json"}) {
    // TAVRIN_SOURCE_DIR must be defined by the build so that the example files can be read from
    // the source tree.
    std::ifstream in(std::string(TAVRIN_SOURCE_DIR) + "/activities/examples/" + name);
    ASSERT_TRUE(in) << name;
    // Reads the whole file into one string; the extra parentheses keep the declaration from being
    // parsed as a function declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NO_THROW(decode(text)) << name;
  }
}

// Unknown members are skipped at every level. "Kind" is also ignored and does not clash with
// "kind", because keys are matched exactly.
TEST(ActivityDocument, IgnoresOtherMembers) {
  const auto activity = decode(
      R"({"version": 2, "attributes": {"title": "T", "kind": "ai", "startDate": "2026-03-01T09:30:00Z",
          "Kind": "nope", "colour": [1]},
         "state": {"done": 1, "total": 2, "failed": 0, "detail": "", "finished": true, "extra": null}})");
  EXPECT_EQ(activity.attributes.kind, Kind::ai);
  EXPECT_TRUE(activity.state.finished);
}

// Done above total and a negative failed count are kept as given, not corrected.
TEST(ActivityDocument, RoundTripsOddCountsAndExtremes) {
  const auto activity = decode(document(
      R"({"title": "Öffnen \"x\"", "kind": "sync", "startDate": "2026-03-01T10:30:00.25+01:00"})",
      R"({"done": 150, "total": 100, "failed": -2, "detail": "  ", "finished": true})"));
  EXPECT_EQ(activity.state.done, 150);
  EXPECT_EQ(activity.state.total, 100);
  EXPECT_EQ(activity.state.failed, -2);

  const std::string encoded = widgets::encodeActivity(activity);
  // Encoding is compact with a fixed member order. It keeps non-ASCII text and the escaped quote,
  // and it writes this start date in UTC: 10:30:00.25+01:00 becomes 09:30:00.25Z, keeping the
  // fraction.
  EXPECT_EQ(
      encoded,
      R"({"attributes":{"title":"Öffnen \"x\"","kind":"sync","startDate":"2026-03-01T09:30:00.25Z"},)"
      R"("state":{"done":150,"total":100,"failed":-2,"detail":"  ","finished":true}})");
  const auto again = decode(encoded);
  EXPECT_EQ(again.attributes.title, activity.attributes.title);
  EXPECT_EQ(again.attributes.kind, activity.attributes.kind);
  EXPECT_EQ(again.attributes.startDate, activity.attributes.startDate);
  // The states are compared whole through ContentState's equality, which covers every field.
  EXPECT_EQ(again.state, activity.state);

  // 64-bit counts are exact, never passed through a double.
  const auto extremes =
      decode(document(attributes, R"({"done": 9223372036854775807, "total": -9223372036854775808,
                      "failed": 9007199254740993, "detail": "", "finished": false})"));
  EXPECT_EQ(extremes.state.done, INT64_MAX);
  EXPECT_EQ(extremes.state.total, INT64_MIN);
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so this value only survives if
  // integers are read exactly.
  EXPECT_EQ(extremes.state.failed, 9007199254740993);
  EXPECT_EQ(decode(widgets::encodeActivity(extremes)).state, extremes.state);
}

// The first and last representable years, with offsets up to ±23:59 and nine fractional digits.
// Each must reappear verbatim in the encoded text, unlike the +01:00 date above, and re-encoding
// must be stable.
TEST(ActivityDocument, StartDatesAtTheEndsOfTheYearsRoundTrip) {
  for (const char* startDate : {"0000-01-01T00:00:00+23:59", "9999-12-31T23:59:59-23:59",
                                "0000-01-01T00:00:00Z", "9999-12-31T23:59:59.999999999Z"}) {
    const auto activity = decode(document(
        R"({"title": "T", "kind": "save", "startDate": ")" + std::string(startDate) + R"("})",
        state));
    const std::string encoded = widgets::encodeActivity(activity);
    EXPECT_NE(encoded.find(startDate), std::string::npos) << encoded;
    // Declared outside so that ASSERT_NO_THROW can assign to it and the value can be checked
    // afterwards.
    ActivityContext again;
    ASSERT_NO_THROW(again = decode(encoded)) << encoded;
    EXPECT_EQ(again.attributes.startDate, activity.attributes.startDate) << startDate;
    EXPECT_EQ(widgets::encodeActivity(again), encoded);
  }
}

TEST(ActivityDocument, EncodingRefusesTextThatIsNotUtf8) {
  ActivityContext activity{{"T", Kind::save, {}}, {}};
  // A lone 0xff byte is not valid UTF-8; the encoder must refuse it and report the member's coding
  // path as "state", then "detail".
  activity.state.detail = "\xff";
  try {
    widgets::encodeActivity(activity);
    FAIL();
  } catch (const widgets::EncodingError& error) {
    EXPECT_EQ(error.codingPath(), (std::vector<std::string>{"state", "detail"}));
  }
}

TEST(ActivityKind, RawValuesSymbolsAndLookup) {
  // Listed in enumeration order, so each row's position must equal the kind's value(). The raw
  // value of export_ is "export".
  const std::pair<const char*, const char*> table[] = {
      {"save", "square.and.arrow.down"}, {"open", "doc"},
      {"export", "square.and.arrow.up"}, {"place", "square.and.arrow.down.on.square"},
      {"develop", "camera.aperture"},    {"ai", "sparkles"},
      {"depth", "square.3.layers.3d"},   {"render", "paintbrush.pointed"},
      {"download", "arrow.down.circle"}, {"sync", "arrow.triangle.2.circlepath.icloud"},
      {"action", "play.circle"},         {"generic", "hourglass"},
  };
  std::set<std::string> symbols;
  int index = 0;
  for (const auto& [raw, symbol] : table) {
    const auto kind = Kind::fromRawValue(raw);
    ASSERT_TRUE(kind) << raw;
    EXPECT_EQ(static_cast<int>(kind->value()), index++);
    EXPECT_EQ(kind->rawValue(), raw);
    EXPECT_EQ(iconSymbol(*kind), symbol);
    symbols.insert(symbol);
  }
  // All twelve symbols must be distinct.
  EXPECT_EQ(symbols.size(), 12u);
  // Lookup is exact: empty text, other letter cases, surrounding spaces, prefixes, extensions and
  // the C++ spelling "export_" all fail.
  for (const char* text : {"", "Save", "SAVE", " save", "save ", "sav", "saves", "export_"}) {
    EXPECT_FALSE(Kind::fromRawValue(text)) << '"' << text << '"';
  }
  // The hash of a named constant must equal the hash of the same kind found by lookup.
  EXPECT_EQ(std::hash<Kind>{}(Kind::open), std::hash<Kind>{}(*Kind::fromRawValue("open")));
}

// Key texts match exactly and case-sensitively. Each lookup knows only its own type's keys, so
// "title" is not a content-state key.
TEST(ActivityCodingKeys, TextsAndLookup) {
  EXPECT_EQ(stringValue(Attributes::CodingKeys::startDate), "startDate");
  EXPECT_EQ(attributesKey("startDate"), Attributes::CodingKeys::startDate);
  EXPECT_FALSE(attributesKey("startdate"));
  EXPECT_FALSE(attributesKey("StartDate"));
  EXPECT_EQ(stringValue(ContentState::CodingKeys::finished), "finished");
  EXPECT_EQ(contentStateKey("detail"), ContentState::CodingKeys::detail);
  EXPECT_FALSE(contentStateKey("Detail"));
  EXPECT_FALSE(contentStateKey("title"));
}

TEST(ActivityContentState, ComparesEveryFieldAndTextsCanonically) {
  // Detail is compared in canonical form: the precomposed é and e followed by a combining acute
  // accent must be equal and hash the same, as unordered containers need.
  const ContentState base{3, 10, 1, "Caf\u00e9", false};
  ContentState decomposed = base;
  decomposed.detail = "Cafe\u0301";
  EXPECT_EQ(base, decomposed);
  EXPECT_EQ(std::hash<ContentState>{}(base), std::hash<ContentState>{}(decomposed));

  ContentState other = base;
  other.finished = true;
  EXPECT_NE(base, other);
  // Each single-field change below must make the states differ, including a detail that only drops
  // the accent.
  other = base;
  other.detail = "Cafe";
  EXPECT_NE(base, other);
  other = base;
  other.failed = 2;
  EXPECT_NE(base, other);
  other = base;
  other.total = 11;
  EXPECT_NE(base, other);
  other = base;
  other.done = 4;
  EXPECT_NE(base, other);

  // base and decomposed collapse into one element, and other, whose done differs, adds a second.
  const std::unordered_set<ContentState> states{base, decomposed, other};
  EXPECT_EQ(states.size(), 2u);
}

}  // namespace
}  // namespace tavrin::activities
