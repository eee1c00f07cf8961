// The progress indicators: what the count, the bar and the ring show for each kind of state,
// and in which colour under the failure rule.
#include "activities/indicators.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/widgets/strings.hpp"

namespace tavrin::activities {
namespace {

using widgets::Color;
using widgets::ShapeStyle;
using widgets::View;
using widgets::ViewKind;
using ContentState = MOXELongOperationAttributes::ContentState;

// Builds a state that is still running, with an empty detail; the fields go in the aggregate's
// order done, total, failed, detail, finished, and failed defaults to 0 so most rows leave it out.
ContentState running(std::int64_t done, std::int64_t total, std::int64_t failed = 0) {
  return ContentState{done, total, failed, "", false};
}

// Unlike running, failed has no default here, so each finished row states its failures explicitly.
ContentState finished(std::int64_t done, std::int64_t total, std::int64_t failed) {
  return ContentState{done, total, failed, "", true};
}

// The colours are compared component by component against exact values, and the address check
// requires each call to return a reference to one shared object rather than a fresh colour.
TEST(ActivityPalette, ColoursAreTheFixedOpaqueSrgbValues) {
  EXPECT_EQ(activityAccent(), (Color{0.04, 0.52, 1.0, 1}));
  EXPECT_EQ(activitySuccess(), (Color{0.3, 0.8, 0.45, 1}));
  EXPECT_EQ(activityFailure(), (Color{1.0, 0.4, 0.35, 1}));
  EXPECT_EQ(&activityAccent(), &activityAccent());  // made once and shared
}

// One row of the count table; PrintTo prints only the row's name, so a failing case is reported by
// that name rather than by a dump of the struct's bytes.
struct CountCase {
  const char* name;
  ContentState state;
  // A text as the development table reads it, or the symbol name of the outcome icon.
  std::string shown;
  ShapeStyle style;
  friend void PrintTo(const CountCase& row, std::ostream* out) { *out << row.name; }
};

class ActivityCount : public ::testing::TestWithParam<CountCase> {};

// The count is either an image, whose text is the symbol name, or localizable text, whose key and
// arguments are rendered through a default StringTable, so `shown` is what a reader sees in both
// cases.
TEST_P(ActivityCount, ShowsTextOrIconInItsColour) {
  const CountCase& test = GetParam();
  const View count = MOXELongOperationCount{test.state}.body();
  EXPECT_EQ(count.role, "MOXELongOperationCount");
  if (count.kind == ViewKind::image) {
    EXPECT_EQ(count.text, test.shown);
  } else {
    ASSERT_EQ(count.kind, ViewKind::text);
    EXPECT_TRUE(count.localized);
    // The key is a printf format filled from the arguments: with done 500 and total 999, the key
    // "%lld/%lld" becomes "500/999".
    EXPECT_EQ(widgets::StringTable().localized(count.text, count.arguments), test.shown);
  }
  // The foreground style is checked in both branches: primary, secondary, success or failure,
  // depending on the row.
  EXPECT_EQ(count.modifiers.foreground, test.style);
  EXPECT_FALSE(count.modifiers.font);  // the container sets the font
}

// The expected styles; failure and success repeat the palette values checked above, so a change to
// the palette must be made here too.
const ShapeStyle primary = ShapeStyle::primary();
const ShapeStyle secondary = ShapeStyle::secondary();
const ShapeStyle failure = ShapeStyle::of(Color{1.0, 0.4, 0.35, 1});
const ShapeStyle success = ShapeStyle::of(Color{0.3, 0.8, 0.45, 1});

// Totals below 1000 show done/total; from 1000 a percentage rounded half up: 4/1000 is 0.4% and
// shows 0%, 5/1000 is 0.5% and shows 1%, and 995/1000 shows 100% even while running. Percentages
// clamp to 0–100, but the pair prints the raw counts, for example -3/10. Both counts at INT64_MAX
// must still give 100%. A total of zero or less shows the ellipsis in secondary whatever the
// failures. A positive failed count turns the style to failure, while a negative one counts as
// none. Finished states show only the outcome icon.
INSTANTIATE_TEST_SUITE_P(
    Table, ActivityCount,
    ::testing::Values(
        CountCase{"PairBelowAThousand", running(500, 999), "500/999", primary},
        CountCase{"PercentFromAThousand", running(500, 1000), "50%", primary},
        CountCase{"FourOfAThousand", running(4, 1000), "0%", primary},
        CountCase{"FiveOfAThousandRoundsUp", running(5, 1000), "1%", primary},
        CountCase{"NineHundredNinetyFour", running(994, 1000), "99%", primary},
        CountCase{"NineHundredNinetyFiveWhileRunning", running(995, 1000), "100%", primary},
        CountCase{"NegativeDonePercent", running(-3, 1000), "0%", primary},
        CountCase{"NegativeDonePair", running(-3, 10), "-3/10", primary},
        CountCase{"OverlargeDonePercent", running(1500, 1000), "100%", primary},
        CountCase{"OverlargeDonePair", running(15, 10), "15/10", primary},
        CountCase{"HugeCounts", running(INT64_MAX, INT64_MAX), "100%", primary},
        CountCase{"PairWithFailures", running(12, 40, 1), "12/40", failure},
        CountCase{"PercentWithFailures", running(120, 4000, 3), "3%", failure},
        CountCase{"NegativeFailedIsNoFailure", running(12, 40, -1), "12/40", primary},
        CountCase{"NoTotalEllipsis", running(7, 0), "\u2026", secondary},
        CountCase{"NegativeTotalEllipsisEvenWithFailures", running(7, -5, 4), "\u2026", secondary},
        CountCase{"FinishedClean", finished(40, 40, 0), "checkmark.circle.fill", success},
        CountCase{"FinishedWithFailures", finished(40, 40, 2), "exclamationmark.circle.fill",
                  failure},
        CountCase{"FinishedNegativeFailed", finished(3, 40, -2), "checkmark.circle.fill", success},
        CountCase{"FinishedWithoutTotal", finished(0, 0, 0), "checkmark.circle.fill", success},
        CountCase{"FinishedLargeTotalShowsNoNumber", finished(10, 5000, 0), "checkmark.circle.fill",
                  success}),
    [](const auto& row) { return std::string(row.param.name); });

// The view's text is the localization key itself, a printf format. The ellipsis key takes no
// arguments.
TEST(ActivityCountText, KeysAreThePrintfFormats) {
  EXPECT_EQ(MOXELongOperationCount{running(1, 2)}.body().text, "%lld/%lld");
  EXPECT_EQ(MOXELongOperationCount{running(1, 2000)}.body().text, "%lld%%");
  EXPECT_EQ(MOXELongOperationCount{running(1, 0)}.body().text, "\u2026");
  // A translation table replaces the reading, the arguments stay.
  const widgets::StringTable german(std::map<std::string, std::string, std::less<>>{
      {"%lld%%", "%lld\u00a0%%"}, {"%lld/%lld", "%lld von %lld"}});
  // The translated format receives the same arguments, so done 3 and total 9 read "3 von 9".
  const View pair = MOXELongOperationCount{running(3, 9)}.body();
  EXPECT_EQ(german.localized(pair.text, pair.arguments), "3 von 9");
}

// One bar row; value is only compared when determinate is true.
struct BarCase {
  const char* name;
  ContentState state;
  bool determinate;
  double value;
  Color tint;
  friend void PrintTo(const BarCase& row, std::ostream* out) { *out << row.name; }
};

class ActivityBar : public ::testing::TestWithParam<BarCase> {};

// A determinate bar reports done/total clamped to 0...1 as its value, against a fixed total of
// 1.0; an indeterminate bar's value is not checked.
TEST_P(ActivityBar, ProgressViewAndTint) {
  const BarCase& test = GetParam();
  const View bar = MOXELongOperationBar{test.state}.body();
  ASSERT_EQ(bar.kind, ViewKind::progress);
  EXPECT_EQ(bar.role, "MOXELongOperationBar");
  EXPECT_EQ(bar.determinate, test.determinate);
  if (test.determinate) {
    EXPECT_DOUBLE_EQ(bar.value, test.value);
    EXPECT_DOUBLE_EQ(bar.total, 1.0);
  }
  EXPECT_EQ(bar.modifiers.tint, test.tint);
  EXPECT_FALSE(bar.modifiers.frame);  // the bar sets no size of its own
}

// Expected tints; they repeat the accent and failure palette values.
const Color accent{0.04, 0.52, 1.0, 1};
const Color failureColor{1.0, 0.4, 0.35, 1};

// 1/4 gives 0.25, and -3/10 and 15/10 clamp to 0 and 1. A finished bar is full whatever its
// counts, even with a total of zero or less. A running bar with no positive total is indeterminate
// and stays accent even with failures, so the failure tint only appears on determinate bars.
INSTANTIATE_TEST_SUITE_P(
    Table, ActivityBar,
    ::testing::Values(
        BarCase{"Fraction", running(1, 4), true, 0.25, accent},
        BarCase{"NegativeDoneIsEmpty", running(-3, 10), true, 0.0, accent},
        BarCase{"OverlargeDoneIsFull", running(15, 10), true, 1.0, accent},
        BarCase{"FailuresTurnItRed", running(1, 4, 1), true, 0.25, failureColor},
        BarCase{"FinishedIsFullWhateverTheCounts", finished(3, 40, 0), true, 1.0, accent},
        BarCase{"FinishedWithFailures", finished(40, 40, 2), true, 1.0, failureColor},
        BarCase{"NoTotalFinishedIsFull", finished(0, 0, 0), true, 1.0, accent},
        BarCase{"NoTotalFinishedWithFailures", finished(0, -1, 1), true, 1.0, failureColor},
        BarCase{"NoTotalRunningIsIndeterminate", running(5, 0), false, 0, accent},
        BarCase{"IndeterminateStaysAccentWithFailures", running(5, -2, 3), false, 0, accent}),
    [](const auto& row) { return std::string(row.param.name); });

// One ring row: extent is where the arc's trim ends, and glyph is the symbol name expected at the
// centre.
struct RingCase {
  const char* name;
  ContentState state;
  double extent;
  Color arc;
  const char* glyph;
  friend void PrintTo(const RingCase& row, std::ostream* out) { *out << row.name; }
};

class ActivityRing : public ::testing::TestWithParam<RingCase> {};

// The ring is a centred 22×22 stack of three layers in this order: a full track, the progress arc,
// and the glyph. The symbol passed in ("doc") is the running glyph.
TEST_P(ActivityRing, LayersExtentColourAndGlyph) {
  const RingCase& test = GetParam();
  const View ring = MOXELongOperationRing{test.state, "doc"}.body();
  EXPECT_EQ(ring.role, "MOXELongOperationRing");
  ASSERT_EQ(ring.kind, ViewKind::zstack);
  EXPECT_EQ(ring.alignment, widgets::Alignment::center());
  EXPECT_EQ(ring.modifiers.frame, (widgets::Frame{22.0, 22.0, widgets::Alignment::center()}));
  // Asserted, so that the indexing into children below stays in range.
  ASSERT_EQ(ring.children.size(), 3u);

  const View& track = ring.children[0];
  EXPECT_EQ(track.kind, ViewKind::circle);
  EXPECT_EQ(track.trimFrom, 0);
  EXPECT_EQ(track.trimTo, 1);
  // The track is a whole circle with butt caps, drawn in white at 0.18 opacity behind the arc.
  EXPECT_EQ(track.stroke, (widgets::StrokeStyle{
                              2.5, widgets::LineCap::butt, widgets::LineJoin::miter, 10, {}, 0}));
  EXPECT_EQ(track.rotationDegrees, 0);
  EXPECT_EQ(track.modifiers.foreground, ShapeStyle::of(Color{1, 1, 1, 0.18}));

  const View& arc = ring.children[1];
  EXPECT_EQ(arc.kind, ViewKind::circle);
  EXPECT_EQ(arc.trimFrom, 0);
  EXPECT_DOUBLE_EQ(arc.trimTo, test.extent);
  // The arc uses the same width as the track but round caps, and it is the only layer turned by
  // -90 degrees.
  EXPECT_EQ(arc.stroke, (widgets::StrokeStyle{
                            2.5, widgets::LineCap::round, widgets::LineJoin::miter, 10, {}, 0}));
  EXPECT_EQ(arc.rotationDegrees, -90);
  EXPECT_EQ(arc.modifiers.foreground, ShapeStyle::of(test.arc));

  const View& glyph = ring.children[2];
  EXPECT_EQ(glyph.kind, ViewKind::image);
  EXPECT_EQ(glyph.text, test.glyph);
  // The glyph sets its own bold 9-point font, unlike the count, which leaves the font to its
  // container.
  EXPECT_EQ(glyph.modifiers.font, widgets::Font::system(9, widgets::FontWeight::bold));
  EXPECT_EQ(glyph.modifiers.foreground, ShapeStyle::of(Color::white()));
}

// 3/12 gives an arc of 0.25. A running state without a positive total draws a fixed quarter arc,
// and that arc takes the failure colour when there are failures, whereas the indeterminate bar
// stays accent. Finished rings are full and swap the glyph for a checkmark; failures show only in
// the colour. A negative failed count counts as no failure.
INSTANTIATE_TEST_SUITE_P(
    Table, ActivityRing,
    ::testing::Values(RingCase{"Fraction", running(3, 12), 0.25, accent, "doc"},
                      RingCase{"NegativeDoneIsEmpty", running(-3, 10), 0.0, accent, "doc"},
                      RingCase{"OverlargeDoneIsFull", running(15, 10), 1.0, accent, "doc"},
                      RingCase{"QuarterArcWithoutTotal", running(9, 0), 0.25, accent, "doc"},
                      RingCase{"QuarterArcWithFailures", running(9, -4, 1), 0.25, failureColor,
                               "doc"},
                      RingCase{"RunningWithFailures", running(1, 2, 1), 0.5, failureColor, "doc"},
                      RingCase{"FinishedClean", finished(2, 8, 0), 1.0, accent, "checkmark"},
                      RingCase{"FinishedWithFailuresKeepsTheCheckmark", finished(8, 8, 2), 1.0,
                               failureColor, "checkmark"},
                      RingCase{"FinishedWithoutTotal", finished(0, 0, 0), 1.0, accent, "checkmark"},
                      RingCase{"NegativeFailedIsNoFailure", running(1, 2, -7), 0.5, accent, "doc"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tavrin::activities
