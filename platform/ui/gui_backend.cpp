// Gui backend on Qt Widgets.
#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QWidget>
#include <vector>

#include "platform/ui/gui_panel.hpp"
#include "platform/ui/ui.hpp"

namespace tavrin::ui {
namespace {

// Maps an alert style to a Qt message box icon; a value outside the enum falls back to Warning.
QMessageBox::Icon iconFor(AlertStyle style) {
  switch (style) {
    case AlertStyle::warning: return QMessageBox::Warning;
    case AlertStyle::informational: return QMessageBox::Information;
    case AlertStyle::critical: return QMessageBox::Critical;
  }
  return QMessageBox::Warning;
}

// Backend on Qt widgets. Alerts and save panels run modally through exec and return when the user
// answers. Panels are shown without blocking and stay in windows_ until closePanels deletes them.
class GuiBackend : public Backend {
 public:
  std::string_view name() const override { return "gui"; }
  // True only when the Qt instance is a QApplication with widgets, not a core application.
  bool hasApplication() const override { return qobject_cast<QApplication*>(QApplication::instance()) != nullptr; }
  void activateApplication() override {
    // Raising happens per window: the modal dialogs below ask for activation when shown.
    if (QWidget* window = QApplication::activeWindow()) {
      window->raise();
      window->activateWindow();
    }
  }
  // Returns alertFirstButtonReturn plus the index of the clicked button. Example: buttons
  // {"Replace", "Cancel"} give alertFirstButtonReturn + 1 for Cancel. When no listed button was
  // clicked, the first is reported.
  int runAlert(const Alert& alert) override {
    QMessageBox box;
    box.setIcon(iconFor(alert.style));
    box.setWindowTitle(QString::fromStdString(alert.messageText));
    // File names are shown as they are, never taken for markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(alert.messageText));
    box.setInformativeText(QString::fromStdString(alert.informativeText));
    // setInformativeText creates this label, so the lookup must follow that call; the label is
    // then switched to plain text too.
    if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
      informative->setTextFormat(Qt::PlainText);
    }
    std::vector<QPushButton*> buttons;
    for (const std::string& title : alert.buttons) {
      buttons.push_back(box.addButton(QString::fromStdString(title), QMessageBox::AcceptRole));
    }
    // With no titles given, a single OK button makes sure the box can be answered.
    if (buttons.empty()) buttons.push_back(box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole));
    box.setDefaultButton(buttons.front());
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      if (box.clickedButton() == buttons[i]) return alertFirstButtonReturn + static_cast<int>(i);
    }
    return alertFirstButtonReturn;
  }
  SavePanelResult runSavePanel(const SavePanel& panel) override {
    QFileDialog dialog;
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setWindowTitle(QString::fromStdString(panel.title));
    // Qt's own dialog, so that the message can sit in its layout, below the file list.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    // The message goes in a new bottom row spanning every column, and the dialog owns the label.
    // When the layout is not a grid, no message is shown.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
      auto* message = new QLabel(QString::fromStdString(panel.message), &dialog);
      message->setObjectName(QStringLiteral("savePanelMessage"));
      message->setTextFormat(Qt::PlainText);
      message->setWordWrap(true);
      grid->addWidget(message, grid->rowCount(), 0, 1, -1);
    }
    dialog.setDirectory(QString::fromStdString(panel.directory.string()));
    dialog.selectFile(QString::fromStdString(panel.nameFieldStringValue));
    if (panel.allowedContentType) {
      const QString extension = QString::fromStdString(panel.allowedContentType->extension);
      dialog.setNameFilter(QStringLiteral("%1 (*.%2)").arg(extension.toUpper(), extension));
      dialog.setDefaultSuffix(extension);
    }
    // The dialog is read-only when the panel may not create directories.
    dialog.setOption(QFileDialog::ReadOnly, !panel.canCreateDirectories);
    dialog.setWindowModality(Qt::ApplicationModal);
    // A cancelled dialog returns a default result. An accepted dialog with no selection reports OK
    // without a path.
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return {modalResponseOK, std::nullopt};
    return {modalResponseOK, std::filesystem::path(chosen.front().toStdString())};
  }

  bool presentPanel(const PanelContent& content, const std::string& title) override {
    if (!hasApplication()) return false;
    QWidget* window = makePanelWindow(content, title);
    // Closing a panel only hides it, so windows_ stays its owner until closePanels.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    windows_.emplace_back(window);
    window->show();
    window->raise();
    window->activateWindow();
    return true;
  }

  void closePanels() override {
    // QPointer turns null when Qt deletes the widget elsewhere, and deleting null does nothing.
    for (auto& window : windows_) delete window.data();
    windows_.clear();
  }

  void beep() override { QApplication::beep(); }

 private:
  std::vector<QPointer<QWidget>> windows_;
};

}  // namespace

std::shared_ptr<Backend> makeGuiBackend() { return std::make_shared<GuiBackend>(); }

}  // namespace tavrin::ui
