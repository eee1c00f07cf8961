// View descriptions of the widget system (the desktop platform's declarative views), as plain
// data: rows, columns, layers, texts, symbol images, spacers, linear progress views and circles,
// each with its modifiers. Presentations build a tree of these; the renderer lays it out and
// draws it, and the tree can be written as JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::widgets {

// A colour in the sRGB colour space, components and opacity from 0 to 1.
struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double opacity = 1;

  static Color black() { return {0, 0, 0, 1}; }
  static Color white() { return {1, 1, 1, 1}; }
  Color withOpacity(double value) const { return {red, green, blue, opacity * value}; }
  friend bool operator==(const Color&, const Color&) = default;
};

// What a text, image or shape is painted with: a colour, or one of the hierarchical styles
// that derive from the surrounding foreground.
struct ShapeStyle {
  enum class Kind { color, primary, secondary };
  Kind kind = Kind::primary;
  Color color;

  static ShapeStyle of(Color value) { return {Kind::color, value}; }
  static ShapeStyle primary() { return {Kind::primary, {}}; }
  static ShapeStyle secondary() { return {Kind::secondary, {}}; }
  friend bool operator==(const ShapeStyle&, const ShapeStyle&) = default;
};

enum class FontWeight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };
enum class FontDesign { standard, rounded, serif, monospaced };

// The system font at a size in points; an absent weight or design takes the platform's default.
struct Font {
  double size = 17;
  std::optional<FontWeight> weight;
  std::optional<FontDesign> design;

  static Font system(double size, std::optional<FontWeight> weight = std::nullopt,
                     std::optional<FontDesign> design = std::nullopt) {
    return {size, weight, design};
  }
  friend bool operator==(const Font&, const Font&) = default;
};

enum class HorizontalAlignment { leading, center, trailing };
enum class VerticalAlignment { top, center, bottom };

struct Alignment {
  HorizontalAlignment horizontal = HorizontalAlignment::center;
  VerticalAlignment vertical = VerticalAlignment::center;
  static Alignment center() { return {}; }
  friend bool operator==(const Alignment&, const Alignment&) = default;
};

struct Frame {
  std::optional<double> width;
  std::optional<double> height;
  Alignment alignment;
  friend bool operator==(const Frame&, const Frame&) = default;
};

struct EdgeInsets {
  double top = 0;
  double leading = 0;
  double bottom = 0;
  double trailing = 0;
  static EdgeInsets all(double value) { return {value, value, value, value}; }
  friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

enum class LineCap { butt, round, square };
enum class LineJoin { miter, round, bevel };

struct StrokeStyle {
  double lineWidth = 1;
  LineCap lineCap = LineCap::butt;
  LineJoin lineJoin = LineJoin::miter;
  double miterLimit = 10;
  std::vector<double> dash;
  double dashPhase = 0;
  friend bool operator==(const StrokeStyle&, const StrokeStyle&) = default;
};

enum class ViewKind { empty, hstack, vstack, zstack, text, image, spacer, progress, circle };

// Modifiers. The environment ones (font, foreground, monospaced digits, line limit, tint) reach
// every descendant that does not set its own; frame and padding wrap the content in that order.
struct Modifiers {
  std::optional<Font> font;
  std::optional<ShapeStyle> foreground;
  std::optional<bool> monospacedDigit;
  std::optional<int> lineLimit;
  std::optional<Color> tint;
  std::optional<Frame> frame;
  std::optional<EdgeInsets> padding;
  // Lock-screen presentation only: the tint behind the banner and the colour of the system's
  // action buttons drawn on it.
  std::optional<Color> activityBackgroundTint;
  std::optional<Color> activitySystemActionForegroundColor;
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

struct View {
  ViewKind kind = ViewKind::empty;
  // The name of the view type that built this node (an indicator, the banner); for readers of
  // the tree and for tests, never for drawing.
  std::string role;

  // Stacks: spacing between children (absent: the platform's default) and the cross-axis
  // alignment (vertical for a row, horizontal for a column, both for layers).
  std::optional<double> spacing;
  Alignment alignment;
  std::vector<View> children;

  // Text: the characters shown; when `localized`, `text` is a key of the string table and
  // `arguments` are its format's values. Image: `text` is the symbol name.
  std::string text;
  bool localized = false;
  std::vector<std::int64_t> arguments;

  // Spacer: its minimum length (absent: the platform's default).
  std::optional<double> minLength;

  // Progress view (linear style): determinate with value of total, or indeterminate.
  bool determinate = false;
  double value = 0;
  double total = 1;

  // Circle: the part kept by trim(from:to:), its stroke and its rotation about its centre.
  double trimFrom = 0;
  double trimTo = 1;
  StrokeStyle stroke;
  double rotationDegrees = 0;

  Modifiers modifiers;

  // Modifiers, each returning the modified copy.
  View font(Font newFont) const;
  View foregroundStyle(ShapeStyle style) const;
  View foregroundStyle(Color color) const { return foregroundStyle(ShapeStyle::of(color)); }
  View monospacedDigit() const;
  View lineLimit(int lines) const;
  View tint(Color color) const;
  View frame(std::optional<double> width, std::optional<double> height,
             Alignment frameAlignment = Alignment::center()) const;
  View padding(double all) const;
  View activityBackgroundTint(Color color) const;
  View activitySystemActionForegroundColor(Color color) const;
  View withRole(std::string name) const;

  friend bool operator==(const View&, const View&) = default;
};

View emptyView();
View hstack(std::vector<View> children, VerticalAlignment alignment = VerticalAlignment::center,
            std::optional<double> spacing = std::nullopt);
View vstack(std::vector<View> children, HorizontalAlignment alignment = HorizontalAlignment::center,
            std::optional<double> spacing = std::nullopt);
View zstack(std::vector<View> children, Alignment alignment = Alignment::center());
// A text shown exactly as given, never looked up.
View verbatimText(std::string text);
// A text looked up by key in the string table and formatted with the arguments.
View localizedText(std::string key, std::vector<std::int64_t> arguments = {});
View symbolImage(std::string name);
View spacer(std::optional<double> minLength = std::nullopt);
View determinateProgress(double value, double total = 1.0);
View indeterminateProgress();
View circle(double trimFrom, double trimTo, StrokeStyle stroke, double rotationDegrees = 0);

// Depth-first search for the first node with the role; nullptr when there is none.
const View* findRole(const View& root, std::string_view role);

// The tree as JSON text (indent < 0: compact).
std::string toJson(const View& view, int indent = 2);

}  // namespace tavrin::widgets
