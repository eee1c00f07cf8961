// Terminal backend: no window system. Alerts go to stderr, where the person who started the
// bundle from a shell reads them; the save panel asks on the controlling terminal.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "platform/ui/ui.hpp"

namespace tavrin::ui {
namespace {

// Reads one line from the terminal; nullopt at end of input or on an error.
std::optional<std::string> readLine(int fd) {
  std::string line;
  char c = 0;
  while (true) {
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
    if (c == '\n') return line;
    line.push_back(c);
  }
}

void writeText(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t result = ::write(fd, text.data() + written, text.size() - written);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) return;
    written += static_cast<std::size_t>(result);
  }
}

class TerminalBackend : public Backend {
 public:
  explicit TerminalBackend(std::filesystem::path terminal) : terminal_(std::move(terminal)) {}

  std::string_view name() const override { return "terminal"; }
  bool hasApplication() const override { return false; }
  void activateApplication() override {}
  int runAlert(const Alert& alert) override {
    std::cerr << alert.messageText << '\n';
    if (!alert.informativeText.empty()) std::cerr << alert.informativeText << '\n';
    std::cerr.flush();
    return alertFirstButtonReturn;
  }

  // Shows the title and message and proposes the folder and name; an empty answer takes the
  // proposal, "q" or end of input cancels, a relative answer is taken in the proposed folder.
  SavePanelResult runSavePanel(const SavePanel& panel) override {
    const int fd = ::open(terminal_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {};
    const std::filesystem::path proposal = panel.directory / panel.nameFieldStringValue;
    writeText(fd, panel.title + "\n" + panel.message + "\nSave as [" + proposal.string() +
                      "] (q cancels): ");
    const std::optional<std::string> answer = readLine(fd);
    ::close(fd);
    if (!answer || *answer == "q") return {};
    if (answer->empty()) return {modalResponseOK, proposal};
    const std::filesystem::path chosen(*answer);
    return {modalResponseOK, chosen.is_absolute() ? chosen : panel.directory / chosen};
  }

  void beep() override {
    std::fputc('\a', stderr);
    std::fflush(stderr);
  }

 private:
  std::filesystem::path terminal_;
};

}  // namespace

std::shared_ptr<Backend> makeTerminalBackend(std::filesystem::path terminal) {
  return std::make_shared<TerminalBackend>(std::move(terminal));
}

}  // namespace tavrin::ui
