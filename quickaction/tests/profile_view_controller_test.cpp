/*
 * Tests the profile panel controller. A fixture points the XDG data, config and home folders into
 * a temporary directory, installs a scripted UI backend, and starts each controller with
 * beginRequest on a Context whose completion callback records the Ending. A LittleCMS helper
 * writes ICC profiles into the data folder so they appear as extra menu entries after the standard
 * ones. Tests drive the popup, buttons, a Qt window or a pseudo-terminal. They check items and
 * tags, the stored last-profile name, beeps, alerts, control states and how the request ended.
 */
#include "quickaction/profile_view_controller.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QWidget>

#include "platform/extension/item_provider.hpp"
#include "platform/foundation/text.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "platform/ui/ui.hpp"
#include "testing/support/environment_scope.hpp"
#include "quickaction/tests/image_fixtures.hpp"
#include "testing/support/event_loop.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::quickaction {
namespace {

using extension::Context;
using extension::Ending;
using extension::ExtensionItem;
using extension::ItemProvider;

// UTF-8 to the wide text LittleCMS takes (UTF-32 on this platform).
std::wstring wide(const std::string& text) {
  // Decodes by lead byte. For "é" (C3 A9), 0xC3 is below 0xE0, so the length is 2. The lead gives
  // 0x03, and (0x03 << 6) | 0x29 gives 0xE9.
  std::wstring out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t point = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    // The bounds check means a sequence cut off at the end of the text uses only the bytes that
    // are present, and i then passes the size, which ends the outer loop.
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    out.push_back(static_cast<wchar_t>(point));
    i += length;
  }
  return out;
}

// Writes an ICC profile with the given description: an sRGB-like display profile, or a gray one.
void writeProfile(const std::filesystem::path& file, const std::string& description, bool gray = false) {
  cmsHPROFILE profile = nullptr;
  if (gray) {
    // The gray profile uses a 2.2 gamma curve with a D50 white point; the colour case uses
    // LittleCMS's built-in sRGB profile.
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
  } else {
    profile = cmsCreate_sRGBProfile();
  }
  // Holds one en-US entry. The profile description tag is overwritten with it, so the catalog
  // lists the file under `description` rather than the default name.
  cmsMLU* text = cmsMLUalloc(nullptr, 1);
  cmsMLUsetWide(text, "en", "US", wide(description).c_str());
  cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
  cmsMLUfree(text);
  // The icc folder does not exist in a fresh temporary directory, so it is created before saving.
  std::filesystem::create_directories(file.parent_path());
  ASSERT_TRUE(cmsSaveProfileToFile(profile, file.c_str()));
  cmsCloseProfile(profile);
}

// A panel with its own installed-profile folders, defaults file and scripted UI.
class ProfilePanel : public ::testing::Test {
 protected:
  // Members are built in declaration order, so folder_ exists before environment_ reads its path.
  // Reordering the fields would break this.
  ProfilePanel()
      : environment_({{"XDG_DATA_HOME", (folder_.path() / "data").string()},
                      {"XDG_DATA_DIRS", (folder_.path() / "system").string()},
                      {"XDG_CONFIG_HOME", (folder_.path() / "config").string()},
                      {"HOME", (folder_.path() / "home").string()}}) {
    // The previous backend is kept so the destructor can restore it. Tests that switch backends
    // themselves are still undone at teardown.
    previous_ = ui::backend();
    ui::setBackend(scripted_);
  }
  ~ProfilePanel() override { ui::setBackend(previous_); }

  void install(const std::string& fileName, const std::string& description, bool gray = false) {
    // XDG_DATA_HOME/icc is where the panel finds extra profiles. Every test here installs before
    // calling makePanel.
    writeProfile(folder_.path() / "data" / "icc" / fileName, description, gray);
  }

  // The completion callback captures this, and context_ keeps the Context alive beyond the panel.
  // Each call replaces context_ but does not clear ending_.
  std::shared_ptr<TavrinQuickActionProfileViewController> makePanel(std::vector<std::any> items = {}) {
    auto panel = std::make_shared<TavrinQuickActionProfileViewController>();
    context_ = std::make_shared<Context>(std::move(items), [this](const Ending& ending) { ending_ = ending; });
    panel->beginRequest(context_);
    return panel;
  }

  // Catalog order; the index of a name equals its popup tag, as the first test checks.
  static std::vector<std::string> standardNames() {
    std::vector<std::string> names;
    for (const auto& profile : TavrinColorProfileCatalog::standardProfiles()) names.push_back(profile.name);
    return names;
  }

  // nullopt means nothing is stored under the last-profile key.
  static std::optional<std::string> storedName() {
    return foundation::UserDefaults::standard().stringForKey(lastProfileDefaultsKey);
  }

  tavrin::testing::TemporaryDirectory folder_;
  tavrin::testing::EnvironmentScope environment_;
  std::shared_ptr<ui::ScriptedBackend> scripted_ = std::make_shared<ui::ScriptedBackend>();
  std::shared_ptr<ui::Backend> previous_;
  std::shared_ptr<Context> context_;
  std::optional<Ending> ending_;
};

// With no extras there are eight entries tagged 0 to 7 and no separator. The first is selected,
// and one panel is shown with the title.
TEST_F(ProfilePanel, StandardProfilesOnlyHaveNoSeparatorAndTagsInOrder) {
  const auto panel = makePanel();
  const std::vector<std::string> names = standardNames();
  ASSERT_EQ(names.size(), 8u) << "every standard space should be makeable here";
  std::vector<ui::MenuItem> expected;
  for (std::size_t i = 0; i < names.size(); ++i) expected.push_back({names[i], static_cast<long>(i), false});
  EXPECT_EQ(panel->popup->items(), expected);
  ASSERT_NE(panel->popup->selectedItem(), nullptr);
  EXPECT_EQ(panel->popup->selectedItem()->tag, 0);
  EXPECT_EQ(panel->selectedProfile()->name, names[0]);
  EXPECT_EQ(scripted_->panelTitles, std::vector<std::string>{"Convert Color Profile"});
}

TEST_F(ProfilePanel, ExtrasFollowOneSeparatorWithContinuingTagsAndStandardTwinsAreDropped) {
  const std::vector<std::string> names = standardNames();
  install("zeta.icc", "Zeta Gray", true);
  install("alpha.icc", "alpha rgb");
  // A standard name in another letter case is dropped, so only two extras remain.
  install("twin.icc", foundation::lowercased(names[1]));  // a standard name in other letter case
  const auto panel = makePanel();
  const auto& items = panel->popup->items();
  // There are 8 standard entries, one separator and two extras, 11 items in all. The separator
  // takes no tag, so the extras are tagged 8 and 9.
  ASSERT_EQ(items.size(), names.size() + 3);
  EXPECT_TRUE(items[names.size()].isSeparator);
  EXPECT_EQ(items[names.size() + 1], (ui::MenuItem{"alpha rgb", static_cast<long>(names.size()), false}));
  EXPECT_EQ(items[names.size() + 2], (ui::MenuItem{"Zeta Gray", static_cast<long>(names.size() + 1), false}));
  // The separator is not a profile, so profiles() has two fewer entries than the popup.
  EXPECT_EQ(panel->profiles().size(), names.size() + 2);
}

TEST_F(ProfilePanel, RestoresTheStoredNameExactlyUnderCanonicalEquivalence) {
  install("cafe.icc", "Caf\u00e9 RGB");
  const std::vector<std::string> names = standardNames();
  struct Row {
    std::optional<std::string> stored;
    std::string selected;
  };
  // A lowercase standard name does not match, so the selection falls back to the first entry. If
  // lowercasing changes nothing, "zz" is used so the row still stores a non-matching name.
  const std::vector<Row> rows = {
      {std::nullopt, names[0]},
      {names[2], names[2]},
      {"Caf\u00e9 RGB", "Caf\u00e9 RGB"},
      {"Cafe\u0301 RGB", "Caf\u00e9 RGB"},  // decomposed accent, canonically the same
      {foundation::lowercased(names[2]) == names[2] ? "zz" : foundation::lowercased(names[2]), names[0]},
      {"No Such Profile", names[0]},
  };
  for (const Row& row : rows) {
    // Rows only ever set a value, never clear it, so the nothing-stored row must come first.
    if (row.stored) foundation::UserDefaults::standard().setString(lastProfileDefaultsKey, *row.stored);
    const auto panel = makePanel();
    ASSERT_TRUE(panel->selectedProfile().has_value());
    EXPECT_EQ(panel->selectedProfile()->name, row.selected) << row.stored.value_or("(nothing stored)");
  }
}

TEST_F(ProfilePanel, ConvertWithoutASelectionBeepsAndLeavesEverythingAsItWas) {
  const auto panel = makePanel();
  // No entry has tag 999, so nothing is selected.
  panel->popup->selectItemWithTag(999);
  panel->convert();
  EXPECT_EQ(scripted_->beeps, 1);
  EXPECT_FALSE(ending_.has_value());
  EXPECT_FALSE(storedName().has_value());
  EXPECT_TRUE(panel->convertButton->isEnabled());
}

TEST_F(ProfilePanel, ConvertWithoutImagesStoresTheNameThenCancelsWithCode3) {
  const auto panel = makePanel({std::any(ExtensionItem{})});
  // Tag 3 is the fourth standard profile. The item holds no providers, so there are no images.
  panel->popup->selectItemWithTag(3);
  panel->convert();
  ASSERT_TRUE(ending_.has_value());
  EXPECT_EQ(ending_->error, noImageSelectedError());
  EXPECT_EQ(storedName(), standardNames()[3]);
  // The name is stored before the request is cancelled, and the controls stay enabled.
  EXPECT_TRUE(panel->convertButton->isEnabled()) << "the controls are not touched";
}

TEST_F(ProfilePanel, WithoutAHomeTheChoiceIsNotStoredButTheRunGoesOn) {
  // Recorded before the run so that a settings folder created at the root by an empty HOME would
  // show up below.
  const bool rootConfigExisted = std::filesystem::exists("/.config/tavrin");
  // This scope unsets both variables over the fixture's values, and it ends first, so the
  // fixture's values come back before teardown.
  const tavrin::testing::EnvironmentScope noHome{{"HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}};
  const auto image = folder_.path() / "photo.png";
  testing::writeGradient(image, "public.png");
  const auto panel = makePanel({std::any(ExtensionItem{{ItemProvider::forArgument(image.string())}})});
  ::testing::internal::CaptureStderr();
  panel->convert();
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "settings not stored: neither XDG_CONFIG_HOME nor HOME names a folder.\n");
  // The conversion finishes asynchronously, so the main loop runs until the callback fires.
  ASSERT_TRUE(tavrin::testing::runMainLoopUntil([&] { return ending_.has_value(); }));
  EXPECT_TRUE(ending_->completed);
  EXPECT_EQ(std::filesystem::exists("/.config/tavrin"), rootConfigExisted) << "settings made at the root";
}

TEST_F(ProfilePanel, CancelEndsWithTheUserCancelledError) {
  const auto panel = makePanel();
  // Cancelling carries the plain user-cancelled error with an empty userInfo.
  panel->cancelButton->performClick();
  ASSERT_TRUE(ending_.has_value());
  EXPECT_EQ(ending_->error, foundation::Error::userCancelled());
  EXPECT_TRUE(ending_->error->userInfo().empty());
}

TEST_F(ProfilePanel, ARunDisablesTheControlsAndEndsWithTheFixedAlertTitleOnFailures) {
  const auto image = folder_.path() / "photo.png";
  testing::writeGradient(image, "public.png");
  // One real image and one missing path give one success and one failure.
  ExtensionItem item{{ItemProvider::forArgument(image.string()),
                      ItemProvider::forArgument((folder_.path() / "gone.png").string())}};
  const auto panel = makePanel({std::any(item)});
  panel->convertButton->performClick();
  // The click disables all three controls and starts the spinner before returning.
  EXPECT_FALSE(panel->convertButton->isEnabled());
  EXPECT_FALSE(panel->cancelButton->isEnabled());
  EXPECT_FALSE(panel->popup->isEnabled());
  EXPECT_TRUE(panel->spinner->isAnimating());
  ASSERT_TRUE(tavrin::testing::runMainLoopUntil([&] { return ending_.has_value(); }));
  EXPECT_FALSE(panel->spinner->isAnimating());
  EXPECT_FALSE(panel->spinner->isVisible());
  // Even after the run ends, convert stays disabled.
  EXPECT_FALSE(panel->convertButton->isEnabled()) << "a panel runs one conversion only";
  ASSERT_EQ(scripted_->alerts.size(), 1u);
  EXPECT_EQ(scripted_->alerts[0].messageText, "Convert Color Profile could not convert every image");
  EXPECT_EQ(scripted_->alerts[0].informativeText,
            "gone.png: The file \"gone.png\" could not be opened because there is no such file.");
  // Code 1 is the combined error, and its alert lists only the failed file.
  EXPECT_EQ(ending_->error->code(), 1);
}

TEST_F(ProfilePanel, AClosedPanelStillEndsItsRequest) {
  const auto image = folder_.path() / "photo.png";
  testing::writeGradient(image, "public.png");
  auto panel = makePanel({std::any(ExtensionItem{{ItemProvider::forArgument(image.string())}})});
  // The weak pointer detects whether the started run still holds the panel after the last strong
  // reference is dropped.
  const std::weak_ptr<TavrinQuickActionProfileViewController> weak = panel;
  panel->convert();
  panel.reset();
  EXPECT_TRUE(weak.expired()) << "the run must not keep the panel alive";
  ASSERT_TRUE(tavrin::testing::runMainLoopUntil([&] { return ending_.has_value(); }));
  EXPECT_TRUE(ending_->completed);
  EXPECT_TRUE(scripted_->alerts.empty());
}

TEST_F(ProfilePanel, WithNothingToShowItOnTheRequestIsCancelledAndSaysWhy) {
  // With nothing to present on, beginRequest itself cancels, so stderr is captured around
  // makePanel.
  scripted_->canPresentPanels = false;
  ::testing::internal::CaptureStderr();
  const auto panel = makePanel();
  const std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ending_.has_value());
  EXPECT_EQ(ending_->error, foundation::Error::userCancelled());
  EXPECT_NE(printed.find("no display and no terminal"), std::string::npos) << printed;
}

TEST_F(ProfilePanel, LaidOutAsAWindowOfTheRightSizeWithItsControls) {
  if (qobject_cast<QApplication*>(QApplication::instance()) == nullptr) {
    GTEST_SKIP() << "needs a Qt platform (QT_QPA_PLATFORM=offscreen)";
  }
  install("alpha.icc", "alpha rgb");
  // The fixture's destructor restores the backend saved before the scripted one, so the GUI
  // backend does not outlive this test.
  ui::setBackend(ui::makeGuiBackend());
  const auto panel = makePanel();
  EXPECT_EQ(panel->preferredContentSize(), (ui::Size{460, 170}));
  QWidget* window = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == "panel" && widget->isVisible()) window = widget;
  }
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), "Convert Color Profile");
  EXPECT_GE(window->width(), 460);
  EXPECT_GE(window->height(), 170);
  auto* combo = window->findChild<QComboBox*>("popup");
  ASSERT_NE(combo, nullptr);
  // The combo box has the standard entries, the separator and "alpha rgb".
  EXPECT_EQ(combo->count(), static_cast<int>(standardNames().size()) + 2);  // with the separator
  EXPECT_EQ(combo->itemText(combo->count() - 1), "alpha rgb");
  // Choosing in the combo box selects the profile by tag.
  combo->setCurrentIndex(combo->count() - 1);
  // In Qt, setCurrentIndex alone does not emit activated, which is the signal for a user choice,
  // so it is emitted here.
  emit combo->activated(combo->count() - 1);
  EXPECT_EQ(panel->selectedProfile()->name, "alpha rgb");
  QPushButton* cancel = nullptr;
  for (auto* button : window->findChildren<QPushButton*>()) {
    if (button->text() == "Cancel") cancel = button;
  }
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  ASSERT_TRUE(ending_.has_value());
  EXPECT_EQ(ending_->error, foundation::Error::userCancelled());
  // Closes the window so later tests do not find a leftover visible panel.
  ui::backend()->closePanels();
}

TEST_F(ProfilePanel, OnATerminalANumberChoosesAndReturnConverts) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  // The terminal backend reads from the slave that ptsname names.
  ui::setBackend(ui::makeTerminalBackend(::ptsname(master)));
  const std::string typed = "3\n\n";
  ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  // The ending is checked without running the main loop, so the terminal panel reads the input and
  // finishes within beginRequest.
  const auto panel = makePanel({std::any(ExtensionItem{})});
  ::close(master);
  ASSERT_TRUE(ending_.has_value());
  EXPECT_EQ(ending_->error, noImageSelectedError());
  // Typed numbers are 1-based, so "3" stores names[2], while tag 3 in the earlier test stored
  // names[3].
  EXPECT_EQ(storedName(), standardNames()[2]);
}

}  // namespace
}  // namespace tavrin::quickaction
