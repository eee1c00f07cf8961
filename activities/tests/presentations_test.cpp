// The presentations as view descriptions: the headline and detail-line rules, and each
// presentation's structure with its fonts, frames, spacings and tints.
#include "activities/presentations.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavrin::activities {
namespace {

using widgets::Color;
using widgets::Font;
using widgets::FontDesign;
using widgets::FontWeight;
using widgets::ShapeStyle;
using widgets::View;
using widgets::ViewKind;
using Attributes = MOXELongOperationAttributes;
using ContentState = Attributes::ContentState;

const Color accent{0.04, 0.52, 1.0, 1};

// Every context shares the title "Saving 12 files" and the counts 3 and 12, which the count tests
// expect as the arguments {3, 12}; only the detail, the finished flag and the kind vary from test
// to test.
ActivityContext activity(std::string detail, bool finished,
                         Attributes::Kind kind = Attributes::Kind::save) {
  return ActivityContext{{"Saving 12 files", kind, {}},
                         ContentState{3, 12, 0, std::move(detail), finished}};
}

// The banner's column: title row, bar, detail slot.
const View& bannerColumn(const View& banner) {
  // Index 1 because the banner's first child is the symbol image, as BannerStructureAndNumbers
  // checks; at() throws instead of reading past a shorter child list.
  return banner.children.at(1);
}

// One table row: a detail string and finished flag go in, and the expected headline and whether a
// detail line appears come out.
struct HeadlineCase {
  const char* name;
  std::string detail;
  bool finished;
  std::string headline;
  bool detailLine;
  // Prints only the row's name, so a failure names the case and does not dump the whole struct.
  friend void PrintTo(const HeadlineCase& row, std::ostream* out) { *out << row.name; }
};

class ActivityHeadline : public ::testing::TestWithParam<HeadlineCase> {};

// Both presentations must agree: the banner's title row and the expanded centre carry the same
// verbatim headline, and the banner's detail slot and the expanded bottom's second view follow the
// same detail-line rule.
TEST_P(ActivityHeadline, BannerAndExpandedAgree) {
  const HeadlineCase& test = GetParam();
  const ActivityContext context = activity(test.detail, test.finished);
  EXPECT_EQ(headlineText(context.attributes, context.state), test.headline);
  EXPECT_EQ(showsDetailLine(context.state), test.detailLine);

  const View banner = lockScreenContent(context);
  const View& titleRow = bannerColumn(banner).children.at(0);
  EXPECT_EQ(titleRow.children.at(0).text, test.headline);
  EXPECT_FALSE(titleRow.children.at(0).localized);  // verbatim, never a key
  const View& detailSlot = bannerColumn(banner).children.at(2);

  const View center = expandedCenter(context);
  EXPECT_EQ(center.text, test.headline);
  EXPECT_FALSE(center.localized);
  const std::vector<View> bottom = expandedBottom(context);
  ASSERT_EQ(bottom.size(), 2u);
  EXPECT_EQ(bottom[0].role, "MOXELongOperationBar");

  // Each of the two detail places is either an empty view or the detail verbatim, in 11-point
  // secondary type on one line; a change to one builder's styling fails here unless the other
  // matches it.
  for (const View* line : {&detailSlot, &bottom[1]}) {
    if (!test.detailLine) {
      EXPECT_EQ(line->kind, ViewKind::empty);
      continue;
    }
    EXPECT_EQ(line->kind, ViewKind::text);
    EXPECT_EQ(line->text, test.detail);
    EXPECT_FALSE(line->localized);
    EXPECT_EQ(line->modifiers.font, Font::system(11));
    EXPECT_EQ(line->modifiers.foreground, ShapeStyle::secondary());
    EXPECT_EQ(line->modifiers.lineLimit, 1);
  }
}

// Traced from the rows: a finished, non-empty detail replaces the title (even "   ") and never
// shows as a line, while a running detail shows as a line (even " " or a key-like string) and
// leaves the title alone; an empty detail keeps the title and hides the line either way.
INSTANTIATE_TEST_SUITE_P(
    Table, ActivityHeadline,
    ::testing::Values(
        HeadlineCase{"RunningEmptyDetail", "", false, "Saving 12 files", false},
        HeadlineCase{"RunningWithDetail", "photo.heic", false, "Saving 12 files", true},
        HeadlineCase{"FinishedWithDetail", "Saved 12 files", true, "Saved 12 files", false},
        HeadlineCase{"FinishedEmptyDetail", "", true, "Saving 12 files", false},
        HeadlineCase{"FinishedBlankDetailReplacesTitle", "   ", true, "   ", false},
        HeadlineCase{"RunningBlankDetailIsShown", " ", false, "Saving 12 files", true},
        HeadlineCase{"KeyLikeDetailIsVerbatim", "%lld/%lld", false, "Saving 12 files", true},
        HeadlineCase{"KeyLikeFinishedDetail", "ACTIVITY_DONE_TITLE", true, "ACTIVITY_DONE_TITLE",
                     false}),
    [](const auto& row) { return std::string(row.param.name); });

// The sync kind is used so the symbol name can be checked against one known kind.
TEST(ActivityLockScreen, BannerStructureAndNumbers) {
  const ActivityContext context = activity("photo.heic", false, Attributes::Kind::sync);
  const View banner = lockScreenContent(context);

  EXPECT_EQ(banner.role, "MOXELongOperationBanner");
  EXPECT_EQ(banner.modifiers.activityBackgroundTint, (Color{0, 0, 0, 0.85}));
  EXPECT_EQ(banner.modifiers.activitySystemActionForegroundColor, Color::white());
  EXPECT_EQ(banner.kind, ViewKind::hstack);
  EXPECT_EQ(banner.alignment.vertical, widgets::VerticalAlignment::center);
  EXPECT_EQ(banner.spacing, 12.0);
  EXPECT_EQ(banner.modifiers.padding, widgets::EdgeInsets::all(14));
  EXPECT_EQ(banner.modifiers.foreground, ShapeStyle::of(Color::white()));
  ASSERT_EQ(banner.children.size(), 2u);

  const View& symbol = banner.children[0];
  EXPECT_EQ(symbol.kind, ViewKind::image);
  EXPECT_EQ(symbol.text, "arrow.triangle.2.circlepath.icloud");
  EXPECT_EQ(symbol.modifiers.font, Font::system(22, FontWeight::semibold));
  EXPECT_EQ(symbol.modifiers.foreground, ShapeStyle::of(accent));
  // Only the width is fixed, at 36; the height is left to the content.
  EXPECT_EQ(symbol.modifiers.frame,
            (widgets::Frame{36.0, std::nullopt, widgets::Alignment::center()}));

  const View& column = banner.children[1];
  EXPECT_EQ(column.kind, ViewKind::vstack);
  EXPECT_EQ(column.alignment.horizontal, widgets::HorizontalAlignment::leading);
  EXPECT_EQ(column.spacing, 6.0);
  ASSERT_EQ(column.children.size(), 3u);

  const View& titleRow = column.children[0];
  EXPECT_EQ(titleRow.kind, ViewKind::hstack);
  EXPECT_EQ(titleRow.alignment.vertical, widgets::VerticalAlignment::center);
  // A spacing left unset here differs from an explicit 0 in the view description.
  EXPECT_FALSE(titleRow.spacing);  // the platform's default
  ASSERT_EQ(titleRow.children.size(), 3u);
  EXPECT_EQ(titleRow.children[0].modifiers.font, Font::system(14, FontWeight::semibold));
  EXPECT_EQ(titleRow.children[0].modifiers.lineLimit, 1);
  EXPECT_EQ(titleRow.children[1].kind, ViewKind::spacer);
  EXPECT_FALSE(titleRow.children[1].minLength);
  const View& count = titleRow.children[2];
  EXPECT_EQ(count.role, "MOXELongOperationCount");
  EXPECT_EQ(count.modifiers.font, Font::system(13, FontWeight::semibold, FontDesign::rounded));
  EXPECT_EQ(count.modifiers.monospacedDigit, true);
  EXPECT_EQ(column.children[1].role, "MOXELongOperationBar");
}

TEST(ActivityDynamicIsland, RegionsAndCompactPresentations) {
  const ActivityContext context = activity("photo.heic", false, Attributes::Kind::open);
  const widgets::DynamicIsland island = dynamicIslandContent(context);
  EXPECT_EQ(island.keylineTint, accent);

  // Exactly four expanded regions, in leading, trailing, centre, bottom order, all at priority 0;
  // the indexes used below rely on this order.
  ASSERT_EQ(island.expanded.size(), 4u);
  const widgets::RegionPosition order[] = {
      widgets::RegionPosition::leading, widgets::RegionPosition::trailing,
      widgets::RegionPosition::center, widgets::RegionPosition::bottom};
  for (std::size_t index = 0; index < 4; ++index) {
    EXPECT_EQ(island.expanded[index].position, order[index]);
    EXPECT_EQ(island.expanded[index].priority, 0);
  }

  const View& leading = island.expanded[0].content.at(0);
  EXPECT_EQ(leading.text, "doc");
  EXPECT_EQ(leading.modifiers.font, Font::system(20, FontWeight::semibold));
  EXPECT_EQ(leading.modifiers.foreground, ShapeStyle::of(accent));
  EXPECT_EQ(leading.modifiers.frame, (widgets::Frame{32.0, 32.0, widgets::Alignment::center()}));

  const View& center = island.expanded[2].content.at(0);
  EXPECT_EQ(center.modifiers.font, Font::system(14, FontWeight::medium));
  EXPECT_EQ(center.modifiers.lineLimit, 1);
  // The centre headline inherits its colour, unlike the tinted symbols.
  EXPECT_FALSE(center.modifiers.foreground);  // no colour of its own

  EXPECT_EQ(island.compactLeading.kind, ViewKind::image);
  EXPECT_EQ(island.compactLeading.text, "doc");
  EXPECT_EQ(island.compactLeading.modifiers.font, Font::system(12, FontWeight::semibold));
  EXPECT_EQ(island.compactLeading.modifiers.foreground, ShapeStyle::of(accent));
  // Unlike the expanded leading symbol's 32 by 32 frame, the compact one has no frame at all.
  EXPECT_FALSE(island.compactLeading.modifiers.frame);

  EXPECT_EQ(island.minimal.role, "MOXELongOperationRing");
  // The minimal ring's third child is the kind's symbol, the same "doc" name as the other
  // open-kind symbols.
  EXPECT_EQ(island.minimal.children.at(2).text, "doc");
}

// One count label, the "%lld/%lld" format with the two counts as arguments, appears at 13 points
// in the banner, 15 in the expanded trailing region and 12 in the compact trailing slot; only the
// font size differs.
TEST(ActivityDynamicIsland, OneCountInThreeSizes) {
  const ActivityContext context = activity("", false);
  const View banner = lockScreenContent(context);
  // Found by role rather than by path, so the banner's nesting can change without breaking this
  // test.
  const View* bannerCount = widgets::findRole(banner, "MOXELongOperationCount");
  ASSERT_NE(bannerCount, nullptr);
  const widgets::DynamicIsland island = dynamicIslandContent(context);
  const std::pair<const View*, double> counts[] = {
      {bannerCount, 13}, {&island.expanded[1].content.at(0), 15}, {&island.compactTrailing, 12}};
  for (const auto& [count, size] : counts) {
    EXPECT_EQ(count->role, "MOXELongOperationCount");
    EXPECT_EQ(count->text, "%lld/%lld");
    EXPECT_EQ(count->arguments, (std::vector<std::int64_t>{3, 12}));
    EXPECT_EQ(count->modifiers.font, Font::system(size, FontWeight::semibold, FontDesign::rounded));
    EXPECT_EQ(count->modifiers.monospacedDigit, true);
  }
}

// The bundle's widget configuration must present exactly what the free builders produce, so the
// builders' tests above also cover what the widget shows.
TEST(ActivityBundle, OneWidgetWhosePresentationsComeFromTheBuilders) {
  const auto configuration = TavrinActivitiesBundle{}.body().body();
  const ActivityContext context = activity("x", true);
  const widgets::ActivityPresentations presentations = configuration.present(context);
  EXPECT_EQ(presentations.lockScreen, lockScreenContent(context));
  EXPECT_EQ(presentations.dynamicIsland.minimal, minimalRing(context));
  // The compact trailing count is the builder's label at 12 points, the size OneCountInThreeSizes
  // expects.
  EXPECT_EQ(presentations.dynamicIsland.compactTrailing, countLabel(context, 12));
}

}  // namespace
}  // namespace tavrin::activities
