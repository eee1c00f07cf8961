// User-interface backends standing in for the desktop toolkit: alerts (and later the save and
// profile panels). The backend is chosen once at start-up: gui (Qt Widgets) when a display is
// available, terminal otherwise, scripted in tests.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/controls.hpp"

namespace tavrin::ui {

enum class AlertStyle { warning = 0, informational = 1, critical = 2 };

struct Alert {
  AlertStyle style = AlertStyle::warning;
  std::string messageText;
  std::string informativeText;
  std::vector<std::string> buttons;
  friend bool operator==(const Alert&, const Alert&) = default;
};

// The response of the first button; later buttons count up from it.
inline constexpr int alertFirstButtonReturn = 1000;

// A panel asking where to save a file.
struct SavePanel {
  std::string title;
  std::string message;
  std::string nameFieldStringValue;
  std::filesystem::path directory;
  // The one allowed type (identifier and file name extension); none allows any file.
  struct ContentType {
    std::string identifier;
    std::string extension;
    friend bool operator==(const ContentType&, const ContentType&) = default;
  };
  std::optional<ContentType> allowedContentType;
  bool canCreateDirectories = false;
  friend bool operator==(const SavePanel&, const SavePanel&) = default;
};

inline constexpr int modalResponseCancel = 0;
inline constexpr int modalResponseOK = 1;

struct SavePanelResult {
  int response = modalResponseCancel;
  // The chosen file, when the panel gives one.
  std::optional<std::filesystem::path> url;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::string_view name() const = 0;
  // Whether a graphical application object exists that can be brought to the front.
  virtual bool hasApplication() const = 0;
  virtual void activateApplication() = 0;
  // Shows the alert modally on the main thread and returns the pressed button's response.
  virtual int runAlert(const Alert& alert) = 0;
  // Runs the save panel modally on the main thread.
  virtual SavePanelResult runSavePanel(const SavePanel& panel) = 0;
  // Shows a panel's controls and lets the user work them; main thread only. The gui shows a
  // window and returns at once; the terminal asks on the terminal until a button with a key
  // equivalent has been pressed. False when the panel cannot be shown at all.
  virtual bool presentPanel(const PanelContent& content, const std::string& title) = 0;
  // Closes the panels shown by presentPanel.
  virtual void closePanels() {}
  virtual void beep() = 0;
};

// The backend of this process; the terminal backend until one is installed.
std::shared_ptr<Backend> backend();
void setBackend(std::shared_ptr<Backend> backend);

// True when a Qt platform with a display can be used: $DISPLAY, $WAYLAND_DISPLAY or
// $QT_QPA_PLATFORM is set.
bool displayAvailable();

// Qt Widgets; needs a QApplication on the main thread. In the tavrin_ui_gui library and the gui
// module, not in tavrin_ui.
std::shared_ptr<Backend> makeGuiBackend();
// Prints alerts on stderr; asks for save locations on /dev/tty, or answers cancel when there
// is no terminal, so that nothing waits for a person who is not there. There is no application
// object. `terminal` overrides /dev/tty (for tests).
std::shared_ptr<Backend> makeTerminalBackend(std::filesystem::path terminal = "/dev/tty");

// Records every alert, panel and beep; answers alerts with the first button and save panels with
// the `savePanelAnswers` in turn, then with `savePanelAnswer` (for tests).
class ScriptedBackend : public Backend {
 public:
  explicit ScriptedBackend(bool hasApplication = true) : hasApplication_(hasApplication) {}
  std::string_view name() const override { return "scripted"; }
  bool hasApplication() const override { return hasApplication_; }
  void activateApplication() override { ++activations; }
  int runAlert(const Alert& alert) override;
  SavePanelResult runSavePanel(const SavePanel& panel) override;
  bool presentPanel(const PanelContent& content, const std::string& title) override;
  void beep() override { ++beeps; }

  // Whether presentPanel succeeds, and what it was given.
  bool canPresentPanels = true;
  std::vector<PanelContent> panels;
  std::vector<std::string> panelTitles;
  SavePanelResult savePanelAnswer;
  std::vector<SavePanelResult> savePanelAnswers;
  std::vector<SavePanel> savePanels;
  std::vector<bool> savePanelsOnMainThread;
  std::vector<Alert> alerts;
  // Whether each alert ran on the main thread.
  std::vector<bool> alertsOnMainThread;
  int activations = 0;
  int beeps = 0;

 private:
  bool hasApplication_;
};

}  // namespace tavrin::ui
