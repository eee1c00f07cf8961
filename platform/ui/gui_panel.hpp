// Builds the Qt window of a panel from its controls (gui backend only).
#pragma once

#include <string>

#include "platform/ui/controls.hpp"

class QWidget;

namespace tavrin::ui {

// A new top-level window presenting `content`; the caller owns it.
QWidget* makePanelWindow(const PanelContent& content, const std::string& title);

}  // namespace tavrin::ui
