#include "platform/widgets/symbols.hpp"

#include <QDir>
#include <QIcon>
#include <QImage>
#include <QPainterPath>
#include <QPixmap>
#include <cmath>
#include <mutex>
#include <utility>

namespace tavrin::widgets {
namespace {

// Symbol names of the widget and the symbolic icons of the freedesktop theme that show them.
// The arrow into a circle and the hourglass are drawn here: the theme's nearest icons read as
// the save arrow and as the count's ellipsis.
constexpr std::pair<std::string_view, std::string_view> symbolTable[] = {
    {"square.and.arrow.down", "document-save-symbolic"},
    {"doc", "text-x-generic-symbolic"},
    {"square.and.arrow.up", "document-send-symbolic"},
    {"square.and.arrow.down.on.square", "insert-image-symbolic"},
    {"camera.aperture", "camera-photo-symbolic"},
    {"sparkles", "starred-symbolic"},
    {"square.3.layers.3d", "view-paged-symbolic"},
    {"paintbrush.pointed", "applications-graphics-symbolic"},
    {"arrow.triangle.2.circlepath.icloud", "emblem-synchronizing-symbolic"},
    {"play.circle", "media-playback-start-symbolic"},
    {"checkmark", "object-select-symbolic"},
    {"checkmark.circle.fill", "emblem-default-symbolic"},
    {"exclamationmark.circle.fill", "emblem-important-symbolic"},
};

QPainterPath checkmarkPath(const QRectF& box) {
  QPainterPath path;
  path.moveTo(box.left() + box.width() * 0.22, box.top() + box.height() * 0.53);
  path.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
  path.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.30);
  return path;
}

QPen strokePen(const QColor& color, double width) {
  return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// A point of the box given as fractions of its side.
QPointF in(const QRectF& box, double x, double y) {
  return {box.left() + box.width() * x, box.top() + box.height() * y};
}

// A circle with an arrow pointing down inside it.
void drawArrowDownCircle(QPainter& painter, const QRectF& box, const QColor& color) {
  const double side = box.width();
  painter.setPen(strokePen(color, side * 0.09));
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(box.center(), side * 0.41, side * 0.41);
  painter.drawLine(in(box, 0.5, 0.26), in(box, 0.5, 0.72));
  painter.drawPolyline(QPolygonF({in(box, 0.31, 0.53), in(box, 0.5, 0.72), in(box, 0.69, 0.53)}));
}

// An hourglass: a bar above and below two glass bulbs meeting at the waist, sand in both.
void drawHourglass(QPainter& painter, const QRectF& box, const QColor& color) {
  const double side = box.width();
  painter.setPen(strokePen(color, side * 0.1));
  painter.setBrush(Qt::NoBrush);
  painter.drawLine(in(box, 0.16, 0.1), in(box, 0.84, 0.1));
  painter.drawLine(in(box, 0.16, 0.9), in(box, 0.84, 0.9));
  painter.setPen(strokePen(color, side * 0.08));
  painter.drawPolygon(QPolygonF({in(box, 0.24, 0.1), in(box, 0.76, 0.1), in(box, 0.55, 0.5),
                                 in(box, 0.76, 0.9), in(box, 0.24, 0.9), in(box, 0.45, 0.5)}));
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawPolygon(QPolygonF({in(box, 0.34, 0.24), in(box, 0.66, 0.24), in(box, 0.5, 0.44)}));
  painter.drawPolygon(QPolygonF({in(box, 0.5, 0.62), in(box, 0.7, 0.86), in(box, 0.3, 0.86)}));
}

// The drawn symbols: a checkmark, a filled disc with a checkmark or an exclamation mark cut
// out, the arrow into a circle, the hourglass, and for every other name a rounded square with a
// dot, so a missing icon still shows a mark.
void drawFallback(QPainter& painter, std::string_view symbol, const QRectF& box,
                  const QColor& color) {
  const double side = box.width();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  if (symbol == "checkmark") {
    painter.setPen(strokePen(color, side * 0.14));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(checkmarkPath(box));
  } else if (symbol == "checkmark.circle.fill" || symbol == "exclamationmark.circle.fill") {
    QPainterPath disc;
    disc.addEllipse(box.adjusted(side * 0.04, side * 0.04, -side * 0.04, -side * 0.04));
    QPainterPath mark;
    if (symbol == "checkmark.circle.fill") {
      const QPainterPathStroker stroker(strokePen(Qt::black, side * 0.12));
      mark = stroker.createStroke(
          checkmarkPath(box.adjusted(side * 0.08, side * 0.08, -side * 0.08, -side * 0.08)));
    } else {
      const double barWidth = side * 0.12;
      mark.addRoundedRect(
          QRectF(box.center().x() - barWidth / 2, box.top() + side * 0.24, barWidth, side * 0.34),
          barWidth / 2, barWidth / 2);
      mark.addEllipse(QPointF(box.center().x(), box.top() + side * 0.72), barWidth * 0.65,
                      barWidth * 0.65);
    }
    painter.fillPath(disc.subtracted(mark), color);
  } else if (symbol == "arrow.down.circle") {
    drawArrowDownCircle(painter, box, color);
  } else if (symbol == "hourglass") {
    drawHourglass(painter, box, color);
  } else {
    painter.setPen(QPen(color, side * 0.09));
    painter.setBrush(Qt::NoBrush);
    const double inset = side * 0.15;
    painter.drawRoundedRect(box.adjusted(inset, inset, -inset, -inset), side * 0.18, side * 0.18);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(box.center(), side * 0.1, side * 0.1);
  }
  painter.restore();
}

}  // namespace

std::string_view themeIconName(std::string_view symbol) {
  for (const auto& [name, icon] : symbolTable) {
    if (name == symbol) return icon;
  }
  return {};
}

void ensureIconTheme() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Without a desktop session (the offscreen platform) Qt knows neither a theme nor the
    // freedesktop folders that hold themes; add them in the order the freedesktop icon-theme rules
    // give.
    QStringList paths = QIcon::themeSearchPaths();
    const auto add = [&paths](const QString& folder) {
      if (!folder.isEmpty() && !paths.contains(folder)) paths.append(folder);
    };
    const QString home = QDir::homePath();
    add(home + QStringLiteral("/.icons"));
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    add((dataHome.isEmpty() ? home + QStringLiteral("/.local/share") : dataHome) +
        QStringLiteral("/icons"));
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty()) dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& folder : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
      add(folder + QStringLiteral("/icons"));
    }
    add(QStringLiteral("/usr/share/pixmaps"));
    if (paths != QIcon::themeSearchPaths()) QIcon::setThemeSearchPaths(paths);
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor")) {
      QIcon::setThemeName(QStringLiteral("Adwaita"));
    }
    if (QIcon::fallbackThemeName().isEmpty())
      QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
  });
}

SymbolSource drawSymbol(QPainter& painter, std::string_view symbol, const QRectF& box,
                        const QColor& color) {
  ensureIconTheme();
  const std::string_view iconName = themeIconName(symbol);
  if (!iconName.empty()) {
    const QString name =
        QString::fromUtf8(iconName.data(), static_cast<qsizetype>(iconName.size()));
    // Only the named icon itself: the theme's dash-trimmed fallbacks would show another picture.
    if (QIcon::hasThemeIcon(name)) {
      const QIcon icon = QIcon::fromTheme(name);
      const qreal ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
      const int side = std::max(1, static_cast<int>(std::lround(box.width())));
      const QPixmap pixmap = icon.pixmap(QSize(side, side), ratio);
      if (!pixmap.isNull()) {
        // Symbolic icons are one-colour shapes: keep their coverage and paint it in `color`.
        QImage shape = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        {
          QPainter tint(&shape);
          tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
          tint.fillRect(shape.rect(), color);
        }
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(box, shape);
        painter.restore();
        return SymbolSource::theme;
      }
    }
  }
  drawFallback(painter, symbol, box, color);
  return SymbolSource::drawn;
}

}  // namespace tavrin::widgets
