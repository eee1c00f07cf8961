// The gui module's entry: a bundle loads this library only when it is to show windows, so that a
// run without a display never loads Qt's GUI libraries. The module resolves the rest of the ui
// layer against the executable that loads it.
#include <QApplication>

#include "platform/ui/ui.hpp"

extern "C" __attribute__((visibility("default"))) QCoreApplication* tavrinStartGui(int* argc, char** argv) {
  auto* application = new QApplication(*argc, argv);
  // Alerts and panels close without ending the process; the request decides when to quit.
  application->setQuitOnLastWindowClosed(false);
  tavrin::ui::setBackend(tavrin::ui::makeGuiBackend());
  return application;
}
