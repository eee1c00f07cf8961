// The fonts of the widget's texts: emoji runs, the CJK face a text chooses, and that titles in
// Chinese, Japanese, Hindi and emoji find a glyph for every character.
#include "platform/widgets/fonts.hpp"

#include <gtest/gtest.h>

#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>

#include "platform/widgets/renderer.hpp"

namespace tavrin::widgets {
namespace {

using Kind = TextRun::Kind;

TEST(WidgetTextRuns, EmojiClustersAndMonospacedDigits) {
  const struct {
    const char* text;
    bool monospacedDigits;
    std::vector<TextRun> runs;
  } cases[] = {
      {"ab😀cd", false, {{"ab", Kind::plain}, {"😀", Kind::emoji}, {"cd", Kind::plain}}},
      // Skin tones, ZWJ sequences and flags stay whole, one emoji run.
      {"👍🏽👩‍💻🇯🇵", false, {{"👍🏽👩‍💻🇯🇵", Kind::emoji}}},
      // A keycap is an emoji even under monospaced digits; its selector is left out.
      {"1️⃣ 12",
       true,
       {{"1⃣", Kind::emoji}, {" ", Kind::plain}, {"1", Kind::digit}, {"2", Kind::digit}}},
      {"12", false, {{"12", Kind::plain}}},
      // A heart is text unless it asks for emoji; U+FE0E keeps an emoji as text.
      {"❤ ❤️", false, {{"❤ ", Kind::plain}, {"❤", Kind::emoji}}},
      {"😀\uFE0E", false, {{"😀\uFE0E", Kind::plain}}},
      // Right-to-left text is left whole for Qt to order.
      {"שלום 😀", false, {{"שלום 😀", Kind::plain}}},
      {"", false, {}},
  };
  for (const auto& [text, monospaced, runs] : cases) {
    EXPECT_EQ(textRuns(QString::fromUtf8(text), monospaced), runs) << text;
  }
}

TEST(WidgetFonts, CjkFaceFollowsTheText) {
  EXPECT_EQ(cjkFamily(QString::fromUtf8("写真を書き出し")), "Noto Sans CJK JP");
  EXPECT_EQ(cjkFamily(QString::fromUtf8("正在导出")), "Noto Sans CJK SC");
  EXPECT_EQ(cjkFamily(QString::fromUtf8("사진 내보내기")), "Noto Sans CJK KR");
  EXPECT_EQ(cjkFamily(QString::fromUtf8("Exporting")), std::nullopt);
}

// The glyphs Qt picks for a run in the font the renderer draws it with: family and glyph index
// (0 is the missing glyph, drawn as a box).
std::vector<std::pair<QString, quint32>> glyphs(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  std::vector<std::pair<QString, quint32>> result;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    for (const quint32 glyph : run.glyphIndexes()) {
      result.emplace_back(run.rawFont().familyName(), glyph);
    }
  }
  return result;
}

TEST(WidgetFonts, EveryScriptOfTheTitlesHasGlyphs) {
  const Font style = Font::system(14, FontWeight::semibold);
  const struct {
    const char* title;
    const char* family;  // a face some glyph must come from
  } titles[] = {
      {"正在导出 240 张照片", "Noto Sans CJK SC"},
      {"写真を書き出しています", "Noto Sans CJK JP"},
      {"२४० तस्वीरें निर्यात हो रही हैं", "Noto Sans Devanagari"},
      {"Exporting 📷 ✨🚀👍🏽🇯🇵 👩‍💻 1️⃣", colorEmojiFamily},
  };
  for (const auto& [title, family] : titles) {
    const QString text = QString::fromUtf8(title);
    bool fromFamily = false;
    for (const TextRun& run : textRuns(text, false)) {
      const QFont font = run.kind == Kind::emoji ? emojiFont(style) : textFont(style, text);
      const auto found = glyphs(run.text, font);
      ASSERT_FALSE(found.empty()) << title;
      for (const auto& [face, glyph] : found) {
        EXPECT_NE(glyph, 0u) << title << ": a box in " << face.toStdString()
                             << " (are the Noto fonts installed?)";
        fromFamily = fromFamily || face == QLatin1String(family);
        if (run.kind == Kind::emoji) {
          EXPECT_EQ(face, colorEmojiFamily) << title;
        }
      }
    }
    EXPECT_TRUE(fromFamily) << title << " drew nothing from " << family;
  }
  // The check sees a box where there is one: an unassigned code point has no glyph anywhere.
  const auto unassigned = glyphs(QString(QChar(0x0378)), textFont(style, QString(QChar(0x0378))));
  ASSERT_EQ(unassigned.size(), 1u);
  EXPECT_EQ(unassigned.front().second, 0u);
}

TEST(WidgetFonts, EmojiAreDrawnInColourWhateverTheForeground) {
  const StringTable strings;
  const Renderer renderer(strings);
  const auto draw = [&](const char* text) {
    const View view = verbatimText(text).font(Font::system(20)).foregroundStyle(Color::white());
    const QSizeF size = renderer.sizeThatFits(view, unboundedWidth);
    QImage image = Renderer::canvas(size, 2);
    QPainter painter(&image);
    renderer.draw(painter, view, QRectF(QPointF(0, 0), size));
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
  };
  const auto colourful = [](const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor pixel = image.pixelColor(x, y);
        count += pixel.alpha() > 200 && std::abs(pixel.red() - pixel.blue()) > 60 ? 1 : 0;
      }
    }
    return count;
  };
  // The smiley is also in DejaVu Sans, which fontconfig would pick first and draw in one colour.
  EXPECT_GT(colourful(draw("😀")), 20);
  EXPECT_GT(colourful(draw("🚀")), 20);
  EXPECT_EQ(colourful(draw("Rocket")), 0);
}

}  // namespace
}  // namespace tavrin::widgets
