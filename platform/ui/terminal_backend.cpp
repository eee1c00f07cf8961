// Terminal backend: no window system. Alerts go to stderr, where the person who started the
// bundle from a shell reads them; the save panel asks on the controlling terminal.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/log/printable.hpp"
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

void writeText(int fd, const std::string& text) { (void)log::writeAll(fd, text); }

// One line of text that came from elsewhere (a file or profile name), escaped, and a newline.
void writeLine(int fd, std::string_view text) { writeText(fd, log::printable(text) + "\n"); }

// The controlling terminal, closed when the dialogue ends.
class Terminal {
 public:
  explicit Terminal(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
  ~Terminal() {
    if (fd_ >= 0) ::close(fd_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Shows `prompt` and reads the answer; nullopt at end of input.
  std::optional<std::string> ask(const std::string& prompt) const {
    writeText(fd_, prompt);
    return readLine(fd_);
  }

 private:
  int fd_;
};

std::optional<std::filesystem::path> homeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr &&
                                                     entry->pw_dir[0] == '/') {
    return entry->pw_dir;
  }
  return std::nullopt;
}

// "~" and "~/x" become the home folder, "~user/x" that user's; anything else is unchanged.
std::string expandTilde(const std::string& answer) {
  if (answer.empty() || answer.front() != '~') return answer;
  const std::size_t slash = answer.find('/');
  const std::string user = answer.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  std::optional<std::filesystem::path> home;
  if (user.empty()) {
    home = homeFolder();
  } else if (const passwd* entry = ::getpwnam(user.c_str()); entry != nullptr && entry->pw_dir != nullptr) {
    home = entry->pw_dir;
  }
  if (!home) return answer;
  return home->string() + (slash == std::string::npos ? "" : answer.substr(slash));
}

bool isFolder(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool isWritableFolder(const std::filesystem::path& folder) {
  return !folder.empty() && isFolder(folder) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

// The chosen path with the panel's type applied: its extension added unless the name has it.
std::filesystem::path withAllowedExtension(std::filesystem::path path, const SavePanel& panel) {
  if (!panel.allowedContentType || panel.allowedContentType->extension.empty()) return path;
  const std::string& extension = panel.allowedContentType->extension;
  const std::string current = path.extension().string();
  if (!current.empty() && equalIgnoringCase(std::string_view(current).substr(1), extension)) return path;
  path += "." + extension;
  return path;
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
  // The title, then the message line by line, each escaped so that no text in it can move the
  // cursor or start a line of its own.
  int runAlert(const Alert& alert) override {
    log::printLine(alert.messageText);
    std::string_view rest = alert.informativeText;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      log::printLine(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return alertFirstButtonReturn;
  }

  // Shows the title and message and asks for a file. The proposal (an empty answer) is the
  // panel's name in its folder, or in the home folder when the panel's folder cannot be written;
  // a relative answer is taken in that folder, "~" is expanded and the allowed type's extension
  // added when missing. An existing file is replaced only when the user says so. "q" or end of
  // input cancels.
  SavePanelResult runSavePanel(const SavePanel& panel) override {
    const Terminal terminal(terminal_);
    if (!terminal.isOpen()) return {};
    std::optional<std::filesystem::path> folder;
    if (isWritableFolder(panel.directory)) {
      folder = panel.directory;
    } else if (const auto home = homeFolder(); home && isWritableFolder(*home)) {
      folder = home;
    }
    const std::optional<std::filesystem::path> proposal =
        folder ? std::optional(withAllowedExtension(*folder / panel.nameFieldStringValue, panel)) : std::nullopt;
    writeLine(terminal.fd(), panel.title);
    writeLine(terminal.fd(), panel.message);
    if (folder != panel.directory) {
      writeLine(terminal.fd(), "The folder " + panel.directory.string() + " cannot be written.");
    }
    const std::string prompt = proposal ? "Save as [" + log::printable(proposal->string()) + "] (q cancels): "
                                        : "Save as (a full path; q cancels): ";
    while (true) {
      const std::optional<std::string> answer = terminal.ask(prompt);
      if (!answer || *answer == "q") return {};
      std::filesystem::path chosen;
      if (answer->empty()) {
        if (!proposal) continue;
        chosen = *proposal;
      } else {
        chosen = expandTilde(*answer);
        if (chosen.is_relative()) {
          if (!folder) {
            writeLine(terminal.fd(), "Please type a full path.");
            continue;
          }
          chosen = *folder / chosen;
        }
        chosen = chosen.lexically_normal();
        if (!chosen.has_filename() || isFolder(chosen) || isFolder(withAllowedExtension(chosen, panel))) {
          writeLine(terminal.fd(), chosen.string() + " is a folder; please add a file name.");
          continue;
        }
        chosen = withAllowedExtension(chosen, panel);
      }
      struct stat status {};
      if (::lstat(chosen.c_str(), &status) == 0) {
        const std::optional<std::string> replace =
            terminal.ask("\"" + log::printable(chosen.filename().string()) + "\" already exists. Replace it? [y/N] ");
        if (!replace) return {};
        if (*replace != "y" && *replace != "Y" && *replace != "yes") continue;
      }
      return {modalResponseOK, chosen};
    }
  }

  // The panel as a dialogue: its labels, the pop-up's items numbered with the selection marked;
  // a number selects, an empty line presses the button answering Return, "q" or Escape the one
  // answering Escape.
  bool presentPanel(const PanelContent& content, const std::string& title) override {
    const Terminal terminal(terminal_);
    if (!terminal.isOpen()) return false;
    const int fd = terminal.fd();
    Parts parts;
    collect(content.view, parts);
    writeLine(fd, title);
    for (const auto& label : parts.labels) writeLine(fd, label->stringValue());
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
          writeLine(fd, (selected ? " * " : "   ") + std::to_string(number) + ". " + item.title);
        }
      }
      const std::optional<std::string> answer = terminal.ask("Number to choose, Return to convert, q to cancel: ");
      Button* pressed = nullptr;
      if (!answer || *answer == "q" || *answer == keyEscape) {
        pressed = parts.buttonFor(keyEscape);
      } else if (answer->empty()) {
        pressed = parts.buttonFor(keyReturn);
      } else if (parts.popup && selectByNumber(*parts.popup, *answer)) {
        continue;
      } else {
        writeLine(fd, "Not a choice: " + *answer);
        continue;
      }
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
