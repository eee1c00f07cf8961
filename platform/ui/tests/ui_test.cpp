/*
 * Tests both backends against what a user would see and do. The Qt tests post a zero-delay timer
 * before calling the backend, so the callback runs inside the modal box's or dialog's own event
 * loop, inspects the active modal widget and closes it; they are skipped when no QApplication
 * exists. The terminal tests capture stderr or drive a pseudo-terminal, typing the whole answer
 * before the backend reads and then reading back everything written and echoed. Several checks
 * make sure control characters taken from names reach the terminal only in escaped form.
 */
#include "platform/ui/ui.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <QFileDialog>
#include <poll.h>

#include "testing/support/environment_scope.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::ui {
namespace {

TEST(GuiBackend, AlertShowsTitleTextAndButtonsAndReportsThePressedOne) {
  if (qobject_cast<QApplication*>(QApplication::instance()) == nullptr) {
    GTEST_SKIP() << "needs a Qt platform (QT_QPA_PLATFORM=offscreen)";
  }
  const auto gui = makeGuiBackend();
  EXPECT_TRUE(gui->hasApplication());
  QString shownText;
  QString shownInformative;
  QMessageBox::Icon shownIcon = QMessageBox::NoIcon;
  QStringList shownButtons;
  // Plays the user: reads the modal box once it is up, then presses its second button.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    shownText = box->text();
    shownInformative = box->informativeText();
    shownIcon = box->icon();
    for (QAbstractButton* button : box->buttons()) shownButtons << button->text();
    // Clicking "Later", the second of the buttons given, is what makes runAlert return
    // alertFirstButtonReturn + 1 below.
    for (QAbstractButton* button : box->buttons()) {
      if (button->text() == "Later") button->click();
    }
  });
  const int response = gui->runAlert(
      {AlertStyle::warning, "Convert to JPG could not convert every image", "a.png: bad.\nb.png: worse.",
       {"OK", "Later"}});
  EXPECT_EQ(response, alertFirstButtonReturn + 1);
  EXPECT_EQ(shownText, "Convert to JPG could not convert every image");
  EXPECT_EQ(shownInformative, "a.png: bad.\nb.png: worse.");
  EXPECT_EQ(shownIcon, QMessageBox::Warning);
  EXPECT_TRUE(shownButtons.contains("OK") && shownButtons.contains("Later"));
}

TEST(TerminalBackend, AlertPrintsTitleAndMessageOnStderr) {
  const auto terminal = makeTerminalBackend();
  EXPECT_FALSE(terminal->hasApplication());
  ::testing::internal::CaptureStderr();
  const int response = terminal->runAlert({AlertStyle::warning, "Title", "line one\nline two", {"OK"}});
  const std::string printed = ::testing::internal::GetCapturedStderr();
  // Each line of the informative text is printed as a line of its own after the title; the style
  // and the buttons leave nothing on stderr.
  EXPECT_EQ(printed, "Title\nline one\nline two\n");
  EXPECT_EQ(response, alertFirstButtonReturn);
}

}  // namespace
}  // namespace tavrin::ui

namespace tavrin::ui {
namespace {

TEST(GuiBackend, SavePanelProposesNameFolderAndTypeAndShowsTheMessage) {
  if (qobject_cast<QApplication*>(QApplication::instance()) == nullptr) {
    GTEST_SKIP() << "needs a Qt platform (QT_QPA_PLATFORM=offscreen)";
  }
  const auto gui = makeGuiBackend();
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  QString title, message, folderShown, filter;
  QStringList selected;
  bool canCreateFolders = false;
  // The same callback serves both runs, so the values checked after the loop are the ones captured
  // during the second, rejected run; the proposal must therefore already be shown before any
  // answer.
  for (bool accept : {true, false}) {
    QTimer::singleShot(0, [&, accept] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      title = dialog->windowTitle();
      auto* label = dialog->findChild<QLabel*>("savePanelMessage");
      message = label != nullptr ? label->text() : QString();
      folderShown = dialog->directory().absolutePath();
      filter = dialog->selectedNameFilter();
      selected = dialog->selectedFiles();
      canCreateFolders = !dialog->testOption(QFileDialog::ReadOnly);
      if (accept) {
        QMetaObject::invokeMethod(dialog, "accept");
      } else {
        dialog->reject();
      }
    });
    const SavePanelResult result = gui->runSavePanel(
        {"Save Converted Image", "Not allowed here.", "scan.png", folder, SavePanel::ContentType{"public.png", "png"}, true});
    if (accept) {
      EXPECT_EQ(result.response, modalResponseOK);
      ASSERT_TRUE(result.url.has_value());
      EXPECT_EQ(result.url->filename(), "scan.png");
    } else {
      EXPECT_EQ(result.response, modalResponseCancel);
    }
  }
  EXPECT_EQ(title, "Save Converted Image");
  EXPECT_EQ(message, "Not allowed here.");
  // The dialog's folder is compared with the canonical path, so a temporary folder reached through
  // a symbolic link still matches.
  EXPECT_EQ(std::filesystem::path(folderShown.toStdString()), std::filesystem::canonical(folder));
  EXPECT_EQ(filter, "PNG (*.png)");
  ASSERT_FALSE(selected.isEmpty());
  EXPECT_TRUE(selected.front().endsWith("scan.png"));
  EXPECT_TRUE(canCreateFolders);
}

// A pseudo-terminal whose far end the test types into.
class PseudoTerminal {
 public:
  // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal;
  // grantpt and unlockpt must succeed before the far end can be opened, and path_ stays empty when
  // any step fails.
  PseudoTerminal() : master_(::posix_openpt(O_RDWR | O_NOCTTY)) {
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
      path_ = ::ptsname(master_);
    }
  }
  ~PseudoTerminal() {
    if (master_ >= 0) ::close(master_);
  }
  const std::filesystem::path& path() const { return path_; }
  // Text written here arrives as input at the far end, where the backend opens path() and reads it
  // one line at a time.
  void type(const std::string& text) const { EXPECT_EQ(::write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size())); }
  // What has been written to the terminal (and echoed) so far.
  std::string shown() const {
    std::string text;
    char buffer[4096];
    // A zero timeout makes poll report only what is already waiting, so shown never blocks once
    // the output has been drained.
    pollfd ready{master_, POLLIN, 0};
    while (::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0) {
      const ssize_t got = ::read(master_, buffer, sizeof buffer);
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }

 private:
  int master_;
  std::filesystem::path path_;
};

TEST(TerminalBackend, SavePanelAnswersLikeTheWindow) {
  tavrin::testing::TemporaryDirectory folder;
  const std::filesystem::path photos = folder.path() / "photos";
  const std::filesystem::path home = folder.path() / "home";
  std::filesystem::create_directories(photos);
  std::filesystem::create_directories(home);
  folder.writeFile("photos/taken.png", "old");
  std::filesystem::create_directories(photos / "album.png");
  // HOME points at a folder of the test's own, so that "~/mine" has a known result.
  const tavrin::testing::EnvironmentScope environment{{"HOME", home.string()}};
  const SavePanel panel{"Save Converted Image", "Choose.", "scan.png", photos,
                        SavePanel::ContentType{"public.png", "png"}, true};
  struct Row {
    std::string typed;
    std::optional<std::filesystem::path> url;  // none: cancelled
  };
  // Each row is typed in full into a fresh pseudo-terminal. "\x04" is the terminal's end-of-input
  // character, so readLine gets nothing and the panel cancels. "notes.txt" keeps its own extension
  // and gains ".png", while "other.PNG" is kept because the extension matches ignoring case.
  // "photos/.." normalises to a path with no file name, and "album" becomes "album.png", an
  // existing folder, so both ask again before "q" cancels.
  const Row rows[] = {
      {"\n", photos / "scan.png"},
      {"other\n", photos / "other.png"},  // the type's extension added
      {"other.PNG\n", photos / "other.PNG"},
      {"notes.txt\n", photos / "notes.txt.png"},
      {"sub/../x.png\n", photos / "x.png"},
      {(folder.path() / "elsewhere.png").string() + "\n", folder.path() / "elsewhere.png"},
      {"~/mine\n", home / "mine.png"},
      {"~\nq\n", std::nullopt},  // the home folder is a folder, no file
      {"taken\nn\nfresh\n", photos / "fresh.png"},  // not replaced: asked again
      {"taken.png\ny\n", photos / "taken.png"},
      {"taken\n\x04", std::nullopt},  // end of input at the question
      {(photos / "..").string() + "\n" + "q\n", std::nullopt},  // a folder is no answer
      {"album\nq\n", std::nullopt},                               // nor is album.png, a folder
      {"q\n", std::nullopt},
      {"\x04", std::nullopt},
  };
  for (const Row& row : rows) {
    PseudoTerminal terminal;
    ASSERT_FALSE(terminal.path().empty()) << "no pseudo-terminal available";
    terminal.type(row.typed);
    const SavePanelResult result = makeTerminalBackend(terminal.path())->runSavePanel(panel);
    EXPECT_EQ(result.response, row.url ? modalResponseOK : modalResponseCancel) << row.typed;
    EXPECT_EQ(result.url, row.url) << row.typed;
  }
  // The "taken.png" row answered yes, yet the file still holds the three bytes of "old": the panel
  // only picks a path and writes nothing.
  EXPECT_EQ(std::filesystem::file_size(photos / "taken.png"), 3u) << "asking replaced nothing";
  // A terminal path that does not exist cannot be opened, so the panel cancels without asking
  // anything.
  EXPECT_EQ(makeTerminalBackend(folder.path() / "no-terminal")->runSavePanel(panel).response,
            modalResponseCancel);
}

TEST(TerminalBackend, SavePanelNeverProposesAFolderThatCannotBeWritten) {
  tavrin::testing::TemporaryDirectory folder;
  const std::filesystem::path refused = folder.path() / "refused";  // missing: cannot be written
  const SavePanel panel{"Save Converted Image", "Not allowed next to \x1b[2Jscan.webp.", "scan.png", refused,
                        SavePanel::ContentType{"public.png", "png"}, true};
  {
    // The home folder takes the refused folder's place.
    const tavrin::testing::EnvironmentScope environment{{"HOME", folder.path().string()}};
    PseudoTerminal terminal;
    terminal.type("\n");
    const SavePanelResult result = makeTerminalBackend(terminal.path())->runSavePanel(panel);
    EXPECT_EQ(result.url, folder.path() / "scan.png");
    const std::string shown = terminal.shown();
    // The refused folder may appear in the warning line, but never as a proposal with the file
    // name appended.
    EXPECT_EQ(shown.find(refused.string() + "/scan.png"), std::string::npos) << shown;
    // log::printable writes the ESC byte as the text \x1B; with the next check this shows the
    // message arrived escaped.
    EXPECT_NE(shown.find("Not allowed next to \\x1B[2Jscan.webp."), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << "the name's escape sequence reached the terminal";
  }
  {
    // Without a writable home there is no proposal: an empty or relative answer asks again.
    const tavrin::testing::EnvironmentScope environment{{"HOME", refused.string()}};
    PseudoTerminal terminal;
    // HOME names a missing folder: homeFolder accepts it since it starts with a slash, but it is
    // not writable, so there is no proposal. The empty line is asked again without a reply,
    // "relative.png" gets "Please type a full path.", and the full path without extension becomes
    // chosen.png.
    terminal.type("\nrelative.png\n" + (folder.path() / "chosen").string() + "\n");
    const SavePanelResult result = makeTerminalBackend(terminal.path())->runSavePanel(panel);
    EXPECT_EQ(result.url, folder.path() / "chosen.png");
    EXPECT_NE(terminal.shown().find("Please type a full path."), std::string::npos);
  }
}

TEST(TerminalBackend, AlertAndProfileListShowNamesEscaped) {
  ::testing::internal::CaptureStderr();
  makeTerminalBackend()->runAlert({AlertStyle::warning, "Title\x1b[1A", "a\x1b[2J.png: bad.\nb\rc.png: worse.", {"OK"}});
  // A carriage return is escaped as \r, while a newline splits the text into separate lines, each
  // escaped on its own.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Title\\x1B[1A\na\\x1B[2J.png: bad.\nb\\rc.png: worse.\n");

  auto popup = std::make_shared<PopUpButton>();
  popup->addItem(MenuItem{"sRGB", 0, false});
  // This title packs an escape sequence, a bell and a newline; it must show as one numbered line,
  // all escaped.
  popup->addItem(MenuItem{"Evil\x1b]0;owned\x07\nForged", 1, false});
  auto cancel = Button::buttonWithTitle("Cancel");
  cancel->setKeyEquivalent(keyEscape);
  bool cancelled = false;
  cancel->setAction([&] { cancelled = true; });
  auto root = std::make_shared<View>();
  root->addSubview(TextField::labelWithString("Profile \x1b[31mred"));
  root->addSubview(popup);
  root->addSubview(cancel);
  PseudoTerminal terminal;
  // "q" presses the button whose key equivalent is Escape, which sets cancelled; presentPanel
  // still returns true because the dialogue ran.
  terminal.type("q\n");
  EXPECT_TRUE(makeTerminalBackend(terminal.path())->presentPanel({root, {}, {}}, "Convert Color Profile"));
  EXPECT_TRUE(cancelled);
  const std::string shown = terminal.shown();
  EXPECT_NE(shown.find("2. Evil\\x1B]0;owned\\x07\\nForged"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Profile \\x1B[31mred"), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
}

TEST(GuiBackend, NamesAreShownAsPlainTextNeverAsMarkup) {
  if (qobject_cast<QApplication*>(QApplication::instance()) == nullptr) {
    GTEST_SKIP() << "needs a Qt platform (QT_QPA_PLATFORM=offscreen)";
  }
  const auto gui = makeGuiBackend();
  std::vector<std::pair<QString, Qt::TextFormat>> labels;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    for (QLabel* label : box->findChildren<QLabel*>()) {
      if (!label->text().isEmpty()) labels.emplace_back(label->text(), label->textFormat());
    }
    box->accept();
  });
  gui->runAlert({AlertStyle::warning, "<i>Title</i>", "<b>x</b>.png: not an image.", {"OK"}});
  // Only the message and the informative text may appear as non-empty labels; the box shows no
  // other text.
  ASSERT_EQ(labels.size(), 2u);
  for (const auto& [text, format] : labels) {
    EXPECT_TRUE(text == "<i>Title</i>" || text == "<b>x</b>.png: not an image.") << text.toStdString();
    // Plain text, or a format Qt may guess as markup: "<b>x</b>" would come out bold.
    EXPECT_EQ(format, Qt::PlainText) << text.toStdString();
  }
}

}  // namespace
}  // namespace tavrin::ui
