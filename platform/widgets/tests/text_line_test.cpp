// One-line texts are cut to what can be seen before they are shaped: a title of any length
// keeps a short start, and draws exactly as that start does.
#include "platform/widgets/text_line.hpp"

#include <gtest/gtest.h>

#include <QPainter>

#include "platform/widgets/renderer.hpp"

namespace tavrin::widgets {
namespace {

QString repeated(const QString& piece, int times) {
  QString text;
  for (int index = 0; index < times; ++index) text += piece;
  return text;
}

const Font titleFont = Font::system(14, FontWeight::semibold);

TEST(WidgetShownLine, KeepsAShortStartOfAnyLine) {
  const QString emoji = repeated(QStringLiteral("😀"), 100000);
  const QString words = repeated(QStringLiteral("Exporting photos "), 20000);
  // One cluster of a hundred thousand marks, then text that is still seen.
  const QString marks =
      QStringLiteral("e") + repeated(QString(QChar(0x0301)), 100000) + QStringLiteral(" tail");
  const struct {
    const char* name;
    QString line;
    double width;
    bool cut;
    QString startsWith;
    QString endsWith;
  } cases[] = {
      {"short title", QStringLiteral("Exporting 240 photos"), 300, false,
       QStringLiteral("Exporting 240 photos"), QStringLiteral("photos")},
      {"empty", QString(), 300, false, QString(), QString()},
      {"emoji in a banner", emoji, 300, true, QStringLiteral("😀😀😀"), QStringLiteral("😀")},
      {"emoji unbounded", emoji, unboundedWidth, true, QStringLiteral("😀😀😀"), QStringLiteral("😀")},
      {"words", words, 300, true, QStringLiteral("Exporting photos Exporting"), QString()},
      {"stacked marks", marks, 300, false, QStringLiteral("e\u0301\u0301"),
       QStringLiteral(" tail")},
  };
  for (const auto& test : cases) {
    const ShownLine shown = shownLine(test.line, titleFont, false, test.width);
    EXPECT_EQ(shown.cut, test.cut) << test.name;
    EXPECT_TRUE(shown.text.startsWith(test.startsWith)) << test.name;
    EXPECT_TRUE(shown.text.endsWith(test.endsWith)) << test.name;
    EXPECT_LE(shown.text.size(), 2048) << test.name;
    if (test.cut) {
      // What is kept is wider than the width offered, so the cut is never seen.
      const TextFaces faces(titleFont, shown.text, false);
      EXPECT_GT(faces.width(shown.text), std::min(test.width, longestLine)) << test.name;
    }
  }
}

QImage drawTitle(const QString& title, double width) {
  const StringTable strings;
  const Renderer renderer(strings);
  const View view = verbatimText(title.toStdString()).font(titleFont).lineLimit(1);
  const QSizeF size(width, 24);
  QImage image = Renderer::canvas(size, 2);
  QPainter painter(&image);
  renderer.draw(painter, view, QRectF(QPointF(0, 0), size));
  painter.end();
  return image;
}

// A huge title draws exactly as its first few dozen clusters do, ellipsis included.
TEST(WidgetShownLine, HugeTitleDrawsAsItsStart) {
  const struct {
    const char* name;
    QString piece;
  } cases[] = {{"emoji", QStringLiteral("😀")},
               {"words", QStringLiteral("Exporting ")},
               {"mixed", QStringLiteral("Sync 🇯🇵 日本 ")}};
  for (const auto& test : cases) {
    const QImage huge = drawTitle(repeated(test.piece, 100000), 220);
    const QImage start = drawTitle(repeated(test.piece, 40), 220);
    EXPECT_TRUE(huge == start) << test.name;
    EXPECT_FALSE(huge == drawTitle(repeated(test.piece, 1), 220)) << test.name;
  }
}

}  // namespace
}  // namespace tavrin::widgets
