#include "platform/ui/ui.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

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
