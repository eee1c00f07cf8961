// Controls of small panels, standing in for the desktop toolkit's views: plain objects that hold
// a control's state on the main thread. Application code builds and changes them; a UI backend
// presents them (Qt widgets, or a terminal dialogue) and turns the user's actions into calls on
// them. A control tells its presenter about changes through `changed`.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::ui {

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  Size size() const { return {width, height}; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Point sizes of the desktop's regular and small system fonts.
inline constexpr double systemFontSize = 13;
inline constexpr double smallSystemFontSize = 11;

struct Font {
  double pointSize = systemFontSize;
  bool bold = false;
  static Font systemFont(double size) { return {size, false}; }
  static Font boldSystemFont(double size) { return {size, true}; }
  friend bool operator==(const Font&, const Font&) = default;
};

enum class TextColor { label, secondaryLabel };

class View {
 public:
  explicit View(Rect frame = {}) : frame_(frame) {}
  virtual ~View() = default;
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  const Rect& frame() const { return frame_; }
  void addSubview(std::shared_ptr<View> view) { subviews_.push_back(std::move(view)); }
  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  bool translatesAutoresizingMaskIntoConstraints() const { return translates_; }
  void setTranslatesAutoresizingMaskIntoConstraints(bool on) { translates_ = on; }

  // Called after every change of state that a presenter shows.
  std::function<void()> changed;

 protected:
  void notify() {
    if (changed) changed();
  }

 private:
  Rect frame_;
  std::vector<std::shared_ptr<View>> subviews_;
  bool translates_ = true;
};

// A label: one line, or wrapping.
class TextField : public View {
 public:
  static std::shared_ptr<TextField> labelWithString(std::string text);
  static std::shared_ptr<TextField> wrappingLabelWithString(std::string text);

  const std::string& stringValue() const { return text_; }
  void setStringValue(std::string text) { text_ = std::move(text); notify(); }
  const Font& font() const { return font_; }
  void setFont(Font font) { font_ = font; notify(); }
  TextColor textColor() const { return color_; }
  void setTextColor(TextColor color) { color_ = color; notify(); }
  bool wraps() const { return wraps_; }

 private:
  std::string text_;
  Font font_;
  TextColor color_ = TextColor::label;
  bool wraps_ = false;
};

// The key equivalents a button can answer to.
inline const std::string keyReturn = "\r";
inline const std::string keyEscape = "\x1b";

class Button : public View {
 public:
  static std::shared_ptr<Button> buttonWithTitle(std::string title, std::function<void()> action = {});

  const std::string& title() const { return title_; }
  const std::string& keyEquivalent() const { return keyEquivalent_; }
  void setKeyEquivalent(std::string key) { keyEquivalent_ = std::move(key); notify(); }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; notify(); }
  bool hasAction() const { return static_cast<bool>(action_); }
  void setAction(std::function<void()> action) { action_ = std::move(action); }
  // What a click does: runs the action of an enabled button.
  void performClick() {
    if (enabled_ && action_) action_();
  }

 private:
  std::string title_;
  std::string keyEquivalent_;
  bool enabled_ = true;
  std::function<void()> action_;
};

struct MenuItem {
  std::string title;
  long tag = 0;
  bool isSeparator = false;
  static MenuItem separatorItem() { return {"", 0, true}; }
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

// A pop-up menu button: a list of items of which one is selected.
class PopUpButton : public View {
 public:
  const std::vector<MenuItem>& items() const { return items_; }
  void removeAllItems() { items_.clear(); selected_.reset(); notify(); }
  // Appends an item; the first selectable item becomes the selection when there is none.
  void addItem(MenuItem item);
  // Selects the first item with this tag; nothing is selected when none has it.
  void selectItemWithTag(long tag);
  void selectItemAtIndex(std::size_t index);
  const MenuItem* selectedItem() const { return selected_ ? &items_[*selected_] : nullptr; }
  std::optional<std::size_t> indexOfSelectedItem() const { return selected_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; notify(); }

 private:
  std::vector<MenuItem> items_;
  std::optional<std::size_t> selected_;
  bool enabled_ = true;
};

enum class ProgressIndicatorStyle { bar = 0, spinning = 1 };
enum class ControlSize { regular = 0, small = 1, mini = 2 };

class ProgressIndicator : public View {
 public:
  ProgressIndicatorStyle style() const { return style_; }
  void setStyle(ProgressIndicatorStyle style) { style_ = style; notify(); }
  ControlSize controlSize() const { return size_; }
  void setControlSize(ControlSize size) { size_ = size; notify(); }
  bool isDisplayedWhenStopped() const { return displayedWhenStopped_; }
  void setDisplayedWhenStopped(bool displayed) { displayedWhenStopped_ = displayed; notify(); }
  bool isAnimating() const { return animating_; }
  void startAnimation() { animating_ = true; notify(); }
  void stopAnimation() { animating_ = false; notify(); }
  // Whether a presenter shows it now.
  bool isVisible() const { return animating_ || displayedWhenStopped_; }

 private:
  ProgressIndicatorStyle style_ = ProgressIndicatorStyle::bar;
  ControlSize size_ = ControlSize::regular;
  bool displayedWhenStopped_ = true;
  bool animating_ = false;
};

enum class Orientation { horizontal, vertical };
enum class StackAlignment { centerY, leading };

// Lays its views out in a row or a column.
class StackView : public View {
 public:
  static std::shared_ptr<StackView> stackViewWithViews(std::vector<std::shared_ptr<View>> views);

  const std::vector<std::shared_ptr<View>>& arrangedSubviews() const { return arranged_; }
  Orientation orientation() const { return orientation_; }
  void setOrientation(Orientation orientation) { orientation_ = orientation; }
  StackAlignment alignment() const { return alignment_; }
  void setAlignment(StackAlignment alignment) { alignment_ = alignment; }
  double spacing() const { return spacing_; }
  void setSpacing(double spacing) { spacing_ = spacing; }

 private:
  std::vector<std::shared_ptr<View>> arranged_;
  Orientation orientation_ = Orientation::horizontal;
  StackAlignment alignment_ = StackAlignment::centerY;
  double spacing_ = 8;
};

enum class Anchor { leading, trailing, top, bottom, width };

// first.anchor = second.anchor + constant
struct LayoutConstraint {
  const View* first;
  Anchor firstAnchor;
  const View* second;
  Anchor secondAnchor;
  double constant = 0;
  friend bool operator==(const LayoutConstraint&, const LayoutConstraint&) = default;
};

// The view of a panel with the constraints that place its parts.
struct PanelContent {
  std::shared_ptr<View> view;
  std::vector<LayoutConstraint> constraints;
  Size preferredContentSize;
};

}  // namespace tavrin::ui
