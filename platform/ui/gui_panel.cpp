// Qt widgets for the panel controls: each control's widget shows the control's state and turns
// the user's actions into calls on it.
#include "platform/ui/gui_panel.hpp"

#include <QBoxLayout>
#include <QComboBox>
#include <QKeySequence>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QWidget>
#include <algorithm>

namespace tavrin::ui {
namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

QWidget* labelWidget(const std::shared_ptr<TextField>& field) {
  auto* label = new QLabel();
  // Labels show texts as they are: a name such as "<b>x</b>" is not markup.
  label->setTextFormat(Qt::PlainText);
  QPointer<QLabel> guard(label);
  auto refresh = [guard, weak = std::weak_ptr<TextField>(field)] {
    const auto model = weak.lock();
    if (!guard || !model) return;
    guard->setText(text(model->stringValue()));
    QFont font = guard->font();
    // The panel's sizes are in points of 1/72 inch at one pixel each, as the layout numbers are.
    font.setPixelSize(static_cast<int>(model->font().pointSize + 0.5));
    font.setBold(model->font().bold);
    guard->setFont(font);
    guard->setWordWrap(model->wraps());
    QPalette palette = guard->palette();
    if (model->textColor() == TextColor::secondaryLabel) {
      palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    }
    guard->setPalette(palette);
  };
  refresh();
  field->changed = refresh;
  return label;
}

QWidget* buttonWidget(const std::shared_ptr<Button>& model) {
  auto* button = new QPushButton(text(model->title()));
  const std::weak_ptr<Button> weak = model;
  QObject::connect(button, &QPushButton::clicked, [weak] {
    if (auto locked = weak.lock()) locked->performClick();
  });
  QPointer<QPushButton> guard(button);
  auto refresh = [guard, weak] {
    const auto locked = weak.lock();
    if (!guard || !locked) return;
    guard->setEnabled(locked->isEnabled());
    const bool returnKey = locked->keyEquivalent() == keyReturn;
    guard->setDefault(returnKey);
    guard->setAutoDefault(false);
  };
  refresh();
  model->changed = refresh;
  // Key equivalents work anywhere in the window, as the desktop's do.
  if (model->keyEquivalent() == keyReturn || model->keyEquivalent() == keyEscape) {
    const std::vector<int> keys = model->keyEquivalent() == keyReturn
                                      ? std::vector<int>{Qt::Key_Return, Qt::Key_Enter}
                                      : std::vector<int>{Qt::Key_Escape};
    for (int key : keys) {
      auto* shortcut = new QShortcut(QKeySequence(key), button);
      shortcut->setContext(Qt::WindowShortcut);
      QObject::connect(shortcut, &QShortcut::activated, [weak] {
        if (auto locked = weak.lock()) locked->performClick();
      });
    }
  }
  return button;
}

QWidget* popupWidget(const std::shared_ptr<PopUpButton>& model) {
  auto* combo = new QComboBox();
  combo->setObjectName(QStringLiteral("popup"));
  const std::weak_ptr<PopUpButton> weak = model;
  QPointer<QComboBox> guard(combo);
  auto refresh = [guard, weak] {
    const auto locked = weak.lock();
    if (!guard || !locked) return;
    const QSignalBlocker blocker(guard.data());
    guard->clear();
    for (const MenuItem& item : locked->items()) {
      if (item.isSeparator) {
        guard->insertSeparator(guard->count());
      } else {
        guard->addItem(text(item.title), QVariant::fromValue<qlonglong>(item.tag));
      }
    }
    const auto selected = locked->indexOfSelectedItem();
    guard->setCurrentIndex(selected ? static_cast<int>(*selected) : -1);
    guard->setEnabled(locked->isEnabled());
  };
  refresh();
  model->changed = refresh;
  // The combo box holds one entry per item, separators included, so indexes match.
  QObject::connect(combo, QOverload<int>::of(&QComboBox::activated), [weak](int index) {
    if (auto locked = weak.lock(); locked && index >= 0) {
      locked->selectItemAtIndex(static_cast<std::size_t>(index));
    }
  });
  return combo;
}

QWidget* progressWidget(const std::shared_ptr<ProgressIndicator>& model) {
  auto* bar = new QProgressBar();
  bar->setObjectName(QStringLiteral("spinner"));
  bar->setRange(0, 0);  // busy: no amount to show
  bar->setTextVisible(false);
  QPointer<QProgressBar> guard(bar);
  const std::weak_ptr<ProgressIndicator> weak = model;
  auto refresh = [guard, weak] {
    const auto locked = weak.lock();
    if (!guard || !locked) return;
    const bool small = locked->controlSize() != ControlSize::regular;
    guard->setFixedSize(small ? 48 : 96, small ? 12 : 18);
    // Hidden but keeping its place, so that the buttons do not move.
    QSizePolicy policy = guard->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    guard->setSizePolicy(policy);
    guard->setVisible(locked->isVisible());
  };
  refresh();
  model->changed = refresh;
  return bar;
}

QWidget* stackWidget(const std::shared_ptr<StackView>& stack);

// A plain view inside a row is a flexible space; anywhere else an empty widget.
QWidget* widgetFor(const std::shared_ptr<View>& view) {
  if (auto field = std::dynamic_pointer_cast<TextField>(view)) return labelWidget(field);
  if (auto button = std::dynamic_pointer_cast<Button>(view)) return buttonWidget(button);
  if (auto popup = std::dynamic_pointer_cast<PopUpButton>(view)) return popupWidget(popup);
  if (auto progress = std::dynamic_pointer_cast<ProgressIndicator>(view)) return progressWidget(progress);
  if (auto stack = std::dynamic_pointer_cast<StackView>(view)) return stackWidget(stack);
  return nullptr;
}

QWidget* stackWidget(const std::shared_ptr<StackView>& stack) {
  auto* widget = new QWidget();
  auto* layout = new QBoxLayout(stack->orientation() == Orientation::horizontal ? QBoxLayout::LeftToRight
                                                                                 : QBoxLayout::TopToBottom,
                                widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(static_cast<int>(stack->spacing()));
  for (const auto& view : stack->arrangedSubviews()) {
    QWidget* child = widgetFor(view);
    if (child == nullptr) {
      layout->addStretch(1);
      continue;
    }
    const bool leading = stack->orientation() == Orientation::vertical &&
                         stack->alignment() == StackAlignment::leading &&
                         std::dynamic_pointer_cast<StackView>(view) == nullptr &&
                         !(std::dynamic_pointer_cast<TextField>(view) && std::dynamic_pointer_cast<TextField>(view)->wraps());
    // A pop-up in a row takes the row's spare width, as its trailing edge is tied to the row's.
    const int stretch = std::dynamic_pointer_cast<PopUpButton>(view) ? 1 : 0;
    layout->addWidget(child, stretch, leading ? Qt::AlignLeft : Qt::Alignment());
  }
  return widget;
}

// The constant of the constraint that ties `anchor` of a subview to the container.
double marginFor(const PanelContent& content, Anchor anchor) {
  for (const LayoutConstraint& constraint : content.constraints) {
    if (constraint.second == content.view.get() && constraint.firstAnchor == anchor &&
        constraint.secondAnchor == anchor) {
      return constraint.constant < 0 ? -constraint.constant : constraint.constant;
    }
  }
  return 0;
}

}  // namespace

QWidget* makePanelWindow(const PanelContent& content, const std::string& title) {
  auto* window = new QWidget();
  window->setObjectName(QStringLiteral("panel"));
  window->setWindowTitle(text(title));
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(static_cast<int>(marginFor(content, Anchor::leading)),
                             static_cast<int>(marginFor(content, Anchor::top)),
                             static_cast<int>(marginFor(content, Anchor::trailing)),
                             static_cast<int>(marginFor(content, Anchor::bottom)));
  for (const auto& subview : content.view->subviews()) {
    if (QWidget* child = widgetFor(subview)) layout->addWidget(child);
  }
  // The preferred size is a minimum: the window grows when the wrapped text needs more height.
  const Size size = content.preferredContentSize;
  if (size.width > 0 && size.height > 0) {
    window->setMinimumSize(static_cast<int>(size.width), static_cast<int>(size.height));
    const int height = std::max(static_cast<int>(size.height), layout->heightForWidth(static_cast<int>(size.width)));
    window->resize(static_cast<int>(size.width), height);
  }
  return window;
}

}  // namespace tavrin::ui
