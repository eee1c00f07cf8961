/*
 * Builds view trees as plain values and writes them out as JSON. Free functions make one view of
 * each kind, filling only the fields that kind reads, and each modifier method returns a changed
 * copy, so calls chain and the original is left as it was. findRole looks a view up by role
 * through the tree, and viewJson turns a tree into ordered JSON that toJson prints.
 */
#include "platform/widgets/view.hpp"

#include "platform/widgets/strings.hpp"
#include "platform/widgets/view_json.hpp"

namespace tavrin::widgets {

// Like every modifier below, it copies the whole view, children included, and sets one field, so
// applying it again replaces the earlier value.
View View::font(Font newFont) const {
  View copy = *this;
  copy.modifiers.font = newFont;
  return copy;
}

View View::foregroundStyle(ShapeStyle style) const {
  View copy = *this;
  copy.modifiers.foreground = style;
  return copy;
}

View View::monospacedDigit() const {
  View copy = *this;
  copy.modifiers.monospacedDigit = true;
  return copy;
}

View View::lineLimit(int lines) const {
  View copy = *this;
  copy.modifiers.lineLimit = lines;
  return copy;
}

View View::tint(Color color) const {
  View copy = *this;
  copy.modifiers.tint = color;
  return copy;
}

// A missing width or height leaves that dimension unset, and the JSON writes it as null.
View View::frame(std::optional<double> width, std::optional<double> height,
                 Alignment frameAlignment) const {
  View copy = *this;
  copy.modifiers.frame = Frame{width, height, frameAlignment};
  return copy;
}

// The same inset goes on all four edges.
View View::padding(double all) const {
  View copy = *this;
  copy.modifiers.padding = EdgeInsets::all(all);
  return copy;
}

View View::activityBackgroundTint(Color color) const {
  View copy = *this;
  copy.modifiers.activityBackgroundTint = color;
  return copy;
}

View View::activitySystemActionForegroundColor(Color color) const {
  View copy = *this;
  copy.modifiers.activitySystemActionForegroundColor = color;
  return copy;
}

// The role is the name that findRole matches.
View View::withRole(std::string name) const {
  View copy = *this;
  copy.role = std::move(name);
  return copy;
}

View emptyView() {
  return View{};
}

// A row lines its children up vertically, so its alignment goes into the vertical half; an unset
// spacing means the default and is written as "default" in JSON.
View hstack(std::vector<View> children, VerticalAlignment alignment,
            std::optional<double> spacing) {
  View view;
  view.kind = ViewKind::hstack;
  view.alignment.vertical = alignment;
  view.spacing = spacing;
  view.children = std::move(children);
  return view;
}

View vstack(std::vector<View> children, HorizontalAlignment alignment,
            std::optional<double> spacing) {
  View view;
  view.kind = ViewKind::vstack;
  view.alignment.horizontal = alignment;
  view.spacing = spacing;
  view.children = std::move(children);
  return view;
}

// A zstack keeps a full two-axis alignment and has no spacing.
View zstack(std::vector<View> children, Alignment alignment) {
  View view;
  view.kind = ViewKind::zstack;
  view.alignment = alignment;
  view.children = std::move(children);
  return view;
}

View verbatimText(std::string text) {
  View view;
  view.kind = ViewKind::text;
  view.text = std::move(text);
  return view;
}

// The key goes into text, marked localized, with its arguments kept for formatting.
View localizedText(std::string key, std::vector<std::int64_t> arguments) {
  View view;
  view.kind = ViewKind::text;
  view.text = std::move(key);
  view.localized = true;
  view.arguments = std::move(arguments);
  return view;
}

// The symbol name reuses the text field.
View symbolImage(std::string name) {
  View view;
  view.kind = ViewKind::image;
  view.text = std::move(name);
  return view;
}

View spacer(std::optional<double> minLength) {
  View view;
  view.kind = ViewKind::spacer;
  view.minLength = minLength;
  return view;
}

// Value and total are stored as given, with no check between them.
View determinateProgress(double value, double total) {
  View view;
  view.kind = ViewKind::progress;
  view.determinate = true;
  view.value = value;
  view.total = total;
  return view;
}

// Value and total stay at their defaults, and the JSON writes neither.
View indeterminateProgress() {
  View view;
  view.kind = ViewKind::progress;
  view.determinate = false;
  return view;
}

View circle(double trimFrom, double trimTo, StrokeStyle stroke, double rotationDegrees) {
  View view;
  view.kind = ViewKind::circle;
  view.trimFrom = trimFrom;
  view.trimTo = trimTo;
  view.stroke = std::move(stroke);
  view.rotationDegrees = rotationDegrees;
  return view;
}

// Searches depth-first, the view before its children and the children in order, and returns the
// first match, or null when no view has the role.
const View* findRole(const View& root, std::string_view role) {
  if (root.role == role) return &root;
  for (const View& child : root.children) {
    if (const View* found = findRole(child, role)) return found;
  }
  return nullptr;
}

namespace detail {
namespace {

using Json = nlohmann::ordered_json;

// Every enumerator has a case, so "unknown" is reached only by a value outside them.
const char* name(ViewKind kind) {
  switch (kind) {
    case ViewKind::empty:
      return "empty";
    case ViewKind::hstack:
      return "hstack";
    case ViewKind::vstack:
      return "vstack";
    case ViewKind::zstack:
      return "zstack";
    case ViewKind::text:
      return "text";
    case ViewKind::image:
      return "image";
    case ViewKind::spacer:
      return "spacer";
    case ViewKind::progress:
      return "progress";
    case ViewKind::circle:
      return "circle";
  }
  return "unknown";
}

// Each name table is indexed by the enumerator's value, so its order has to follow the enum's
// declaration order.
const char* name(FontWeight weight) {
  static const char* const names[] = {"ultraLight", "thin", "light", "regular", "medium",
                                      "semibold",   "bold", "heavy", "black"};
  return names[static_cast<int>(weight)];
}

const char* name(FontDesign design) {
  static const char* const names[] = {"default", "rounded", "serif", "monospaced"};
  return names[static_cast<int>(design)];
}

const char* name(HorizontalAlignment alignment) {
  static const char* const names[] = {"leading", "center", "trailing"};
  return names[static_cast<int>(alignment)];
}

const char* name(VerticalAlignment alignment) {
  static const char* const names[] = {"top", "center", "bottom"};
  return names[static_cast<int>(alignment)];
}

const char* name(LineCap cap) {
  static const char* const names[] = {"butt", "round", "square"};
  return names[static_cast<int>(cap)];
}

const char* name(LineJoin join) {
  static const char* const names[] = {"miter", "round", "bevel"};
  return names[static_cast<int>(join)];
}

// A colour becomes an object of channels and the two hierarchical styles become strings; null is
// reached only past every case.
Json styleJson(const ShapeStyle& style) {
  switch (style.kind) {
    case ShapeStyle::Kind::color:
      return colorJson(style.color);
    case ShapeStyle::Kind::primary:
      return "primary";
    case ShapeStyle::Kind::secondary:
      return "secondary";
  }
  return nullptr;
}

Json alignmentJson(const Alignment& alignment) {
  return Json{{"horizontal", name(alignment.horizontal)}, {"vertical", name(alignment.vertical)}};
}

}  // namespace

Json colorJson(const Color& color) {
  return Json{
      {"red", color.red}, {"green", color.green}, {"blue", color.blue}, {"opacity", color.opacity}};
}

// Fields go in a fixed order: kind first, then the role when set, then the kind's own fields, then
// the modifiers that are set. ordered_json keeps that order in the output.
Json viewJson(const View& view) {
  Json json;
  json["kind"] = name(view.kind);
  if (!view.role.empty()) json["role"] = view.role;
  switch (view.kind) {
    case ViewKind::hstack:
    case ViewKind::vstack:
    case ViewKind::zstack: {
      // A row writes its vertical alignment, a column its horizontal one, and a zstack both.
      if (view.kind == ViewKind::hstack) json["alignment"] = name(view.alignment.vertical);
      if (view.kind == ViewKind::vstack) json["alignment"] = name(view.alignment.horizontal);
      if (view.kind == ViewKind::zstack) json["alignment"] = alignmentJson(view.alignment);
      if (view.kind != ViewKind::zstack) {
        // A set spacing is written as a number and an unset one as the string "default".
        json["spacing"] = view.spacing ? Json(*view.spacing) : Json("default");
      }
      Json children = Json::array();
      for (const View& child : view.children) children.push_back(viewJson(child));
      json["children"] = std::move(children);
      break;
    }
    case ViewKind::text:
      if (view.localized) {
        json["key"] = view.text;
        json["arguments"] = view.arguments;
        // The reading uses the key as its own format, so "%lld/%lld" with {12, 40} reads "12/40"
        // whatever a table would translate it to.
        json["reading"] = formatInt64(view.text, view.arguments);  // without a translation
      } else {
        json["verbatim"] = view.text;
      }
      break;
    case ViewKind::image:
      json["symbol"] = view.text;
      break;
    case ViewKind::spacer:
      json["minLength"] = view.minLength ? Json(*view.minLength) : Json("default");
      break;
    case ViewKind::progress:
      json["style"] = "linear";
      // Value and total appear only for a determinate bar.
      json["determinate"] = view.determinate;
      if (view.determinate) {
        json["value"] = view.value;
        json["total"] = view.total;
      }
      break;
    case ViewKind::circle: {
      json["trim"] = Json{{"from", view.trimFrom}, {"to", view.trimTo}};
      // Every stroke field is written, whether or not it differs from its default.
      Json stroke{{"lineWidth", view.stroke.lineWidth},
                  {"lineCap", name(view.stroke.lineCap)},
                  {"lineJoin", name(view.stroke.lineJoin)},
                  {"miterLimit", view.stroke.miterLimit},
                  {"dash", view.stroke.dash},
                  {"dashPhase", view.stroke.dashPhase}};
      json["stroke"] = std::move(stroke);
      json["rotationDegrees"] = view.rotationDegrees;
      break;
    }
    case ViewKind::empty:
      break;
  }

  const Modifiers& modifiers = view.modifiers;
  if (modifiers.font) {
    // Size is always written; an unset weight or design reads "default".
    Json font{{"size", modifiers.font->size},
              {"weight", modifiers.font->weight ? name(*modifiers.font->weight) : "default"},
              {"design", modifiers.font->design ? name(*modifiers.font->design) : "default"}};
    json["font"] = std::move(font);
  }
  // Each modifier from here on appears only when it was set, so an unmodified view has no modifier
  // keys.
  if (modifiers.foreground) json["foregroundStyle"] = styleJson(*modifiers.foreground);
  if (modifiers.monospacedDigit) json["monospacedDigit"] = *modifiers.monospacedDigit;
  if (modifiers.lineLimit) json["lineLimit"] = *modifiers.lineLimit;
  if (modifiers.tint) json["tint"] = colorJson(*modifiers.tint);
  if (modifiers.frame) {
    Json frame;
    // Both dimensions are written, an unset one as null, so both keys are there even when only one
    // was given.
    frame["width"] = modifiers.frame->width ? Json(*modifiers.frame->width) : Json(nullptr);
    frame["height"] = modifiers.frame->height ? Json(*modifiers.frame->height) : Json(nullptr);
    frame["alignment"] = alignmentJson(modifiers.frame->alignment);
    json["frame"] = std::move(frame);
  }
  if (modifiers.padding) {
    json["padding"] = Json{{"top", modifiers.padding->top},
                           {"leading", modifiers.padding->leading},
                           {"bottom", modifiers.padding->bottom},
                           {"trailing", modifiers.padding->trailing}};
  }
  if (modifiers.activityBackgroundTint) {
    json["activityBackgroundTint"] = colorJson(*modifiers.activityBackgroundTint);
  }
  if (modifiers.activitySystemActionForegroundColor) {
    json["activitySystemActionForegroundColor"] =
        colorJson(*modifiers.activitySystemActionForegroundColor);
  }
  return json;
}

}  // namespace detail

// Dumps with indent spaces per level (a negative indent gives one compact line) and leaves
// non-ASCII as UTF-8 rather than escaping it. Invalid UTF-8 is replaced with U+FFFD instead of
// throwing.
std::string toJson(const View& view, int indent) {
  return detail::viewJson(view).dump(indent, ' ', false,
                                     nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tavrin::widgets
