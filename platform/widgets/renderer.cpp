/*
 * Lays out and paints a tree of View values with QPainter in two passes that must agree: size and
 * contentSize report how large a view is for a proposed width (an infinite proposal means
 * unbounded), and paint and paintContent then place each child in a rect worked out by the same
 * rules, with rowWidths shared by both for rows. An Environment of font, foreground, digit style,
 * line limit and tint flows from parent to child, and apply folds in each view's own modifiers
 * before that view is measured or painted. Views that fail isVisible take neither space nor
 * spacing in any stack. The public sizeThatFits and draw calls start from a default Environment,
 * and their list forms stack root views in one column.
 */
#include "platform/widgets/renderer.hpp"

#include <QFont>
#include <QFontMetricsF>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "platform/widgets/symbols.hpp"
#include "platform/widgets/text_line.hpp"

namespace tavrin::widgets {
namespace {

// An empty view still takes part in layout when a frame or padding gives it size; every stack
// skips views that fail this test, so they add no spacing either.
bool isVisible(const View& view) {
  return view.kind != ViewKind::empty || view.modifiers.frame || view.modifiers.padding;
}

// Images are square and scale with the font: the side is the font size times symbolBoxPerPoint.
double symbolSide(const Font& font) {
  return font.size * symbolBoxPerPoint;
}

// Leading maps to the left edge and trailing to the right.
QRectF inset(const QRectF& rect, const EdgeInsets& insets) {
  return rect.adjusted(insets.leading, insets.top, -insets.trailing, -insets.bottom);
}

// Leading and top keep the origin; for example a 40-wide size in a 100-wide rect starts 30 in when
// centred and 60 in when trailing. A size larger than `within` gets a negative offset and
// overhangs.
QRectF aligned(QSizeF size, const QRectF& within, Alignment alignment) {
  double x = within.left();
  double y = within.top();
  if (alignment.horizontal == HorizontalAlignment::center) x += (within.width() - size.width()) / 2;
  if (alignment.horizontal == HorizontalAlignment::trailing) x += within.width() - size.width();
  if (alignment.vertical == VerticalAlignment::center) y += (within.height() - size.height()) / 2;
  if (alignment.vertical == VerticalAlignment::bottom) y += within.height() - size.height();
  return QRectF(QPointF(x, y), size);
}

// Whether the view grows to fill the width it is offered.
bool fillsWidth(const View& view) {
  // A fixed frame width stops any view from filling, whatever its kind.
  if (view.modifiers.frame && view.modifiers.frame->width) return false;
  switch (view.kind) {
    case ViewKind::spacer:
    case ViewKind::progress:
    case ViewKind::circle:
      return true;
    case ViewKind::hstack:
    case ViewKind::vstack:
    case ViewKind::zstack:
      // A stack fills when any of its children does, checked through every level.
      return std::any_of(view.children.begin(), view.children.end(), fillsWidth);
    default:
      return false;
  }
}

Qt::PenCapStyle qtCap(LineCap cap) {
  switch (cap) {
    case LineCap::butt:
      return Qt::FlatCap;
    case LineCap::round:
      return Qt::RoundCap;
    case LineCap::square:
      return Qt::SquareCap;
  }
  return Qt::FlatCap;
}

Qt::PenJoinStyle qtJoin(LineJoin join) {
  switch (join) {
    case LineJoin::miter:
      return Qt::MiterJoin;
    case LineJoin::round:
      return Qt::RoundJoin;
    case LineJoin::bevel:
      return Qt::BevelJoin;
  }
  return Qt::MiterJoin;
}

}  // namespace

// Each channel is clamped to 0 to 1 first, so out-of-range values saturate.
QColor toQColor(const Color& color) {
  return QColor::fromRgbF(static_cast<float>(std::clamp(color.red, 0.0, 1.0)),
                          static_cast<float>(std::clamp(color.green, 0.0, 1.0)),
                          static_cast<float>(std::clamp(color.blue, 0.0, 1.0)),
                          static_cast<float>(std::clamp(color.opacity, 0.0, 1.0)));
}

// Pixel sides round up and are at least 1, so 100.2 by 40 at scale 2 gives 201 by 80 pixels; the
// device pixel ratio lets painters keep working in logical units, and the fill clears the new
// image to transparent.
QImage Renderer::canvas(QSizeF size, double scale) {
  const int width = std::max(1, static_cast<int>(std::ceil(size.width() * scale)));
  const int height = std::max(1, static_cast<int>(std::ceil(size.height() * scale)));
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  image.fill(Qt::transparent);
  return image;
}

// Localized texts are looked up in strings_ with their arguments; others are shown as written.
std::string Renderer::displayText(const View& text) const {
  return text.localized ? strings_.localized(text.text, text.arguments) : text.text;
}

// Each modifier that is set replaces the inherited field; unset ones keep the parent's. Secondary
// dims the parent's foreground by secondaryOpacity, and primary resets it to white.
Renderer::Environment Renderer::apply(const Environment& outer, const Modifiers& modifiers) const {
  Environment env = outer;
  if (modifiers.font) env.font = *modifiers.font;
  if (modifiers.foreground) {
    switch (modifiers.foreground->kind) {
      case ShapeStyle::Kind::color:
        env.foreground = modifiers.foreground->color;
        break;
      case ShapeStyle::Kind::primary:
        env.foreground = Color::white();
        break;
      case ShapeStyle::Kind::secondary:
        env.foreground = outer.foreground.withOpacity(secondaryOpacity);
        break;
    }
  }
  if (modifiers.monospacedDigit) env.monospacedDigit = *modifiers.monospacedDigit;
  if (modifiers.lineLimit) env.lineLimit = *modifiers.lineLimit;
  if (modifiers.tint) env.tint = *modifiers.tint;
  return env;
}

QSizeF Renderer::sizeThatFits(const View& view, double proposedWidth) const {
  return size(view, Environment{}, proposedWidth);
}

void Renderer::draw(QPainter& painter, const View& view, const QRectF& rect) const {
  paint(painter, view, Environment{}, rect);
}

// Root views form one column: the widest width, and heights summed with spacing only between
// visible views, so heights 20 and 30 with spacing 8 give 58. draw for a list places them by the
// same rule.
QSizeF Renderer::sizeThatFits(const std::vector<View>& views, double proposedWidth,
                              double spacing) const {
  double width = 0;
  double height = 0;
  int shown = 0;
  for (const View& view : views) {
    if (!isVisible(view)) continue;
    const QSizeF part = size(view, Environment{}, proposedWidth);
    width = std::max(width, part.width());
    height += part.height() + (shown++ > 0 ? spacing : 0);
  }
  return {width, height};
}

// Each view gets a full-width slot at its own height, with its width capped to the rect and placed
// at `alignment`; y then advances by that height plus spacing.
void Renderer::draw(QPainter& painter, const std::vector<View>& views, const QRectF& rect,
                    HorizontalAlignment alignment, double spacing) const {
  double y = rect.top();
  for (const View& view : views) {
    if (!isVisible(view)) continue;
    QSizeF part = size(view, Environment{}, rect.width());
    part.setWidth(std::min(part.width(), rect.width()));
    const QRectF slot(rect.left(), y, rect.width(), part.height());
    paint(painter, view, Environment{}, aligned(part, slot, {alignment, VerticalAlignment::top}));
    y += part.height() + spacing;
  }
}

// Padding shrinks the width offered to the content; a frame width replaces it entirely, while a
// frame height does not change the proposal. Frame sides override the content size and padding is
// added outside, so a proposal of 200 with 10 of padding each side offers 180 and returns the
// content width plus 20.
QSizeF Renderer::size(const View& view, const Environment& outer, double proposal) const {
  const Environment env = apply(outer, view.modifiers);
  const Modifiers& modifiers = view.modifiers;
  double inner = proposal;
  if (modifiers.padding) inner -= modifiers.padding->leading + modifiers.padding->trailing;
  if (modifiers.frame && modifiers.frame->width) inner = *modifiers.frame->width;
  // Clamped so padding wider than the proposal never offers a negative width; an infinite proposal
  // stays infinite.
  inner = std::max(inner, 0.0);
  QSizeF result = contentSize(view, env, inner);
  if (modifiers.frame) {
    if (modifiers.frame->width) result.setWidth(*modifiers.frame->width);
    if (modifiers.frame->height) result.setHeight(*modifiers.frame->height);
  }
  if (modifiers.padding) {
    result += QSizeF(modifiers.padding->leading + modifiers.padding->trailing,
                     modifiers.padding->top + modifiers.padding->bottom);
  }
  return result;
}

// Returns one width per visible child, in order; contentSize and paintContent both index it by
// counting visible children only.
std::vector<double> Renderer::rowWidths(const View& row, const Environment& env,
                                        double proposal) const {
  const double spacing = row.spacing.value_or(defaultStackSpacing);
  std::vector<const View*> shown;
  for (const View& child : row.children) {
    if (isVisible(child)) shown.push_back(&child);
  }
  std::vector<double> widths(shown.size(), 0);
  if (shown.empty()) return widths;

  // Only a spacer has a minimum length; other filling kinds start at zero.
  const auto minimum = [](const View& child) {
    return child.kind == ViewKind::spacer ? child.minLength.value_or(defaultSpacerMinLength) : 0.0;
  };
  // With no bound, every child takes its ideal width and spacers their minimum, leaving nothing to
  // share out.
  if (!std::isfinite(proposal)) {
    for (std::size_t index = 0; index < shown.size(); ++index) {
      widths[index] = shown[index]->kind == ViewKind::spacer
                          ? minimum(*shown[index])
                          : size(*shown[index], env, unboundedWidth).width();
    }
    return widths;
  }

  // Fixed children take their ideal width; one-line texts give way when the row is too narrow;
  // what is left goes in equal parts to the children that fill.
  double remaining = proposal - spacing * static_cast<double>(shown.size() - 1);
  std::vector<std::size_t> shrinkable;
  std::vector<std::size_t> filling;
  std::vector<double> ideal(shown.size(), 0);
  for (std::size_t index = 0; index < shown.size(); ++index) {
    const View& child = *shown[index];
    if (fillsWidth(child)) {
      filling.push_back(index);
      widths[index] = minimum(child);
      remaining -= widths[index];
      continue;
    }
    ideal[index] = size(child, env, unboundedWidth).width();
    const Environment childEnv = apply(env, child.modifiers);
    if (child.kind == ViewKind::text && childEnv.lineLimit) {
      shrinkable.push_back(index);
    } else {
      widths[index] = ideal[index];
      remaining -= ideal[index];
    }
  }
  // The narrowest texts are settled first so width they leave unused passes to wider ones: with
  // 100 remaining and ideals 30 and 90, the first is offered 50 and takes 30, the second is
  // offered 70 and gets 70.
  std::sort(shrinkable.begin(), shrinkable.end(),
            [&](std::size_t a, std::size_t b) { return ideal[a] < ideal[b]; });
  for (std::size_t position = 0; position < shrinkable.size(); ++position) {
    const std::size_t index = shrinkable[position];
    // Once fixed children overflow the row, remaining is negative and every shrinkable text gets
    // zero width.
    const double share =
        std::max(0.0, remaining) / static_cast<double>(shrinkable.size() - position);
    widths[index] = std::min(ideal[index], share);
    remaining -= widths[index];
  }
  // Filling children keep only their minimum when nothing is left; otherwise the rest is split
  // equally on top of each minimum.
  if (!filling.empty() && remaining > 0) {
    const double share = remaining / static_cast<double>(filling.size());
    for (const std::size_t index : filling) widths[index] += share;
  }
  return widths;
}

QSizeF Renderer::contentSize(const View& view, const Environment& env, double proposal) const {
  switch (view.kind) {
    case ViewKind::empty:
      return {0, 0};
    // Only the first line of the text, cut to the proposal by shownLine, is measured; both sides
    // round up to whole points.
    case ViewKind::text: {
      const ShownLine line = shownLine(firstLine(QString::fromStdString(displayText(view))),
                                       env.font, env.monospacedDigit, proposal);
      const TextFaces faces(env.font, line.text, env.monospacedDigit);
      double width = faces.width(line.text);
      if (std::isfinite(proposal)) width = std::min(width, proposal);
      return {std::ceil(width), std::ceil(faces.textMetrics.height())};
    }
    case ViewKind::image: {
      const double side = symbolSide(env.font);
      return {side, side};
    }
    // A spacer takes all the width it is offered but never less than its minimum length, and has
    // no height.
    case ViewKind::spacer: {
      const double length = view.minLength.value_or(defaultSpacerMinLength);
      return {std::isfinite(proposal) ? std::max(length, proposal) : length, 0};
    }
    case ViewKind::progress:
      // An unbounded progress bar is 120 wide.
      return {std::isfinite(proposal) ? proposal : 120.0, progressBarHeight};
    case ViewKind::circle: {
      // The circle is a square of the offered width, 20 when unbounded, so its height follows its
      // width.
      const double side = std::isfinite(proposal) ? proposal : 20.0;
      return {side, side};
    }
    // Each child's height is measured at the width rowWidths gave it, and the row is as tall as
    // its tallest child.
    case ViewKind::hstack: {
      const std::vector<double> widths = rowWidths(view, env, proposal);
      const double spacing = view.spacing.value_or(defaultStackSpacing);
      double width = 0;
      double height = 0;
      std::size_t index = 0;
      for (const View& child : view.children) {
        if (!isVisible(child)) continue;
        width += widths[index] + (index > 0 ? spacing : 0);
        height = std::max(height, size(child, env, widths[index]).height());
        ++index;
      }
      return {width, height};
    }
    // Every child is offered the whole width; the column is as wide as its widest child, capped at
    // the proposal.
    case ViewKind::vstack: {
      const double spacing = view.spacing.value_or(defaultStackSpacing);
      double width = 0;
      double height = 0;
      int shown = 0;
      for (const View& child : view.children) {
        if (!isVisible(child)) continue;
        const QSizeF part = size(child, env, proposal);
        width = std::max(width, part.width());
        height += part.height() + (shown++ > 0 ? spacing : 0);
      }
      if (std::isfinite(proposal)) width = std::min(width, proposal);
      return {width, height};
    }
    // The stack is the union of its children's sizes, all measured at the same proposal.
    case ViewKind::zstack: {
      QSizeF result(0, 0);
      for (const View& child : view.children) {
        if (!isVisible(child)) continue;
        result = result.expandedTo(size(child, env, proposal));
      }
      return result;
    }
  }
  // Reached only for a kind outside the enumeration.
  return {0, 0};
}

// Padding first shrinks the rect; without a frame the content then fills whatever rect the parent
// gave.
void Renderer::paint(QPainter& painter, const View& view, const Environment& outer,
                     QRectF rect) const {
  const Environment env = apply(outer, view.modifiers);
  if (view.modifiers.padding) rect = inset(rect, *view.modifiers.padding);
  if (view.modifiers.frame) {
    // The content takes its own size inside the frame and sits at the frame's alignment.
    QSizeF content = contentSize(view, env, rect.width());
    content.setWidth(std::min(content.width(), rect.width()));
    rect = aligned(content, rect, view.modifiers.frame->alignment);
  }
  paintContent(painter, view, env, rect);
}

void Renderer::paintContent(QPainter& painter, const View& view, const Environment& env,
                            const QRectF& rect) const {
  switch (view.kind) {
    case ViewKind::empty:
    case ViewKind::spacer:
      return;
    // The line is cut to the rect's width before shaping, and fitted trims it further to what the
    // faces can show there.
    case ViewKind::text: {
      // Only what can be seen is shaped and drawn.
      const ShownLine line = shownLine(firstLine(QString::fromStdString(displayText(view))),
                                       env.font, env.monospacedDigit, rect.width());
      const TextFaces faces(env.font, line.text, env.monospacedDigit);
      const QString text = fitted(line, faces, rect.width());
      painter.save();
      painter.setPen(toQColor(env.foreground));
      // Every run sits on the text font's baseline, emoji included.
      const QFontMetricsF& metrics = faces.textMetrics;
      // Centres the text font's line box in the rect, so emoji runs share the same baseline.
      const double baseline =
          rect.top() + (rect.height() - metrics.height()) / 2 + metrics.ascent();
      double x = rect.left();
      for (const TextRun& run : textRuns(text, env.monospacedDigit)) {
        const double advance = faces.advance(run);
        painter.setFont(run.kind == TextRun::Kind::emoji ? faces.emoji : faces.text);
        // A digit is centred in its cell, the cell's width coming from faces.advance.
        const double offset = run.kind == TextRun::Kind::digit
                                  ? (advance - metrics.horizontalAdvance(run.text)) / 2
                                  : 0;
        painter.drawText(QPointF(x + offset, baseline), run.text);
        x += advance;
      }
      painter.restore();
      return;
    }
    case ViewKind::image: {
      // The symbol is drawn in the largest square centred in the rect.
      const double side = std::min(rect.width(), rect.height());
      const QRectF box(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
      drawSymbol(painter, view.text, box, toQColor(env.foreground));
      return;
    }
    case ViewKind::progress: {
      const QColor tint = toQColor(env.tint.value_or(defaultTint));
      const double height = progressBarHeight;
      const QRectF track(rect.left(), rect.center().y() - height / 2, rect.width(), height);
      painter.save();
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(Qt::NoPen);
      painter.setBrush(toQColor(progressTrackColor));
      painter.drawRoundedRect(track, height / 2, height / 2);
      QRectF fill;
      // The fill is value over total, so 3 of 4 covers 75% of the track; a total of zero or less,
      // a negative value or NaN gives no fill, and anything over 1 is capped at a full track.
      if (view.determinate) {
        double fraction = view.total > 0 ? view.value / view.total : 0;
        if (!(fraction > 0)) fraction = 0;  // also NaN
        fraction = std::min(fraction, 1.0);
        fill = QRectF(track.left(), track.top(), track.width() * fraction, height);
      } else {
        // Indeterminate: a still segment in the middle of the track.
        fill = QRectF(track.left() + track.width() * 0.3, track.top(), track.width() * 0.4, height);
      }
      if (fill.width() > 0) {
        painter.setBrush(tint);
        // The radius is capped by the fill's width so a short fill stays a rounded pill.
        const double radius = std::min(height, fill.width()) / 2;
        painter.drawRoundedRect(fill, radius, radius);
      }
      painter.restore();
      return;
    }
    case ViewKind::circle: {
      // The trim range is clamped to 0 to 1; an empty, reversed or NaN range draws nothing.
      const double extent = std::min(view.trimTo, 1.0) - std::max(view.trimFrom, 0.0);
      if (!(extent > 0)) return;
      const double side = std::min(rect.width(), rect.height());
      painter.save();
      painter.setRenderHint(QPainter::Antialiasing);
      painter.translate(rect.center());
      painter.rotate(view.rotationDegrees);  // positive turns clockwise on screen
      const QRectF bounds(-side / 2, -side / 2, side, side);
      QPen pen(toQColor(env.foreground), view.stroke.lineWidth, Qt::SolidLine,
               qtCap(view.stroke.lineCap), qtJoin(view.stroke.lineJoin));
      pen.setMiterLimit(view.stroke.miterLimit);
      if (!view.stroke.dash.empty()) {
        QList<qreal> pattern;
        // Qt measures dash lengths and offset in pen widths, so each length is divided by
        // lineWidth: a dash of 6 with a width of 3 becomes 2.
        for (const double length : view.stroke.dash) pattern.append(length / view.stroke.lineWidth);
        pen.setDashPattern(pattern);
        pen.setDashOffset(view.stroke.dashPhase / view.stroke.lineWidth);
      }
      painter.setPen(pen);
      painter.setBrush(Qt::NoBrush);
      if (extent >= 1) {
        painter.drawEllipse(bounds);
      } else {
        // The outline starts at the rightmost point and runs clockwise; Qt's angles run
        // counter-clockwise, so both are negated.
        QPainterPath arc;
        // For trimFrom 0.25 and trimTo 1 the arc starts at -90 degrees, the bottom point before
        // rotation, and sweeps -270 degrees.
        arc.arcMoveTo(bounds, -std::max(view.trimFrom, 0.0) * 360);
        arc.arcTo(bounds, -std::max(view.trimFrom, 0.0) * 360, -extent * 360);
        painter.drawPath(arc);
      }
      painter.restore();
      return;
    }
    case ViewKind::hstack: {
      // The same widths contentSize used, so children land where the size pass counted them.
      const std::vector<double> widths = rowWidths(view, env, rect.width());
      const double spacing = view.spacing.value_or(defaultStackSpacing);
      double x = rect.left();
      std::size_t index = 0;
      for (const View& child : view.children) {
        if (!isVisible(child)) continue;
        // Each child is as tall as it measures at its width, no taller than the row, and sits at
        // the stack's vertical alignment; horizontally it always fills its slot from the leading
        // edge.
        const double height = std::min(size(child, env, widths[index]).height(), rect.height());
        const QRectF slot(x, rect.top(), widths[index], rect.height());
        paint(painter, child, env,
              aligned(QSizeF(widths[index], height), slot,
                      {HorizontalAlignment::leading, view.alignment.vertical}));
        x += widths[index] + spacing;
        ++index;
      }
      return;
    }
    case ViewKind::vstack: {
      const double spacing = view.spacing.value_or(defaultStackSpacing);
      double y = rect.top();
      for (const View& child : view.children) {
        if (!isVisible(child)) continue;
        // Mirrors the vstack size pass: full-width slots at each child's height, with the child's
        // width capped and placed at the stack's horizontal alignment.
        QSizeF part = size(child, env, rect.width());
        part.setWidth(std::min(part.width(), rect.width()));
        const QRectF slot(rect.left(), y, rect.width(), part.height());
        paint(painter, child, env,
              aligned(part, slot, {view.alignment.horizontal, VerticalAlignment::top}));
        y += part.height() + spacing;
      }
      return;
    }
    case ViewKind::zstack: {
      for (const View& child : view.children) {
        if (!isVisible(child)) continue;
        // Every child is bounded to the stack's rect and aligned within all of it; later children
        // paint over earlier ones.
        QSizeF part = size(child, env, rect.width());
        part = part.boundedTo(rect.size());
        paint(painter, child, env, aligned(part, rect, view.alignment));
      }
      return;
    }
  }
}

}  // namespace tavrin::widgets
