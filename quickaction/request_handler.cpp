/*
 * Runs a request in a bundle without a panel and ends any finished batch. beginRequest checks the
 * configured kind, flattens the input items' attachments and starts an engine with no target
 * space. The batch's callback calls finishRequest, which either completes the request or shows an
 * alert listing the failed files and then cancels. The alert helpers are also used by the profile
 * panel.
 */
#include "quickaction/request_handler.hpp"

#include "platform/dispatch/dispatch.hpp"
#include "platform/log/printable.hpp"
#include "platform/ui/ui.hpp"

namespace tavrin::quickaction {

ItemProviders attachmentProviders(const std::vector<std::any>& inputItems) {
  ItemProviders providers;
  for (const std::any& item : inputItems) {
    // any_cast on a pointer gives null for items of any other type, and those items are skipped.
    if (const auto* extensionItem = std::any_cast<extension::ExtensionItem>(&item)) {
      providers.insert(providers.end(), extensionItem->attachments.begin(),
                       extensionItem->attachments.end());
    }
  }
  return providers;
}

void TavrinQuickActionRequestHandler::beginRequest(std::shared_ptr<extension::Context> context) {
  const std::optional<TavrinQuickActionKind> kind = TavrinQuickActionKind::configured();
  // The colour-profile kind is refused here as not configured: only the panel supplies its target
  // colour space, and this handler passes none.
  if (!kind || *kind == TavrinQuickActionKind::convertColorProfile) {
    context->cancelRequest(kindNotConfiguredError());
    return;
  }
  ItemProviders providers = attachmentProviders(context->inputItems());
  if (providers.empty()) {
    context->cancelRequest(noImageSelectedError());
    return;
  }
  auto engine = std::make_shared<TavrinQuickActionEngine>(*kind, nullptr, defaultLossyQuality);
  engine->convertBatch(std::move(providers),
                       [context, kind = *kind](const std::vector<Outcome>& outcomes,
                                               const std::vector<TavrinQuickActionError>& errors) {
                         finishRequest(outcomes, errors, *context, kind);
                       });
}

void finishRequest(const std::vector<Outcome>& /*outcomes*/,
                   const std::vector<TavrinQuickActionError>& errors,
                   extension::Context& context, TavrinQuickActionKind kind) {
  if (errors.empty()) {
    context.completeRequest({});
    return;
  }
  const foundation::Error error = combinedError(errors);
  presentAlertOnMain(kind.displayTitle() + " could not convert every image", alertMessage(errors));
  context.cancelRequest(error);
}

std::string alertMessage(std::span<const TavrinQuickActionError> errors) {
  std::string message;
  for (const TavrinQuickActionError& error : errors) {
    if (!message.empty()) message.push_back('\n');
    // Each description is escaped before it is joined, so a file name cannot add lines to the
    // message.
    message += log::printable(error.errorDescription());
  }
  return message;
}

void presentAlert(const std::string& title, const std::string& message) {
  const std::shared_ptr<ui::Backend> backend = ui::backend();
  // Brings the application forward first when there is one, so the alert is not left behind other
  // windows.
  if (backend->hasApplication()) backend->activateApplication();
  backend->runAlert({ui::AlertStyle::warning, title, message, {"OK"}});
}

void presentAlertOnMain(const std::string& title, const std::string& message) {
  if (dispatch::isMainThread()) {
    presentAlert(title, message);
  } else {
    // The captured references stay valid because this thread waits until the alert is dismissed.
    dispatch::mainSync([&] { presentAlert(title, message); });
  }
}

}  // namespace tavrin::quickaction
