// Layout and drawing of view trees: row sizing, the linear progress view, hierarchical
// styles, and symbol images from the icon theme with the drawn stand-in.
#include "platform/widgets/renderer.hpp"

#include <gtest/gtest.h>

#include <QPainter>
#include <cmath>

#include "platform/widgets/symbols.hpp"

namespace tavrin::widgets {
namespace {

// Renders a view into a fresh canvas of the given size in points, laid out over all of it. The
// image is then converted to ARGB32 so pixelColor reads unpremultiplied channels that can be
// compared to exact colours.
QImage draw(const View& view, QSizeF size, double scale = 2) {
  const StringTable strings;
  const Renderer renderer(strings);
  QImage image = Renderer::canvas(size, scale);
  QPainter painter(&image);
  renderer.draw(painter, view, QRectF(QPointF(0, 0), size));
  painter.end();
  return image.convertToFormat(QImage::Format_ARGB32);
}

// Reads the pixel under a point given in points: at scale 2 the point (10, 2) is pixel (20, 4),
// with fractions truncated.
QColor at(const QImage& image, double x, double y) {
  const double scale = image.devicePixelRatio();
  return image.pixelColor(static_cast<int>(x * scale), static_cast<int>(y * scale));
}

// Offered 200, the row stays at 200 by shrinking its one-line title. Offered 1000, the spacer
// takes the extra. Unbounded, the row is both ideal widths plus two stack gaps and the spacer's
// minimum length.
TEST(WidgetLayout, SpacerPushesAndOneLineTextGivesWay) {
  const StringTable strings;
  const Renderer renderer(strings);
  const View title = verbatimText("A headline that is far too long for the row it sits in")
                         .font(Font::system(14, FontWeight::semibold))
                         .lineLimit(1);
  const View count = localizedText("%lld/%lld", {12, 40}).font(Font::system(13));
  const View row = hstack({title, spacer(), count});

  const double idealTitle = renderer.sizeThatFits(title, unboundedWidth).width();
  const double idealCount = renderer.sizeThatFits(count, unboundedWidth).width();
  // Guards the 200 case: without a title wider than the offer, that case would not test giving
  // way.
  ASSERT_GT(idealTitle, 200);
  EXPECT_DOUBLE_EQ(renderer.sizeThatFits(row, 200).width(), 200);    // never wider than offered
  EXPECT_DOUBLE_EQ(renderer.sizeThatFits(row, 1000).width(), 1000);  // the spacer fills
  EXPECT_DOUBLE_EQ(renderer.sizeThatFits(row, unboundedWidth).width(),
                   idealTitle + idealCount + 2 * defaultStackSpacing + defaultSpacerMinLength);
  // A column offers its width to a bar, which takes all of it.
  EXPECT_DOUBLE_EQ(renderer.sizeThatFits(vstack({determinateProgress(0.5)}), 123).width(), 123);
  // A fixed frame width wins over the larger offer.
  EXPECT_DOUBLE_EQ(renderer.sizeThatFits(symbolImage("doc").frame(36, std::nullopt), 300).width(),
                   36);
}

// A one-line text keeps what comes before its first break and adds an ellipsis; CRLF counts as a
// single break and U+2028 counts too, so each case measures as "first…".
TEST(WidgetLayout, OneLineTextStopsAtTheFirstLineBreak) {
  const StringTable strings;
  const Renderer renderer(strings);
  const auto width = [&](const char* text) {
    return renderer.sizeThatFits(verbatimText(text).font(Font::system(14)).lineLimit(1),
                                 unboundedWidth);
  };
  EXPECT_EQ(width("first\nsecond"), width("first\u2026"));
  EXPECT_EQ(width("first\r\nsecond\nthird"), width("first\u2026"));
  EXPECT_EQ(width("first\u2028second"), width("first\u2026"));
  // Shows that the break is not simply turned into a space and kept.
  EXPECT_LT(width("first\u2026").width(), width("first second").width());
}

// Each bar is drawn 100 by 4 and sampled across its middle at three points. "over" is 7 of 2 and
// still expects all three filled, and the indeterminate bar is expected filled only at the middle
// sample.
TEST(WidgetProgress, DrawsTrackAndFill) {
  const Color tint{1, 0, 0, 1};
  const struct {
    const char* name;
    View bar;
    bool filledAt[3];  // at 10 %, 50 % and 90 % of the width
  } cases[] = {
      {"half", determinateProgress(0.5).tint(tint), {true, false, false}},
      {"full", determinateProgress(1).tint(tint), {true, true, true}},
      {"empty", determinateProgress(0).tint(tint), {false, false, false}},
      {"over", determinateProgress(7, 2).tint(tint), {true, true, true}},
      {"indeterminate", indeterminateProgress().tint(tint), {false, true, false}},
  };
  for (const auto& test : cases) {
    const QImage image = draw(test.bar, QSizeF(100, 4));
    // Using 52 rather than 50 keeps the middle sample off the half bar's edge.
    const double xs[] = {10, 52, 90};
    for (int index = 0; index < 3; ++index) {
      const QColor pixel = at(image, xs[index], 2);
      if (test.filledAt[index]) {
        EXPECT_EQ(pixel, QColor(255, 0, 0)) << test.name << " at " << xs[index];
      } else {
        // Alpha 51 is 0.2 × 255.
        EXPECT_EQ(pixel.alpha(), 51) << test.name << " at " << xs[index];  // the 20 % white track
      }
    }
  }
}

// The text asks for secondary and the surrounding stack supplies the foreground, so the same text
// reads as 60 % of white or of green: alpha 153 is 0.6 × 255, with the colour channels left whole.
TEST(WidgetStyles, SecondaryIsTheSurroundingForegroundAtSixtyPercent) {
  // A full block glyph, so its middle is solid text colour.
  const View text =
      verbatimText("\u2588").font(Font::system(40)).foregroundStyle(ShapeStyle::secondary());
  const QImage onWhite = draw(vstack({text}).foregroundStyle(Color::white()), QSizeF(60, 60));
  const QImage onGreen = draw(vstack({text}).foregroundStyle(Color{0, 1, 0, 1}), QSizeF(60, 60));
  // The sample sits at the middle of the text's own fitted size.
  const QSizeF size = Renderer(StringTable()).sizeThatFits(text, unboundedWidth);
  const double x = size.width() / 2;
  const double y = size.height() / 2;
  EXPECT_EQ(at(onWhite, x, y), QColor(255, 255, 255, 153));
  EXPECT_EQ(at(onGreen, x, y), QColor(0, 255, 0, 153));
}

// Counts the pixels of the image that are not transparent.
int coverage(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    // Any alpha above zero counts, so antialiased edges count as covered.
    for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, y).alpha() > 0 ? 1 : 0;
  }
  return count;
}

TEST(WidgetSymbols, EveryWidgetSymbolIsShownInItsColour) {
  constexpr auto theme = SymbolSource::theme;
  constexpr auto drawn = SymbolSource::drawn;
  const std::pair<const char*, SymbolSource> symbols[] = {
      {"square.and.arrow.down", theme},
      {"doc", theme},
      {"square.and.arrow.up", theme},
      {"square.and.arrow.down.on.square", theme},
      {"camera.aperture", theme},
      {"sparkles", theme},
      {"square.3.layers.3d", theme},
      {"paintbrush.pointed", theme},
      {"arrow.down.circle", drawn},
      {"arrow.triangle.2.circlepath.icloud", theme},
      {"play.circle", theme},
      {"hourglass", drawn},
      {"checkmark", theme},
      {"checkmark.circle.fill", theme},
      {"exclamationmark.circle.fill", theme}};
  for (const auto& [symbol, source] : symbols) {
    // A symbol is drawn here exactly when it has no theme icon name.
    EXPECT_EQ(themeIconName(symbol).empty(), source == drawn) << symbol;
    QImage image = Renderer::canvas(QSizeF(32, 32), 2);
    QPainter painter(&image);
    EXPECT_EQ(drawSymbol(painter, symbol, QRectF(0, 0, 32, 32), QColor(10, 133, 255)), source)
        << symbol << " (is the icon theme installed?)";
    painter.end();
    const QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
    EXPECT_GT(coverage(pixels), 50) << symbol;
    // Recoloured: every opaque pixel is the given colour.
    for (int y = 0; y < pixels.height(); ++y) {
      for (int x = 0; x < pixels.width(); ++x) {
        const QColor pixel = pixels.pixelColor(x, y);
        // Only fully opaque pixels are checked, since antialiased edges blend with transparency.
        // ASSERT ends the whole test at the first wrong pixel rather than reporting thousands.
        if (pixel.alpha() == 255) {
          ASSERT_EQ(pixel, QColor(10, 133, 255)) << symbol;
        }
      }
    }
  }
}

// Names with no theme icon, an empty one included, come back as drawn and still put visible pixels
// down.
TEST(WidgetSymbols, UnknownNamesAreDrawnHere) {
  for (const char* symbol : {"no.such.symbol", ""}) {
    QImage image = Renderer::canvas(QSizeF(24, 24), 2);
    QPainter painter(&image);
    EXPECT_EQ(drawSymbol(painter, symbol, QRectF(0, 0, 24, 24), Qt::white), SymbolSource::drawn);
    painter.end();
    EXPECT_GT(coverage(image.convertToFormat(QImage::Format_ARGB32)), 50) << symbol;
  }
}

}  // namespace
}  // namespace tavrin::widgets
