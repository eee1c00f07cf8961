// Principal classes that show a panel: the runtime gives the controller the request's context,
// has it build its view, then presents the view through the UI backend.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/extension/principal.hpp"
#include "platform/ui/controls.hpp"

namespace tavrin::extension {

class ViewController : public PrincipalObject {
 public:
  // Keeps the context, builds the view (loadView, then viewDidLoad) and presents it. When the
  // panel cannot be shown (no display and no terminal), says why on stderr and cancels the
  // request with the user-cancelled error.
  void beginRequest(std::shared_ptr<Context> context) final;

  // The request this controller serves; null before the runtime hands one over.
  const std::shared_ptr<Context>& extensionContext() const { return context_; }
  const std::shared_ptr<ui::View>& view() const { return content_.view; }
  ui::Size preferredContentSize() const { return content_.preferredContentSize; }
  const std::vector<ui::LayoutConstraint>& constraints() const { return content_.constraints; }
  // Builds the view now, as the runtime would before presenting it.
  void loadViewIfNeeded();

 protected:
  virtual void loadView() = 0;
  virtual void viewDidLoad() {}
  // The window title the presenter shows.
  virtual std::string title() const { return {}; }

  void setView(std::shared_ptr<ui::View> view) { content_.view = std::move(view); }
  void setPreferredContentSize(ui::Size size) { content_.preferredContentSize = size; }
  void activateConstraints(std::vector<ui::LayoutConstraint> constraints);

 private:
  std::shared_ptr<Context> context_;
  ui::PanelContent content_;
  bool loaded_ = false;
};

}  // namespace tavrin::extension
