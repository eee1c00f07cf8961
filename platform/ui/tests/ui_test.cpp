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
  EXPECT_EQ(std::filesystem::path(folderShown.toStdString()), std::filesystem::canonical(folder));
  EXPECT_EQ(filter, "PNG (*.png)");
  ASSERT_FALSE(selected.isEmpty());
  EXPECT_TRUE(selected.front().endsWith("scan.png"));
  EXPECT_TRUE(canCreateFolders);
}

// A pseudo-terminal whose far end the test types into.
class PseudoTerminal {
 public:
  PseudoTerminal() : master_(::posix_openpt(O_RDWR | O_NOCTTY)) {
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
      path_ = ::ptsname(master_);
    }
  }
  ~PseudoTerminal() {
    if (master_ >= 0) ::close(master_);
  }
  const std::filesystem::path& path() const { return path_; }
  void type(const std::string& text) const { EXPECT_EQ(::write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size())); }

 private:
  int master_;
  std::filesystem::path path_;
};

TEST(TerminalBackend, SavePanelAnswersFromTheTerminalOrCancelsWithoutOne) {
  const SavePanel panel{"Save Converted Image", "Choose.", "scan.png", "/photos", std::nullopt, true};
  struct Row {
    std::string typed;
    int response;
    std::optional<std::filesystem::path> url;
  };
  const Row rows[] = {
      {"\n", modalResponseOK, "/photos/scan.png"},
      {"other.png\n", modalResponseOK, "/photos/other.png"},
      {"/elsewhere/x.png\n", modalResponseOK, "/elsewhere/x.png"},
      {"q\n", modalResponseCancel, std::nullopt},
      {"\x04", modalResponseCancel, std::nullopt},  // end of input
  };
  for (const Row& row : rows) {
    PseudoTerminal terminal;
    ASSERT_FALSE(terminal.path().empty()) << "no pseudo-terminal available";
    terminal.type(row.typed);
    const SavePanelResult result = makeTerminalBackend(terminal.path())->runSavePanel(panel);
    EXPECT_EQ(result.response, row.response) << row.typed;
    EXPECT_EQ(result.url, row.url) << row.typed;
  }
  tavrin::testing::TemporaryDirectory folder;
  EXPECT_EQ(makeTerminalBackend(folder.path() / "no-terminal")->runSavePanel(panel).response,
            modalResponseCancel);
}

}  // namespace
}  // namespace tavrin::ui
