/*
 * Holds the process-wide backend that UI calls go through, starting as the terminal backend and
 * replaceable at any time, and a scripted backend for tests that records each alert, save panel
 * and panel instead of showing it.
 */
#include <atomic>
#include <cstdlib>

#include "platform/dispatch/dispatch.hpp"
#include "platform/ui/ui.hpp"

namespace tavrin::ui {
namespace {

std::shared_ptr<Backend>& slot() {
  static std::shared_ptr<Backend> current = makeTerminalBackend();
  return current;
}

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

// Loads and stores go through the atomic shared_ptr functions, so a thread reading the backend
// while another replaces it never sees a torn pointer.
std::shared_ptr<Backend> backend() { return std::atomic_load(&slot()); }

void setBackend(std::shared_ptr<Backend> newBackend) { std::atomic_store(&slot(), std::move(newBackend)); }

bool displayAvailable() {
  return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

int ScriptedBackend::runAlert(const Alert& alert) {
  alerts.push_back(alert);
  alertsOnMainThread.push_back(dispatch::isMainThread());
  return alertFirstButtonReturn;
}

SavePanelResult ScriptedBackend::runSavePanel(const SavePanel& panel) {
  savePanels.push_back(panel);
  savePanelsOnMainThread.push_back(dispatch::isMainThread());
  // Queued answers are used first, in order; once they run out, every further save panel gets
  // savePanelAnswer.
  if (savePanelAnswers.empty()) return savePanelAnswer;
  SavePanelResult answer = savePanelAnswers.front();
  savePanelAnswers.erase(savePanelAnswers.begin());
  return answer;
}

bool ScriptedBackend::presentPanel(const PanelContent& content, const std::string& title) {
  if (!canPresentPanels) return false;
  panels.push_back(content);
  panelTitles.push_back(title);
  return true;
}

}  // namespace tavrin::ui
