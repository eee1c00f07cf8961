#include "quickaction/output_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/dispatch/dispatch.hpp"
#include "platform/imageio/byte_sink.hpp"
#include "platform/ui/ui.hpp"
#include "platform/uttype/uttype.hpp"
#include "quickaction/quick_action_log.hpp"

namespace tavrin::quickaction {

using foundation::Error;

foundation::ContentWriter contentOf(std::span<const std::uint8_t> bytes) {
  return [bytes](int fd) { imageio::FileSink(fd).write(bytes); };
}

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
                                          const Url& source, const foundation::OpenedFile& opened,
                                          const std::string& fileName,
                                          const SelectedFiles& selected) const {
  writeOutput(contentOf(bytes), plan, source, opened, fileName, selected);
}

void TavrinQuickActionEngine::writeOutput(const foundation::ContentWriter& content, const Plan& plan,
                                          const Url& source, const foundation::OpenedFile& opened,
                                          const std::string& fileName,
                                          const SelectedFiles& selected) const {
  if (plan.inPlace) {
    writeInPlace(opened, content, fileName);
    return;
  }
  try {
    writeSibling(plan.destination, ProtectedFiles{source, opened.identity(), &selected}, content);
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
  writeViaSavePanel(content, plan.destination, plan.uti, fileName);
}

namespace {

// Whether the real user, not only the folder, allows writing the file at `name` in `folder`.
bool userMayWrite(int folder, const std::string& name) {
  return ::faccessat(folder, name.c_str(), W_OK, 0) == 0 || errno == ENOENT;
}

// The identities `name` in `folder` stands for: the entry itself and, for a link, its target.
std::vector<foundation::FileIdentity> identitiesAt(int folder, const std::string& name) {
  std::vector<foundation::FileIdentity> identities;
  struct stat status {};
  if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    identities.push_back({status.st_dev, status.st_ino});
  }
  if (::fstatat(folder, name.c_str(), &status, 0) == 0) identities.push_back({status.st_dev, status.st_ino});
  return identities;
}

// Whether the sibling's name denotes one of the selected files, by identity or by resolved path.
bool denotesSelected(const Url& target, const std::vector<foundation::FileIdentity>& identities,
                     const SelectedFiles& selected) {
  for (const foundation::FileIdentity& identity : identities) {
    if (selected.identities.contains(identity)) return true;
  }
  const std::filesystem::path path = target.path();
  return selected.paths.contains(foundation::resolvedPath(path.parent_path()) / path.filename()) ||
         selected.paths.contains(foundation::resolvedPath(path));
}

// Refuses a sibling whose name denotes the source itself or another selected file.
void refuseReplacingProtected(int folder, const Url& target, const ProtectedFiles& protectedFiles) {
  const std::string fileName = protectedFiles.source.lastPathComponent();
  const std::string name = target.lastPathComponent();
  const std::vector<foundation::FileIdentity> identities = identitiesAt(folder, name);
  if (target == protectedFiles.source ||
      std::find(identities.begin(), identities.end(), protectedFiles.sourceIdentity) != identities.end()) {
    throw TavrinQuickActionError(fileName, "the converted image would replace the file itself.");
  }
  if (protectedFiles.selected != nullptr && denotesSelected(target, identities, *protectedFiles.selected)) {
    throw TavrinQuickActionError(fileName, "the converted image would replace " + name + ", which is selected too.");
  }
}

}  // namespace

void writeInPlace(const foundation::OpenedFile& source, const foundation::ContentWriter& content,
                  const std::string& fileName) {
  AccessorErrorSlot slot;
  foundation::FileCoordinator coordinator;
  std::optional<Error> coordinationError;
  try {
    coordinationError = coordinator.coordinateWritingItemAtURL(
        Url::fileURL(source.resolvedPath()), foundation::WritingOptions::forReplacing,
        [&](const Url&) { replaceInPlace(source, content, slot); });
  } catch (const foundation::FileChangedError& changed) {
    throw TavrinQuickActionError(fileName, changed.what());
  }
  const std::optional<Error>& error = coordinationError ? coordinationError : slot;
  if (error) {
    throw TavrinQuickActionError(fileName, "could not rewrite the file: " + error->localizedDescription());
  }
}

void replaceInPlace(const foundation::OpenedFile& target, const foundation::ContentWriter& content,
                    AccessorErrorSlot& slot) {
  try {
    // Renaming over the file needs only the folder's permission; the file's own counts too.
    if (!userMayWrite(target.folder(), target.name())) {
      throw foundation::fileError(errno, target.resolvedPath(), foundation::FileOperation::write);
    }
    foundation::Replacement replacement;
    replacement.mode = target.status().st_mode;
    replacement.original = &target;
    replacement.expected = target.identity();
    foundation::replaceInFolder(target.folder(), target.name(), content, target.resolvedPath(),
                                replacement);
  } catch (const Error& error) {
    slot = error;
  }
}

void writeSibling(const Url& destination, const ProtectedFiles& protectedFiles,
                  const foundation::ContentWriter& content) {
  AccessorErrorSlot slot;
  auto presenter =
      std::make_shared<const TavrinRelatedItemPresenter>(protectedFiles.source, destination);
  foundation::FileCoordinator coordinator(presenter);
  const std::optional<Error> coordinationError = coordinator.coordinateWritingItemAtURL(
      destination, foundation::WritingOptions::forReplacing,
      [&](const Url& handedOver) { writeSiblingData(handedOver, protectedFiles, content, slot); });
  if (coordinationError) throw *coordinationError;
  if (slot) throw *slot;
}

void writeSiblingData(const Url& target, const ProtectedFiles& protectedFiles,
                      const foundation::ContentWriter& content, AccessorErrorSlot& slot) {
  try {
    const std::filesystem::path path = target.path();
    const foundation::FileDescriptor folder = foundation::openFolder(path.parent_path());
    if (folder.get() < 0)
      throw foundation::fileError(errno, path, foundation::FileOperation::write);
    const std::string name = target.lastPathComponent();
    refuseReplacingProtected(folder.get(), target, protectedFiles);
    struct stat existing {};
    const bool exists = ::fstatat(folder.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    // A write-protected file is refused as a folder that refuses new files is.
    if (exists && S_ISREG(existing.st_mode) && !userMayWrite(folder.get(), name)) {
      throw foundation::fileError(errno, path, foundation::FileOperation::write);
    }
    foundation::Replacement replacement;
    // A sibling written again keeps the mode the user may have given the first one.
    if (exists && S_ISREG(existing.st_mode)) replacement.mode = existing.st_mode;
    replacement.beforeSwap = [&] {
      refuseReplacingProtected(folder.get(), target, protectedFiles);
    };
    foundation::replaceInFolder(folder.get(), name, content, path, replacement);
  } catch (const Error& error) {
    slot = error;
  }
}

void writeViaSavePanel(const foundation::ContentWriter& content, const Url& destination,
                       const std::string& typeIdentifier, const std::string& fileName) {
  std::optional<Url> saveLocation;
  if (dispatch::isMainThread()) {
    askForSaveLocation(fileName, destination, typeIdentifier, saveLocation);
  } else {
    dispatch::mainSync([&] { askForSaveLocation(fileName, destination, typeIdentifier, saveLocation); });
  }
  if (!saveLocation) throw TavrinQuickActionError(fileName, "save cancelled.");
  try {
    foundation::writeData(content, *saveLocation);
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
