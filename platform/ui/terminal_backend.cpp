// Terminal backend: no window system. Alerts go to stderr, where the person who started the
// bundle from a shell reads them.
#include <cstdio>
#include <iostream>

#include "platform/ui/ui.hpp"

namespace tavrin::ui {
namespace {

class TerminalBackend : public Backend {
 public:
  std::string_view name() const override { return "terminal"; }
  bool hasApplication() const override { return false; }
  void activateApplication() override {}
  int runAlert(const Alert& alert) override {
    std::cerr << alert.messageText << '\n';
    if (!alert.informativeText.empty()) std::cerr << alert.informativeText << '\n';
    std::cerr.flush();
    return alertFirstButtonReturn;
  }
  void beep() override {
    std::fputc('\a', stderr);
    std::fflush(stderr);
  }
};

}  // namespace

std::shared_ptr<Backend> makeTerminalBackend() { return std::make_shared<TerminalBackend>(); }

}  // namespace tavrin::ui
