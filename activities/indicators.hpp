// The three progress indicators of a long operation (count, bar, ring) and the widget's palette.
// Each indicator is a value whose body is a view description computed from the content state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "activities/model.hpp"
#include "platform/widgets/view.hpp"

namespace tavrin::activities {

// The palette: opaque sRGB colours, each made once on first read and shared by every view.
const widgets::Color& activityAccent();
const widgets::Color& activitySuccess();
const widgets::Color& activityFailure();
widgets::Color paletteColor(double red, double green, double blue);

// Keys of the count's localizable texts; a key is its own development-language format.
inline constexpr std::string_view percentageKey = "%lld%%";
inline constexpr std::string_view pairKey = "%lld/%lld";
inline constexpr std::string_view ellipsisKey = "\u2026";

// done ÷ total in floating point, confined to 0…1; for states whose total is 1 or more.
double clampedFraction(const MOXELongOperationAttributes::ContentState& state);
// The whole percentage 0…100, halves rounded away from zero; for totals of 1000 or more.
std::int64_t percentage(const MOXELongOperationAttributes::ContentState& state);

// A short text or, once finished, an outcome icon. Sets no font: its container gives one.
struct MOXELongOperationCount {
  MOXELongOperationAttributes::ContentState state;
  widgets::View body() const;
};

// A linear progress bar, determinate while a total is known or once finished.
struct MOXELongOperationBar {
  MOXELongOperationAttributes::ContentState state;
  widgets::View body() const;
};

// A 22-point ring: track, arc from the top clockwise, and a glyph in the centre.
struct MOXELongOperationRing {
  MOXELongOperationAttributes::ContentState state;
  std::string symbol;  // shown in the centre while the operation runs
  widgets::View body() const;
};

// The ring's numbers.
inline constexpr double ringSide = 22;
inline constexpr double ringLineWidth = 2.5;
inline constexpr double ringTrackOpacity = 0.18;
inline constexpr double ringGlyphSize = 9;
inline constexpr double ringIndeterminateExtent = 0.25;

// The fraction of the circle that the ring's arc covers.
double ringExtent(const MOXELongOperationAttributes::ContentState& state);

}  // namespace tavrin::activities
