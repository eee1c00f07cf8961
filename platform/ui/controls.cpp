/*
 * Builds controls and keeps a pop-up's selection consistent. The factories return shared controls
 * and set their fields directly, without notify. PopUpButton keeps selected_ as an index into
 * items_ that never names a separator. Every selection change calls notify, even one that leaves
 * the selection as it was.
 */
#include "platform/ui/controls.hpp"

namespace tavrin::ui {

std::shared_ptr<TextField> TextField::labelWithString(std::string text) {
  auto field = std::make_shared<TextField>();
  field->text_ = std::move(text);
  return field;
}

std::shared_ptr<TextField> TextField::wrappingLabelWithString(std::string text) {
  auto field = labelWithString(std::move(text));
  field->wraps_ = true;
  return field;
}

std::shared_ptr<Button> Button::buttonWithTitle(std::string title, std::function<void()> action) {
  auto button = std::make_shared<Button>();
  button->title_ = std::move(title);
  button->action_ = std::move(action);
  return button;
}

void PopUpButton::addItem(MenuItem item) {
  items_.push_back(std::move(item));
  // Example: adding a separator, then "A", then "B" selects "A" at index 1; "B" leaves it
  // selected.
  if (!selected_ && !items_.back().isSeparator) selected_ = items_.size() - 1;
  notify();
}

void PopUpButton::selectItemWithTag(long tag) {
  // The selection is cleared first, so an unknown tag leaves nothing selected rather than the old
  // item.
  selected_.reset();
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (!items_[i].isSeparator && items_[i].tag == tag) {
      selected_ = i;
      break;
    }
  }
  notify();
}

void PopUpButton::selectItemAtIndex(std::size_t index) {
  // An index out of range or naming a separator keeps the old selection, yet presenters are still
  // notified.
  if (index < items_.size() && !items_[index].isSeparator) selected_ = index;
  notify();
}

std::shared_ptr<StackView> StackView::stackViewWithViews(std::vector<std::shared_ptr<View>> views) {
  auto stack = std::make_shared<StackView>();
  // Each view goes both into arranged_ and into the subviews.
  stack->arranged_ = views;
  for (auto& view : views) stack->addSubview(view);
  return stack;
}

}  // namespace tavrin::ui
