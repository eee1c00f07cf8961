/*
 * Builds and runs the colour-profile panel. loadView lays out the controls, and viewDidLoad fills
 * the pop-up with the standard profiles followed by any other installed ones, preselecting the one
 * last used. Convert resolves the selection through the item's tag, saves its name, disables the
 * controls and hands the request's attachments to an engine targeting that profile's colour space.
 * When the batch ends, the static finishConversion stops the spinner if the panel still exists and
 * completes or cancels the request through the context it was given.
 */
#include "quickaction/profile_view_controller.hpp"

#include <unordered_set>

#include "platform/foundation/text.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "platform/ui/ui.hpp"
#include "quickaction/request_handler.hpp"

namespace tavrin::quickaction {
namespace {

// Shown under the pop-up; the label wraps because its width is tied to the column's width in
// loadView.
constexpr std::string_view summaryText =
    "The selected images are converted to the chosen profile and rewritten in place (formats "
    "ImageIO cannot write, such as WebP or RAW, are saved next to the original as PNG).";

}  // namespace

TavrinQuickActionProfileViewController::TavrinQuickActionProfileViewController()
    : popup(std::make_shared<ui::PopUpButton>()),
      convertButton(ui::Button::buttonWithTitle("Convert")),
      cancelButton(ui::Button::buttonWithTitle("Cancel")),
      spinner(std::make_shared<ui::ProgressIndicator>()),
      summary(ui::TextField::wrappingLabelWithString("")) {}

void TavrinQuickActionProfileViewController::loadView() {
  // The panel's fixed size of 460 by 170 points, which also becomes the preferred content size at
  // the end.
  auto container = std::make_shared<ui::View>(ui::Rect{0, 0, 460, 170});

  auto titleLabel = ui::TextField::labelWithString("Convert Color Profile");
  titleLabel->setFont(ui::Font::boldSystemFont(ui::systemFontSize + 1));
  summary->setFont(ui::Font::systemFont(ui::smallSystemFontSize));
  summary->setTextColor(ui::TextColor::secondaryLabel);
  summary->setStringValue(std::string(summaryText));
  auto profileLabel = ui::TextField::labelWithString("Profile:");
  popup->setTranslatesAutoresizingMaskIntoConstraints(false);

  // The actions reach the panel weakly: a control never keeps its panel alive.
  const std::weak_ptr<TavrinQuickActionProfileViewController> weak = weak_from_this();
  cancelButton->setAction([weak] {
    if (auto panel = weak.lock()) panel->cancel();
  });
  // Escape triggers Cancel and Return triggers Convert.
  cancelButton->setKeyEquivalent(ui::keyEscape);
  convertButton->setAction([weak] {
    if (auto panel = weak.lock()) panel->convert();
  });
  convertButton->setKeyEquivalent(ui::keyReturn);

  spinner->setStyle(ui::ProgressIndicatorStyle::spinning);
  spinner->setControlSize(ui::ControlSize::small);
  // The spinner stays hidden until convert starts its animation.
  spinner->setDisplayedWhenStopped(false);

  auto profileRow = ui::StackView::stackViewWithViews({profileLabel, popup});
  profileRow->setOrientation(ui::Orientation::horizontal);
  profileRow->setSpacing(8);
  auto buttonRow = ui::StackView::stackViewWithViews(
      {spinner, std::make_shared<ui::View>(), cancelButton, convertButton});
  buttonRow->setOrientation(ui::Orientation::horizontal);
  buttonRow->setSpacing(8);
  auto column = ui::StackView::stackViewWithViews({titleLabel, profileRow, summary, buttonRow});
  column->setOrientation(ui::Orientation::vertical);
  column->setAlignment(ui::StackAlignment::leading);
  column->setSpacing(12);
  column->setTranslatesAutoresizingMaskIntoConstraints(false);
  container->addSubview(column);

  using ui::Anchor;
  // The column is inset 20 points left and right and 18 top and bottom; trailing and bottom
  // constants are negative because they are measured from the container's far edge. The rows and
  // the pop-up reach the column's trailing edge, and the summary takes the column's width so its
  // text wraps there.
  activateConstraints({
      {column.get(), Anchor::leading, container.get(), Anchor::leading, 20},
      {column.get(), Anchor::trailing, container.get(), Anchor::trailing, -20},
      {column.get(), Anchor::top, container.get(), Anchor::top, 18},
      {column.get(), Anchor::bottom, container.get(), Anchor::bottom, -18},
      {profileRow.get(), Anchor::trailing, column.get(), Anchor::trailing, 0},
      {buttonRow.get(), Anchor::trailing, column.get(), Anchor::trailing, 0},
      {popup.get(), Anchor::trailing, profileRow.get(), Anchor::trailing, 0},
      {summary.get(), Anchor::width, column.get(), Anchor::width, 0},
  });
  setView(container);
  setPreferredContentSize(container->frame().size());
}

void TavrinQuickActionProfileViewController::viewDidLoad() {
  // Standard profiles come first; their lowercased names form the set that drops installed
  // profiles repeating one of them, whatever the case.
  std::vector<TavrinColorProfile> standard = TavrinColorProfileCatalog::standardProfiles();
  const std::size_t standardCount = standard.size();
  std::unordered_set<std::string> standardNames;
  for (const TavrinColorProfile& profile : standard) {
    standardNames.insert(foundation::lowercasedKey(profile.name));
  }
  std::vector<TavrinColorProfile> extras;
  for (TavrinColorProfile& profile : TavrinColorProfileCatalog::installed()) {
    if (!standardNames.contains(foundation::lowercasedKey(profile.name))) {
      extras.push_back(std::move(profile));
    }
  }
  // profiles_ holds the standard profiles and then the extras, so an item's tag is its index here.
  profiles_ = std::move(standard);
  profiles_.insert(profiles_.end(), extras.begin(), extras.end());

  popup->removeAllItems();
  for (std::size_t i = 0; i < profiles_.size(); ++i) {
    // Example: 3 standard and 2 extra profiles give items tagged 0, 1 and 2, a separator, then 3
    // and 4; with no extras, no separator is added.
    if (i == standardCount && !extras.empty()) popup->addItem(ui::MenuItem::separatorItem());
    popup->addItem(ui::MenuItem{profiles_[i].name, static_cast<long>(i), false});
  }

  // Falls back to the first profile, tag 0, when nothing is stored or the stored name matches no
  // current profile. Names compare by canonical equivalence, so differently normalized Unicode
  // forms still match.
  long restored = 0;
  if (const auto stored = foundation::UserDefaults::standard().stringForKey(lastProfileDefaultsKey)) {
    for (std::size_t i = 0; i < profiles_.size(); ++i) {
      if (foundation::canonicallyEquivalent(profiles_[i].name, *stored)) {
        restored = static_cast<long>(i);
        break;
      }
    }
  }
  popup->selectItemWithTag(restored);
}

std::optional<TavrinColorProfile> TavrinQuickActionProfileViewController::selectedProfile() const {
  const ui::MenuItem* item = popup->selectedItem();
  // Nothing selected, a separator, or a tag outside profiles_ yields no profile, which convert
  // answers with a beep.
  if (item == nullptr || item->isSeparator) return std::nullopt;
  if (item->tag < 0 || static_cast<std::size_t>(item->tag) >= profiles_.size()) return std::nullopt;
  return profiles_[static_cast<std::size_t>(item->tag)];
}

void TavrinQuickActionProfileViewController::cancel() {
  // Without an extension context there is no request to cancel, so nothing happens.
  if (const auto& context = extensionContext()) context->cancelRequest(foundation::Error::userCancelled());
}

void TavrinQuickActionProfileViewController::convert() {
  const std::shared_ptr<extension::Context> context = extensionContext();
  if (!context) return;
  const std::optional<TavrinColorProfile> profile = selectedProfile();
  if (!profile) {
    ui::backend()->beep();
    return;
  }
  // The choice is remembered before the inputs are checked, so it is kept even when no image was
  // selected.
  foundation::UserDefaults::standard().setString(lastProfileDefaultsKey, profile->name);
  ItemProviders providers = attachmentProviders(context->inputItems());
  if (providers.empty()) {
    context->cancelRequest(noImageSelectedError());
    return;
  }
  // The controls stay disabled for the rest of the run; only the end of the batch ends the
  // request.
  convertButton->setEnabled(false);
  cancelButton->setEnabled(false);
  popup->setEnabled(false);
  spinner->startAnimation();

  auto engine = std::make_shared<TavrinQuickActionEngine>(TavrinQuickActionKind::convertColorProfile,
                                                          profile->space, defaultLossyQuality);
  // The callback holds the panel weakly, so a closed panel is not kept alive by the batch. It
  // holds the context strongly, because the request must still be ended.
  engine->convertBatch(std::move(providers),
                       [panel = weak_from_this(), context](const std::vector<Outcome>& outcomes,
                                                           const std::vector<TavrinQuickActionError>& errors) {
                         finishConversion(outcomes, errors, panel, context);
                       });
}

void TavrinQuickActionProfileViewController::finishConversion(
    const std::vector<Outcome>& /*outcomes*/, const std::vector<TavrinQuickActionError>& errors,
    const std::weak_ptr<TavrinQuickActionProfileViewController>& panel,
    const std::shared_ptr<extension::Context>& context) {
  // Only the spinner needs the panel; the request is ended through the context even when the panel
  // is gone.
  if (const auto alive = panel.lock()) alive->spinner->stopAnimation();
  if (!errors.empty()) {
    const foundation::Error error = combinedError(errors);
    // The alert comes first and is dismissed before the request is cancelled with every file's
    // error combined into one.
    presentAlertOnMain("Convert Color Profile could not convert every image", alertMessage(errors));
    context->cancelRequest(error);
    return;
  }
  context->completeRequest({});
}

}  // namespace tavrin::quickaction
