// One-line texts: the faces that draw a line, its width, and the cuts that keep its drawing to
// what can be seen. A line is cut to what fits before it is shaped, so a text of any length
// costs no more than the part of it that is shown.
#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QString>
#include <cstddef>

#include "platform/widgets/fonts.hpp"
#include "platform/widgets/view.hpp"

namespace tavrin::widgets {

// Past this width in points (wider than any surface, the widest being 360) a one-line text is
// not measured.
inline constexpr double longestLine = 640;
// Grapheme clusters kept of one line at most: more than any surface shows, even when clusters
// that draw nothing (zero-width spaces) come first.
inline constexpr std::size_t mostClusters = 512;
// Characters (UTF-16 units) kept of one grapheme cluster; marks stacked past them draw nothing
// that can be read.
inline constexpr qsizetype longestCluster = 32;

// The fonts of one line, and the widest digit's advance for monospaced digits.
struct TextFaces {
  TextFaces(const Font& font, const QString& line, bool monospaced);

  QFont text;
  QFont emoji;
  QFontMetricsF textMetrics;
  QFontMetricsF emojiMetrics;
  bool monospacedDigits;
  double digit;

  double advance(const TextRun& run) const;
  double width(const QString& line) const;
};

// The characters a text view shows on its one line: up to the first line break, and an ellipsis
// when more lines follow.
QString firstLine(const QString& text);

// The part of a line that can be seen within `width` points (at most longestLine): whole
// grapheme clusters, each of at most longestCluster characters, from the start until they are
// wider than that or mostClusters have been taken. `cut` says that clusters after them were
// left out.
struct ShownLine {
  QString text;
  bool cut = false;
};
ShownLine shownLine(const QString& line, const Font& font, bool monospacedDigits, double width);

// The shown line as drawn in `width` points: whole when it fits and nothing was cut, else the
// longest start of it, cut at a grapheme boundary, that fits with an ellipsis after it.
QString fitted(const ShownLine& line, const TextFaces& faces, double width);

}  // namespace tavrin::widgets
