/*
 * Composes the lock-screen banner and the Dynamic Island presentations from the indicators, the
 * kind's symbol and the title or detail texts. Each presentation function takes the activity
 * context and returns a view description. The live activity's configuration hands the lock-screen
 * and island builders to the widget system. A finished operation moves a non-empty detail into the
 * headline and hides the detail line, so the detail never appears twice.
 */
#include "activities/presentations.hpp"

namespace tavrin::activities {

using widgets::Color;
using widgets::Font;
using widgets::FontDesign;
using widgets::FontWeight;
using widgets::RegionPosition;
using widgets::ShapeStyle;
using widgets::View;
using ContentState = MOXELongOperationAttributes::ContentState;

namespace {

// The detail line of the banner and of the expanded bottom region, or nothing.
View detailLine(const ContentState& state) {
  // Hidden once finished, when the detail has moved to the headline, and whenever the detail is
  // empty. The empty view keeps each caller's list the same length.
  if (!showsDetailLine(state)) return widgets::emptyView();
  return widgets::verbatimText(state.detail)
      .font(Font::system(11))
      .foregroundStyle(ShapeStyle::secondary())
      .lineLimit(1);
}

// The count takes its font from here because its own body sets none. Monospaced digits give every
// digit the same width as the numbers change.
View countAt(const ContentState& state, double size) {
  return MOXELongOperationCount{state}
      .body()
      .font(Font::system(size, FontWeight::semibold, FontDesign::rounded))
      .monospacedDigit();
}

// Always tinted with the accent, even when items failed.
View kindSymbol(const MOXELongOperationAttributes& attributes, double size) {
  return widgets::symbolImage(std::string(attributes.kind.iconSymbol()))
      .font(Font::system(size, FontWeight::semibold))
      .foregroundStyle(activityAccent());
}

}  // namespace

// Returns a reference into one of the arguments, so the result is valid only while they live. For
// example, finished with detail 3 saved gives that detail, and finished with an empty detail gives
// the title.
const std::string& headlineText(const MOXELongOperationAttributes& attributes,
                                const ContentState& state) {
  return state.finished && !state.detail.empty() ? state.detail : attributes.title;
}

bool showsDetailLine(const ContentState& state) {
  return !state.finished && !state.detail.empty();
}

// The row is padded by 14 points on every side, and white is the default foreground for the texts
// inside.
View MOXELongOperationBanner::body() const {
  return widgets::hstack(bannerContent(), widgets::VerticalAlignment::center, 12)
      .padding(14)
      .foregroundStyle(Color::white())
      .withRole("MOXELongOperationBanner");
}

std::vector<View> MOXELongOperationBanner::bannerContent() const {
  // The symbol sits in a fixed 36-point-wide column, so the text column starts at the same place
  // for every kind.
  return {kindSymbol(attributes, 22).frame(36, std::nullopt),
          widgets::vstack(bannerColumn(), widgets::HorizontalAlignment::leading, 6)};
}

std::vector<View> MOXELongOperationBanner::bannerColumn() const {
  // The title row, then the bar, then the detail line, 6 points apart.
  return {widgets::hstack(bannerTitleRow(), widgets::VerticalAlignment::center),
          MOXELongOperationBar{state}.body(), detailLine(state)};
}

std::vector<View> MOXELongOperationBanner::bannerTitleRow() const {
  // The spacer pushes the count to the trailing edge of the row.
  return {widgets::verbatimText(headlineText(attributes, state))
              .font(Font::system(14, FontWeight::semibold))
              .lineLimit(1),
          widgets::spacer(), countAt(state, 13)};
}

View lockScreenContent(const ActivityContext& context) {
  // Black at 85% opacity gives an alpha of about 217 of 255, which the bundle test samples.
  return MOXELongOperationBanner{context.attributes, context.state}
      .body()
      .activityBackgroundTint(Color::black().withOpacity(0.85))
      .activitySystemActionForegroundColor(Color::white());
}

widgets::DynamicIsland dynamicIslandContent(const ActivityContext& context) {
  widgets::DynamicIsland island;
  // The compact trailing count uses 12 points, while the expanded trailing one uses 15.
  island.expanded = expandedRegions(context);
  island.compactLeading = compactLeadingIcon(context);
  island.compactTrailing = countLabel(context, 12);
  island.minimal = minimalRing(context);
  return island.withKeylineTint(activityAccent());
}

std::vector<widgets::DynamicIslandExpandedRegion> expandedRegions(const ActivityContext& context) {
  // Leading, trailing and centre hold one view each; bottom holds the bar and the detail line.
  return {
      {RegionPosition::leading, 0, {expandedLeading(context)}},
      {RegionPosition::trailing, 0, {countLabel(context, 15)}},
      {RegionPosition::center, 0, {expandedCenter(context)}},
      {RegionPosition::bottom, 0, expandedBottom(context)},
  };
}

View expandedLeading(const ActivityContext& context) {
  return kindSymbol(context.attributes, 20).frame(32, 32);
}

View expandedCenter(const ActivityContext& context) {
  return widgets::verbatimText(headlineText(context.attributes, context.state))
      .font(Font::system(14, FontWeight::medium))
      .lineLimit(1);
}

std::vector<View> expandedBottom(const ActivityContext& context) {
  return {MOXELongOperationBar{context.state}.body(), detailLine(context.state)};
}

View compactLeadingIcon(const ActivityContext& context) {
  return kindSymbol(context.attributes, 12);
}

View countLabel(const ActivityContext& context, double fontSize) {
  return countAt(context.state, fontSize);
}

View minimalRing(const ActivityContext& context) {
  // While running, the minimal ring shows the kind's symbol in its centre.
  return MOXELongOperationRing{context.state, std::string(context.attributes.kind.iconSymbol())}
      .body();
}

widgets::ActivityConfiguration<MOXELongOperationAttributes> MOXELongOperationLiveActivity::body()
    const {
  // The lock-screen builder comes first, the island builder second.
  return {lockScreenContent, dynamicIslandContent};
}

}  // namespace tavrin::activities
