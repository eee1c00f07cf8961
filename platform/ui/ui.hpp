// User-interface backends standing in for the desktop toolkit: alerts (and later the save and
// profile panels). The backend is chosen once at start-up: gui (Qt Widgets) when a display is
// available, terminal otherwise, scripted in tests.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::string_view name() const = 0;
  // Whether a graphical application object exists that can be brought to the front.
  virtual bool hasApplication() const = 0;
  virtual void activateApplication() = 0;
  // Shows the alert modally on the main thread and returns the pressed button's response.
  virtual int runAlert(const Alert& alert) = 0;
  virtual void beep() = 0;
};

// The backend of this process; the terminal backend until one is installed.
std::shared_ptr<Backend> backend();
void setBackend(std::shared_ptr<Backend> backend);

// True when a Qt platform with a display can be used: $DISPLAY, $WAYLAND_DISPLAY or
// $QT_QPA_PLATFORM is set.
bool displayAvailable();

// Qt Widgets; needs a QApplication on the main thread.
std::shared_ptr<Backend> makeGuiBackend();
// Prints alerts on stderr; there is no application object.
std::shared_ptr<Backend> makeTerminalBackend();

// Records every alert and beep and answers with the first button (for tests).
class ScriptedBackend : public Backend {
 public:
  explicit ScriptedBackend(bool hasApplication = true) : hasApplication_(hasApplication) {}
  std::string_view name() const override { return "scripted"; }
  bool hasApplication() const override { return hasApplication_; }
  void activateApplication() override { ++activations; }
  int runAlert(const Alert& alert) override;
  void beep() override { ++beeps; }

  std::vector<Alert> alerts;
  // Whether each alert ran on the main thread.
  std::vector<bool> alertsOnMainThread;
  int activations = 0;
  int beeps = 0;

 private:
  bool hasApplication_;
};

}  // namespace tavrin::ui
