// Lays out view trees and draws them with QPainter (the desktop platform's view drawing).
// Sizes are points; an image carries them at `scale` pixels per point. The colour scheme is the
// dark one of the widget surfaces: the primary style is white, the secondary style is the
// surrounding foreground at 60 % opacity.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QSizeF>
#include <limits>

#include "platform/widgets/strings.hpp"
#include "platform/widgets/view.hpp"

namespace tavrin::widgets {

inline constexpr double unboundedWidth = std::numeric_limits<double>::infinity();

// Our choices where the platform decides: default stack spacing, the spacer's minimum length,
// the height of a linear progress view and its track, the symbol box at a font size.
inline constexpr double defaultStackSpacing = 8;
inline constexpr double defaultSpacerMinLength = 8;
inline constexpr double progressBarHeight = 4;
inline constexpr double symbolBoxPerPoint = 1.15;
inline const Color progressTrackColor{1, 1, 1, 0.2};
inline const Color defaultTint{0.0, 0.478, 1.0, 1};  // a progress view without a tint
inline constexpr double secondaryOpacity = 0.6;

QColor toQColor(const Color& color);

class Renderer {
 public:
  explicit Renderer(const StringTable& strings) : strings_(strings) {}

  // The size the view takes when offered `proposedWidth` points (unboundedWidth: its ideal).
  QSizeF sizeThatFits(const View& view, double proposedWidth) const;
  // Draws the view laid out in `rect`.
  void draw(QPainter& painter, const View& view, const QRectF& rect) const;

  // Several views stacked top to bottom as a container places loose content.
  QSizeF sizeThatFits(const std::vector<View>& views, double proposedWidth,
                      double spacing = defaultStackSpacing) const;
  void draw(QPainter& painter, const std::vector<View>& views, const QRectF& rect,
            HorizontalAlignment alignment, double spacing = defaultStackSpacing) const;

  // The text a text view shows, after the string table.
  std::string displayText(const View& text) const;

  // A transparent canvas of `size` points at `scale` pixels per point.
  static QImage canvas(QSizeF size, double scale);

  struct Environment {
    Font font{};
    Color foreground = Color::white();
    bool monospacedDigit = false;
    std::optional<int> lineLimit;
    std::optional<Color> tint;
  };

 private:
  Environment apply(const Environment& outer, const Modifiers& modifiers) const;
  QSizeF size(const View& view, const Environment& outer, double proposal) const;
  QSizeF contentSize(const View& view, const Environment& env, double proposal) const;
  void paint(QPainter& painter, const View& view, const Environment& outer, QRectF rect) const;
  void paintContent(QPainter& painter, const View& view, const Environment& env,
                    const QRectF& rect) const;
  std::vector<double> rowWidths(const View& row, const Environment& env, double proposal) const;

  const StringTable& strings_;
};

}  // namespace tavrin::widgets
