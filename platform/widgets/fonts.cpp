#include "platform/widgets/fonts.hpp"

#include <unicode/uchar.h>

#include <QFontDatabase>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>
#include <optional>

namespace tavrin::widgets {
namespace {

// Families with a rounded design, used when one is installed; otherwise the default face.
QString roundedFamily() {
  static const QString family = [] {
    const QStringList installed = QFontDatabase::families();
    for (const char* candidate :
         {"Nunito", "Varela Round", "M PLUS Rounded 1c", "Comfortaa", "Quicksand"}) {
      if (installed.contains(QLatin1String(candidate), Qt::CaseInsensitive)) {
        return QString::fromLatin1(candidate);
      }
    }
    return QString();
  }();
  return family;
}

// The font of a style in its design's face alone.
QFont styledFont(const Font& font) {
  QFont result = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  if (font.design == FontDesign::rounded && !roundedFamily().isEmpty()) {
    result.setFamily(roundedFamily());
  } else if (font.design == FontDesign::monospaced) {
    result = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  } else if (font.design == FontDesign::serif) {
    result.setFamilies({QStringLiteral("serif")});
  }
  result.setPixelSize(std::max(1, static_cast<int>(std::lround(font.size))));
  static constexpr QFont::Weight weights[] = {QFont::ExtraLight, QFont::Thin,      QFont::Light,
                                              QFont::Normal,     QFont::Medium,    QFont::DemiBold,
                                              QFont::Bold,       QFont::ExtraBold, QFont::Black};
  result.setWeight(weights[static_cast<int>(font.weight.value_or(FontWeight::regular))]);
  result.setHintingPreference(QFont::PreferNoHinting);
  result.setStyleStrategy(QFont::PreferAntialias);
  return result;
}

bool holds(const QString& text, bool (*test)(char32_t)) {
  const QList<uint> codePoints = text.toUcs4();
  return std::any_of(codePoints.begin(), codePoints.end(),
                     [test](uint c) { return test(static_cast<char32_t>(c)); });
}

bool isKana(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) ||
         (c >= 0xFF66 && c <= 0xFF9F);
}

bool isHangul(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) ||
         (c >= 0xAC00 && c <= 0xD7AF);
}

// Han ideographs and the CJK punctuation and full-width forms that go with them.
bool isHan(char32_t c) {
  return (c >= 0x2E80 && c <= 0x2FDF) || (c >= 0x3000 && c <= 0x303F) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFF65) ||
         (c >= 0x20000 && c <= 0x3134F);
}

// Scripts that Qt draws only from a face with OpenType tables for them: Syriac to Sinhala
// (Thaana, N'Ko, the Indic scripts), and Khmer.
bool needsShaping(char32_t c) {
  return (c >= 0x0700 && c <= 0x0DFF) || (c >= 0x1780 && c <= 0x17FF);
}

bool isEmojiCluster(const QString& cluster) {
  const QList<uint> codePoints = cluster.toUcs4();
  if (codePoints.isEmpty()) return false;
  if (codePoints.contains(0xFE0E)) return false;
  if (codePoints.contains(0xFE0F) || codePoints.contains(0x20E3)) return true;
  return u_hasBinaryProperty(static_cast<UChar32>(codePoints.front()), UCHAR_EMOJI_PRESENTATION);
}

bool isRightToLeft(char32_t c) {
  const QChar::Direction direction = QChar::direction(c);
  return direction == QChar::DirR || direction == QChar::DirAL || direction == QChar::DirRLE ||
         direction == QChar::DirRLO || direction == QChar::DirRLI;
}

bool isAsciiDigit(const QString& cluster) {
  return cluster.size() == 1 && cluster.front() >= QLatin1Char('0') &&
         cluster.front() <= QLatin1Char('9');
}

}  // namespace

std::optional<QString> cjkFamily(const QString& text) {
  if (holds(text, isKana)) return QStringLiteral("Noto Sans CJK JP");
  if (holds(text, isHangul)) return QStringLiteral("Noto Sans CJK KR");
  if (holds(text, isHan)) return QStringLiteral("Noto Sans CJK SC");
  return std::nullopt;
}

QFont textFont(const Font& font, const QString& text) {
  QFont result = styledFont(font);
  // The CJK face leads, its Latin and digits included, so the text keeps one design; not
  // beside a script that needs shaping, which Qt would first try in the CJK face and warn.
  if (const auto cjk = cjkFamily(text); cjk && !holds(text, needsShaping)) {
    result.setFamilies(QStringList{*cjk} + result.families());
  }
  return result;
}

QFont emojiFont(const Font& font) {
  QFont result = styledFont(font);
  result.setFamilies(QStringList{QString::fromLatin1(colorEmojiFamily)} + result.families());
  return result;
}

std::vector<TextRun> textRuns(const QString& text, bool monospacedDigits) {
  std::vector<TextRun> runs;
  // Runs are drawn left to right; a right-to-left text is left whole for Qt to order.
  if (!monospacedDigits && holds(text, isRightToLeft)) {
    if (!text.isEmpty()) runs.push_back({text, TextRun::Kind::plain});
    return runs;
  }
  QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, text);
  qsizetype start = 0;
  for (qsizetype end = boundaries.toNextBoundary(); end > 0; end = boundaries.toNextBoundary()) {
    QString cluster = text.mid(start, end - start);
    start = end;
    TextRun::Kind kind = TextRun::Kind::plain;
    if (monospacedDigits && isAsciiDigit(cluster)) {
      kind = TextRun::Kind::digit;
    } else if (isEmojiCluster(cluster)) {
      kind = TextRun::Kind::emoji;
      // The selector has chosen the emoji face; left in, Qt would take it from another face and
      // split sequences such as keycaps.
      cluster.remove(QChar(0xFE0F));
    }
    // Neighbouring clusters of one kind are shaped together; digits keep a cell each.
    if (!runs.empty() && runs.back().kind == kind && kind != TextRun::Kind::digit) {
      runs.back().text += cluster;
    } else {
      runs.push_back({cluster, kind});
    }
  }
  return runs;
}

}  // namespace tavrin::widgets
