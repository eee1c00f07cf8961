/*
 * Draws the progress of a long operation three ways from one content state: a count text or
 * outcome icon, a linear bar, and a 22-point ring. All three share the palette colours, which are
 * built once and returned by reference. The failure colour replaces the accent whenever at least
 * one item failed, whether or not the operation has finished. The fraction helpers divide done by
 * total, and each caller reaches them only after a branch has checked that total is at least 1, or
 * at least 1000 for the percentage.
 */
#include "activities/indicators.hpp"

#include <cmath>

namespace tavrin::activities {

using widgets::Color;
using widgets::Font;
using widgets::FontWeight;
using widgets::ShapeStyle;
using widgets::StrokeStyle;
using widgets::View;
using ContentState = MOXELongOperationAttributes::ContentState;

// Alpha is fixed at 1, so every palette colour is opaque. Components are on the 0…1 scale; for
// example, 0.52 becomes about 133 of 255 in a rendered pixel.
Color paletteColor(double red, double green, double blue) {
  return Color{red, green, blue, 1};
}

// Function-local statics: made once, under the language's thread-safe initialisation.
const Color& activityAccent() {
  static const Color color = paletteColor(0.04, 0.52, 1.0);
  return color;
}

const Color& activitySuccess() {
  static const Color color = paletteColor(0.3, 0.8, 0.45);
  return color;
}

const Color& activityFailure() {
  static const Color color = paletteColor(1.0, 0.4, 0.35);
  return color;
}

namespace {

// Any failed count of 1 or more counts as a failure; zero and negative counts do not.
bool hasFailures(const ContentState& state) {
  return state.failed >= 1;
}

// The tint shared by the bar and the ring's arc is the failure colour while failed is at least 1,
// else the accent. Success has no colour of its own here.
const Color& progressColor(const ContentState& state) {
  return hasFailures(state) ? activityFailure() : activityAccent();
}

}  // namespace

// A negative done and a zero done both give 0, and a done beyond the total gives 1. For example, 3
// of 4 gives 0.75 and −3 of 10 gives 0.
double clampedFraction(const ContentState& state) {
  const double fraction = static_cast<double>(state.done) / static_cast<double>(state.total);
  if (fraction <= 0) return 0;
  if (fraction > 1) return 1;
  return fraction;
}

// Rounds only after capping the fraction at 1, so 1500 of 1000 reads 100. For example, 1234 of
// 4000 is 30.85 and rounds to 31.
std::int64_t percentage(const ContentState& state) {
  const double fraction = static_cast<double>(state.done) / static_cast<double>(state.total);
  if (fraction <= 0) return 0;
  return static_cast<std::int64_t>(std::round(std::min(fraction, 1.0) * 100));
}

View MOXELongOperationCount::body() const {
  View content;
  // A finished state always shows an icon, even when a total is known. The icon is red with
  // failures and green otherwise.
  if (state.finished) {
    content = widgets::symbolImage(state.failed > 0 ? "exclamationmark.circle.fill"
                                                    : "checkmark.circle.fill")
                  .foregroundStyle(hasFailures(state) ? activityFailure() : activitySuccess());
  } else if (state.total >= 1) {
    // From a total of 1000 up, the percentage replaces the pair: 2 of 5 reads 2/5, while 500 of
    // 1000 reads 50%. Both keys go through localisation, so a string table can change the wording
    // and the width.
    content = state.total >= 1000
                  ? widgets::localizedText(std::string(percentageKey), {percentage(state)})
                  : widgets::localizedText(std::string(pairKey), {state.done, state.total});
    // Failures turn the running count red; otherwise it takes the primary style of its container.
    content = content.foregroundStyle(hasFailures(state) ? ShapeStyle::of(activityFailure())
                                                         : ShapeStyle::primary());
  } else {
    // Without a total there is nothing to count, so an ellipsis is shown in the secondary style.
    content =
        widgets::localizedText(std::string(ellipsisKey)).foregroundStyle(ShapeStyle::secondary());
  }
  // The role names the view in the printed tree, where the bundle tests look for it.
  return content.withRole("MOXELongOperationCount");
}

View MOXELongOperationBar::body() const {
  View bar;
  // A known total decides the fraction, but a finished state still fills the bar completely.
  if (state.total >= 1) {
    bar = widgets::determinateProgress(state.finished ? 1.0 : clampedFraction(state), 1.0)
              .tint(progressColor(state));
  } else if (state.finished) {
    // A finished state without a total gives a full bar, red if anything failed.
    bar = widgets::determinateProgress(1.0, 1.0).tint(progressColor(state));
  } else {
    // A running state without a total gives an indeterminate bar, always in the accent; failures
    // do not change its tint.
    bar = widgets::indeterminateProgress().tint(activityAccent());
  }
  return bar.withRole("MOXELongOperationBar");
}

// Finished gives a full circle, and a known total gives the clamped fraction, so 1 of 4 gives
// 0.25. Otherwise a fixed quarter arc marks running work that has no total.
double ringExtent(const ContentState& state) {
  if (state.finished) return 1;
  if (state.total >= 1) return clampedFraction(state);
  return ringIndeterminateExtent;
}

View MOXELongOperationRing::body() const {
  // The track is a full circle with butt caps, while the arc uses round caps at its ends.
  const StrokeStyle track{
      ringLineWidth, widgets::LineCap::butt, widgets::LineJoin::miter, 10, {}, 0};
  const StrokeStyle arc{
      ringLineWidth, widgets::LineCap::round, widgets::LineJoin::miter, 10, {}, 0};
  // Layers run from back to front: the faint white track, then the coloured arc rotated by −90
  // degrees so it starts at the top, then the glyph. The glyph becomes a checkmark once finished,
  // whatever the failures.
  return widgets::zstack({
                             widgets::circle(0, 1, track)
                                 .foregroundStyle(Color::white().withOpacity(ringTrackOpacity)),
                             widgets::circle(0, ringExtent(state), arc, -90)
                                 .foregroundStyle(progressColor(state)),
                             widgets::symbolImage(state.finished ? "checkmark" : symbol)
                                 .font(Font::system(ringGlyphSize, FontWeight::bold))
                                 .foregroundStyle(Color::white()),
                         })
      .frame(ringSide, ringSide)
      .withRole("MOXELongOperationRing");
}

}  // namespace tavrin::activities
