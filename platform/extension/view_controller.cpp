/*
 * Base for principal classes that show a panel. beginRequest stores the context, builds the view
 * once, then asks the UI backend to present the accumulated PanelContent, which subclasses fill
 * during loadView and viewDidLoad.
 */
#include "platform/extension/view_controller.hpp"

#include <iostream>

#include "platform/ui/ui.hpp"

namespace tavrin::extension {

void ViewController::loadViewIfNeeded() {
  // loaded_ is set before loadView, so a call from within loadView or viewDidLoad returns at once
  // instead of recursing.
  if (loaded_) return;
  loaded_ = true;
  loadView();
  viewDidLoad();
}

void ViewController::activateConstraints(std::vector<ui::LayoutConstraint> constraints) {
  // Constraints accumulate across calls; nothing clears earlier ones.
  content_.constraints.insert(content_.constraints.end(), constraints.begin(), constraints.end());
}

void ViewController::beginRequest(std::shared_ptr<Context> context) {
  // The context is stored first, so loadView and viewDidLoad can already read extensionContext.
  context_ = std::move(context);
  loadViewIfNeeded();
  if (!ui::backend()->presentPanel(content_, title())) {
    std::cerr << "The panel cannot be shown: there is no display and no terminal to show it on."
              << std::endl;
    // Ending the request here stops runRequest from waiting forever; the user-cancelled error maps
    // to exit status 4.
    context_->cancelRequest(foundation::Error::userCancelled());
  }
}

}  // namespace tavrin::extension
