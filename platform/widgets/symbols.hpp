// Symbol images by name (the desktop platform's system symbols), drawn from the freedesktop
// icon theme: a fixed table gives most symbol names that the widget uses an icon name of the
// theme's symbolic set; the others, and any the installed theme lacks, are drawn here.
#pragma once

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <string>
#include <string_view>

namespace tavrin::widgets {

// The icon-theme name for a symbol name; empty when the table has none.
std::string_view themeIconName(std::string_view symbol);

// Makes sure a theme is chosen: the platform's, else "Adwaita".
void ensureIconTheme();

enum class SymbolSource { theme, drawn };

// Draws the symbol filling `box` (a square, in the painter's coordinates) in one colour: the
// theme icon's shape recoloured, or the drawn stand-in. Says which one was used.
SymbolSource drawSymbol(QPainter& painter, std::string_view symbol, const QRectF& box,
                        const QColor& color);

}  // namespace tavrin::widgets
