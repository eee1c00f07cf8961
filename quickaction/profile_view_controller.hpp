// The panel of the colour-profile bundle: the user picks the profile to convert to, then the
// same batch conversion runs with that profile's colour space as the target.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/extension/view_controller.hpp"
#include "platform/ui/controls.hpp"
#include "quickaction/color_profile_catalog.hpp"
#include "quickaction/engine.hpp"

namespace tavrin::quickaction {

// The user default that remembers the name of the profile last converted to.
inline constexpr std::string_view lastProfileDefaultsKey = "TavrinQuickActionLastProfile";

class TavrinQuickActionProfileViewController
    : public extension::ViewController,
      public std::enable_shared_from_this<TavrinQuickActionProfileViewController> {
 public:
  static constexpr std::string_view className = "TavrinQuickActionProfileViewController";

  // Creates the controls; the view is built later, by loadView.
  TavrinQuickActionProfileViewController();

  // The profile whose item is selected in the pop-up, found by the item's tag.
  std::optional<TavrinColorProfile> selectedProfile() const;
  // Cancels the request with the user-cancelled error.
  void cancel();
  // Remembers the chosen profile and converts the request's images to it.
  void convert();
  // The end of a run, on the main thread: stops the spinner when the panel still exists, then
  // ends the request, after an alert when files failed.
  static void finishConversion(const std::vector<Outcome>& outcomes,
                               const std::vector<TavrinQuickActionError>& errors,
                               const std::weak_ptr<TavrinQuickActionProfileViewController>& panel,
                               const std::shared_ptr<extension::Context>& context);

  const std::shared_ptr<ui::PopUpButton> popup;
  const std::shared_ptr<ui::Button> convertButton;
  const std::shared_ptr<ui::Button> cancelButton;
  const std::shared_ptr<ui::ProgressIndicator> spinner;
  const std::shared_ptr<ui::TextField> summary;
  const std::vector<TavrinColorProfile>& profiles() const { return profiles_; }

 protected:
  void loadView() override;
  void viewDidLoad() override;
  std::string title() const override { return "Convert Color Profile"; }

 private:
  std::vector<TavrinColorProfile> profiles_;
};

}  // namespace tavrin::quickaction
