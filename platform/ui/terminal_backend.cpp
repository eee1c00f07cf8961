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

// The controls of a panel that the dialogue works with.
struct Parts {
  std::vector<std::shared_ptr<TextField>> labels;
  std::shared_ptr<PopUpButton> popup;
  std::vector<std::shared_ptr<Button>> buttons;
  Button* buttonFor(const std::string& key) const {
    for (const auto& button : buttons) {
      if (button->keyEquivalent() == key) return button.get();
    }
    return nullptr;
  }
};

void collect(const std::shared_ptr<View>& view, Parts& parts) {
  if (auto label = std::dynamic_pointer_cast<TextField>(view)) parts.labels.push_back(label);
  if (auto popup = std::dynamic_pointer_cast<PopUpButton>(view)) parts.popup = popup;
  if (auto button = std::dynamic_pointer_cast<Button>(view)) parts.buttons.push_back(button);
  for (const auto& subview : view->subviews()) collect(subview, parts);
}

// Selects the n-th selectable item (counting from 1); false when there is none such.
bool selectByNumber(PopUpButton& popup, const std::string& answer) {
  std::size_t wanted = 0;
  for (char c : answer) {
    if (c < '0' || c > '9') return false;
    wanted = wanted * 10 + static_cast<std::size_t>(c - '0');
    if (wanted > popup.items().size()) return false;
  }
  std::size_t number = 0;
  for (std::size_t i = 0; i < popup.items().size(); ++i) {
    if (popup.items()[i].isSeparator) continue;
    if (++number == wanted) {
      popup.selectItemAtIndex(i);
      return true;
    }
  }
  return false;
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

  // The panel as a dialogue: its labels, the pop-up's items numbered with the selection marked;
  // a number selects, an empty line presses the button answering Return, "q" or Escape the one
  // answering Escape.
  bool presentPanel(const PanelContent& content, const std::string& title) override {
    const int fd = ::open(terminal_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    Parts parts;
    collect(content.view, parts);
    writeText(fd, title + "\n");
    for (const auto& label : parts.labels) writeText(fd, label->stringValue() + "\n");
    while (true) {
      if (parts.popup) {
        std::size_t number = 0;
        for (const MenuItem& item : parts.popup->items()) {
          if (item.isSeparator) {
            writeText(fd, "   ----\n");
            continue;
          }
          ++number;
          const bool selected = parts.popup->selectedItem() == &item;
          writeText(fd, (selected ? " * " : "   ") + std::to_string(number) + ". " + item.title + "\n");
        }
      }
      writeText(fd, "Number to choose, Return to convert, q to cancel: ");
      const std::optional<std::string> answer = readLine(fd);
      Button* pressed = nullptr;
      if (!answer || *answer == "q" || *answer == keyEscape) {
        pressed = parts.buttonFor(keyEscape);
      } else if (answer->empty()) {
        pressed = parts.buttonFor(keyReturn);
      } else if (parts.popup && selectByNumber(*parts.popup, *answer)) {
        continue;
      } else {
        writeText(fd, "Not a choice: " + *answer + "\n");
        continue;
      }
      ::close(fd);
      if (pressed != nullptr) pressed->performClick();
      return true;
    }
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
