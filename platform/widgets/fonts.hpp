// The fonts that draw the widget's texts (the desktop platform's system font): the default
// fontconfig face and fontconfig's fallback through the installed Noto faces for the scripts
// it lacks, the CJK face chosen by the text, and emoji drawn by the colour emoji face.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "platform/widgets/view.hpp"

namespace tavrin::widgets {

inline constexpr const char* colorEmojiFamily = "Noto Color Emoji";

// The CJK face whose glyph forms suit the text: Japanese when it holds kana, Korean when it
// holds Hangul, else Simplified Chinese when it holds Han; none for other texts.
std::optional<QString> cjkFamily(const QString& text);

// The font of a text style for `text`: the CJK face first when the text wants one (and holds
// no Indic script), then the style's face. Every character that these lack falls back through
// fontconfig, which picks the installed face that covers it (Noto Sans Devanagari for Hindi, …).
QFont textFont(const Font& font, const QString& text);
// The font for emoji runs: the colour emoji face first, then the style's face.
QFont emojiFont(const Font& font);

// A stretch of a text drawn in one way: with the text font, with the emoji font, or (under
// monospaced digits) one ASCII digit in a cell of the widest digit's advance.
struct TextRun {
  enum class Kind { plain, emoji, digit };
  QString text;
  Kind kind;
  friend bool operator==(const TextRun&, const TextRun&) = default;
};

// Splits a text into runs at grapheme-cluster boundaries. A cluster is emoji when it asks for
// emoji presentation (U+FE0F or a keycap) or starts with a character shown as emoji by default
// (faces, flags, skin tones, …); U+FE0E keeps it text. Emoji runs leave out U+FE0F, whose work
// is done once the run is drawn in the emoji face. Runs are drawn left to right, so a text with
// right-to-left letters stays one plain run (its emoji in whatever face fontconfig finds),
// except under monospaced digits, where digits keep their cells.
std::vector<TextRun> textRuns(const QString& text, bool monospacedDigits);

}  // namespace tavrin::widgets
