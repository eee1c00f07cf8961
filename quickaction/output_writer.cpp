#include "quickaction/output_writer.hpp"

#include "platform/dispatch/dispatch.hpp"
#include "platform/ui/ui.hpp"
#include "platform/uttype/uttype.hpp"
#include "quickaction/quick_action_log.hpp"

namespace tavrin::quickaction {

using foundation::Error;

bool isSandboxRefusal(const Error& error) {
  if (error.domain() == foundation::cocoaErrorDomain) {
    return error.code() == foundation::cocoa::fileWriteNoPermission ||
           error.code() == foundation::cocoa::fileWriteVolumeReadOnly;
  }
  if (error.domain() == foundation::posixErrorDomain) {
    return error.code() == EPERM || error.code() == EACCES;
  }
  return false;
}

void TavrinQuickActionEngine::writeOutput(std::span<const std::uint8_t> bytes, const Plan& plan,
                                          const Url& source, const std::string& fileName) const {
  if (plan.inPlace) {
    writeInPlace(source, bytes, fileName);
    return;
  }
  try {
    writeSibling(plan.destination, source, bytes);
    return;
  } catch (const Error& error) {
    if (!isSandboxRefusal(error)) {
      throw TavrinQuickActionError(fileName, "could not write " + plan.destination.lastPathComponent() +
                                                 ": " + error.localizedDescription());
    }
    const log::Logger& logger = quickActionLog();
    logger.write(log::Level::error, "%{public}s: sibling write refused (%{public}@), asking with a save panel",
                 {kind.rawValue(), error.debugDescription()});
  }
  writeViaSavePanel(bytes, plan.destination, plan.uti, fileName);
}

void writeInPlace(const Url& source, std::span<const std::uint8_t> bytes, const std::string& fileName) {
  const foundation::FileManager& manager = foundation::FileManager::defaultManager();
  AccessorErrorSlot slot;
  foundation::FileCoordinator coordinator;
  const std::optional<Error> coordinationError = coordinator.coordinateWritingItemAtURL(
      source, foundation::WritingOptions::forReplacing,
      [&](const Url& handedOver) { replaceInPlace(handedOver, manager, bytes, slot); });
  const std::optional<Error>& error = coordinationError ? coordinationError : slot;
  if (error) {
    throw TavrinQuickActionError(fileName, "could not rewrite the file: " + error->localizedDescription());
  }
}

void replaceInPlace(const Url& target, const foundation::FileManager& manager,
                    std::span<const std::uint8_t> bytes, AccessorErrorSlot& slot) {
  Url folder = target;
  try {
    folder = manager.itemReplacementDirectory(target);
    const Url temporary = folder.appendingPathComponent(target.lastPathComponent());
    foundation::writeData(bytes, temporary, foundation::DataWriting::direct);
    manager.replaceItem(target, temporary);
  } catch (const Error& error) {
    // The replacement folder stays behind after a failed write or swap.
    slot = error;
    return;
  }
  try {
    manager.removeItem(folder);
  } catch (const Error&) {
    // The new file is in place; a leftover empty folder does not undo that.
  }
}

void writeSibling(const Url& destination, const Url& source, std::span<const std::uint8_t> bytes) {
  AccessorErrorSlot slot;
  auto presenter = std::make_shared<const TavrinRelatedItemPresenter>(source, destination);
  foundation::FileCoordinator coordinator(presenter);
  const std::optional<Error> coordinationError = coordinator.coordinateWritingItemAtURL(
      destination, foundation::WritingOptions::forReplacing,
      [&](const Url& handedOver) { writeSiblingData(handedOver, bytes, slot); });
  if (coordinationError) throw *coordinationError;
  if (slot) throw *slot;
}

void writeSiblingData(const Url& target, std::span<const std::uint8_t> bytes, AccessorErrorSlot& slot) {
  try {
    foundation::writeData(bytes, target, foundation::DataWriting::atomic);
  } catch (const Error& error) {
    slot = error;
  }
}

void writeViaSavePanel(std::span<const std::uint8_t> bytes, const Url& destination,
                       const std::string& typeIdentifier, const std::string& fileName) {
  std::optional<Url> saveLocation;
  if (dispatch::isMainThread()) {
    askForSaveLocation(fileName, destination, typeIdentifier, saveLocation);
  } else {
    dispatch::mainSync([&] { askForSaveLocation(fileName, destination, typeIdentifier, saveLocation); });
  }
  if (!saveLocation) throw TavrinQuickActionError(fileName, "save cancelled.");
  try {
    foundation::writeData(bytes, *saveLocation, foundation::DataWriting::atomic);
  } catch (const Error& error) {
    throw TavrinQuickActionError(fileName, "could not write " + saveLocation->lastPathComponent() + ": " +
                                               error.localizedDescription());
  }
}

void askForSaveLocation(const std::string& fileName, const Url& destination,
                        const std::string& typeIdentifier, std::optional<Url>& saveLocation) {
  const std::shared_ptr<ui::Backend> backend = ui::backend();
  if (backend->hasApplication()) backend->activateApplication();
  ui::SavePanel panel;
  panel.title = "Save Converted Image";
  panel.message = "Tavrin is not allowed to write next to " + fileName +
                  ". Choose where to save the converted image.";
  panel.nameFieldStringValue = destination.lastPathComponent();
  panel.directory = destination.deletingLastPathComponent().path();
  if (const auto type = uttype::Type::fromIdentifier(typeIdentifier)) {
    panel.allowedContentType =
        ui::SavePanel::ContentType{type->identifier(), type->preferredFilenameExtension().value_or("")};
  }
  panel.canCreateDirectories = true;
  const ui::SavePanelResult result = backend->runSavePanel(panel);
  if (result.response == ui::modalResponseOK && result.url) saveLocation = Url::fileURL(*result.url);
}

}  // namespace tavrin::quickaction
