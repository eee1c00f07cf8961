#include "platform/widgets/text_line.hpp"

#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>
#include <vector>

namespace tavrin::widgets {
namespace {

// With monospaced digits every digit takes the advance of the widest one, centred in it.
double widestDigit(const QFontMetricsF& metrics) {
  double widest = 0;
  for (char digit = '0'; digit <= '9'; ++digit) {
    widest = std::max(widest, metrics.horizontalAdvance(QLatin1Char(digit)));
  }
  return widest;
}

// Widths compare with a little slack for rounding in the font engine.
bool fits(double width, double available) {
  return width <= available + 0.01;
}

// The grapheme clusters of a text from its start, found a window at a time, so that a long text
// is analysed only as far as it is read.
class ClusterReader {
 public:
  explicit ClusterReader(const QString& text) : text_(text) {}

  // The end of the next cluster; 0 past the last.
  qsizetype next() {
    while (read_ == ends_.size()) {
      if (start_ == text_.size()) return 0;
      fill();
    }
    return ends_[read_++];
  }

 private:
  // Finds the clusters of the next window. Its last cluster may go on past the window, so it
  // waits for the next one, which starts where it starts; a window without one whole cluster
  // doubles.
  void fill() {
    const qsizetype length = std::min(window_, text_.size() - start_);
    const bool reachesTheEnd = start_ + length == text_.size();
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, text_.constData() + start_,
                                   length);
    ends_.clear();
    read_ = 0;
    for (qsizetype end = boundaries.toNextBoundary(); end > 0; end = boundaries.toNextBoundary()) {
      if (end == length && !reachesTheEnd) break;
      ends_.push_back(start_ + end);
    }
    if (ends_.empty()) {
      window_ *= 2;
    } else {
      start_ = ends_.back();
    }
  }

  const QString& text_;
  qsizetype start_ = 0;  // where the next window starts: a cluster boundary
  qsizetype window_ = 1024;
  std::vector<qsizetype> ends_;
  std::size_t read_ = 0;
};

// The ends of the grapheme clusters of a text, in order.
std::vector<qsizetype> clusterEnds(const QString& text) {
  std::vector<qsizetype> ends;
  ClusterReader clusters(text);
  for (qsizetype end = clusters.next(); end > 0; end = clusters.next()) ends.push_back(end);
  return ends;
}

}  // namespace

TextFaces::TextFaces(const Font& font, const QString& line, bool monospaced)
    : text(textFont(font, line)),
      emoji(emojiFont(font)),
      textMetrics(text),
      emojiMetrics(emoji),
      monospacedDigits(monospaced),
      digit(widestDigit(textMetrics)) {}

double TextFaces::advance(const TextRun& run) const {
  switch (run.kind) {
    case TextRun::Kind::digit:
      return digit;
    case TextRun::Kind::emoji:
      return emojiMetrics.horizontalAdvance(run.text);
    case TextRun::Kind::plain:
      break;
  }
  return textMetrics.horizontalAdvance(run.text);
}

double TextFaces::width(const QString& line) const {
  double total = 0;
  for (const TextRun& run : textRuns(line, monospacedDigits)) total += advance(run);
  return total;
}

QString firstLine(const QString& text) {
  static const QRegularExpression lineBreak(
      QStringLiteral("\\r\\n|[\\n\\r\\x{2028}\\x{2029}\\x{85}\\v\\f]"));
  const QRegularExpressionMatch match = lineBreak.match(text);
  if (!match.hasMatch()) return text;
  return text.left(match.capturedStart()) + QChar(0x2026);
}

ShownLine shownLine(const QString& line, const Font& font, bool monospacedDigits, double width) {
  const double available = std::min(width, longestLine);
  ShownLine shown;
  ClusterReader clusters(line);
  qsizetype start = 0;
  // The kept clusters are measured together (as they are shaped) each time their count
  // doubles, so the measuring costs about twice the shaping of what is kept.
  std::size_t taken = 0;
  std::size_t nextMeasure = 8;
  for (qsizetype end = clusters.next(); end > 0; end = clusters.next()) {
    qsizetype length = std::min(end - start, longestCluster);
    if (length < end - start && line.at(start + length - 1).isHighSurrogate()) --length;
    shown.text += QStringView(line).mid(start, length);
    start = end;
    ++taken;
    if (taken == nextMeasure) {
      nextMeasure *= 2;
      if (!fits(TextFaces(font, shown.text, monospacedDigits).width(shown.text), available)) {
        shown.cut = start < line.size();
        break;
      }
    }
    if (taken == mostClusters) {
      shown.cut = start < line.size();
      break;
    }
  }
  return shown;
}

QString fitted(const ShownLine& line, const TextFaces& faces, double width) {
  if (!line.cut && fits(faces.width(line.text), width)) return line.text;
  const QString ellipsis(QChar(0x2026));
  const auto candidate = [&](qsizetype end) {
    QString kept = line.text.left(end);
    while (!kept.isEmpty() && kept.back().isSpace()) kept.chop(1);
    return kept + ellipsis;
  };
  // The longest start that fits with the ellipsis, found by halving: a longer start is never
  // narrower.
  const std::vector<qsizetype> ends = clusterEnds(line.text);
  std::size_t low = 0;  // starts of `low` clusters fit
  std::size_t high = ends.size();
  while (low < high) {
    const std::size_t middle = (low + high + 1) / 2;
    if (fits(faces.width(candidate(ends[middle - 1])), width)) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  if (low > 0) return candidate(ends[low - 1]);
  return fits(faces.width(ellipsis), width) ? ellipsis : QString();
}

}  // namespace tavrin::widgets
