/*
 * Writes one converted image in one of two ways. In place, the source's name is swapped to a new
 * file under file coordination. Otherwise a sibling file is written in a folder opened earlier.
 * When the sibling is refused with a permission-type error, or its name holds a result written
 * earlier in the batch, a save panel asks for a place, and asks again each time that place is
 * refused too. target.batch.written records the identity and current path of each result, so later
 * files cannot replace them. target.chosenLocation keeps a place chosen in the panel for retries.
 * Each accessor stores its write failure in a slot, which the caller checks after coordination.
 */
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

// The lambda holds the span, not the bytes it views. Each call writes the whole span to the
// descriptor through a FileSink.
foundation::ContentWriter contentOf(std::span<const std::uint8_t> bytes) {
  return [bytes](int fd) { imageio::FileSink(fd).write(bytes); };
}

// Only no-permission and read-only-volume codes count. Any other error, such as a full disk,
// returns false, so it is reported and opens no save panel.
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

// Wraps the bytes as content so that both overloads follow one routing.
void TavrinQuickActionEngine::writeOutput(std::span<const std::uint8_t> bytes, const Plan& plan,
                                          OutputTarget& target) const {
  writeOutput(contentOf(bytes), plan, target);
}

namespace {

// Raises only an ASCII lowercase first letter, so "the converted image would replace…" becomes
// "The converted image would replace…" inside the panel text. Empty text is returned unchanged.
std::string sentence(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

// The path of an open folder as the system names it now.
std::filesystem::path folderPath(int folder, const std::filesystem::path& fallback) {
  // The /proc link of the descriptor names the folder where it is now, even after a rename. If the
  // link can't be read, the fallback path is resolved instead.
  std::error_code error;
  const std::filesystem::path path =
      std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(folder), error);
  return error ? foundation::resolvedPath(fallback) : path;
}

// The identities `name` in `folder` stands for: the entry itself and, for a link, its target.
std::vector<foundation::FileIdentity> identitiesAt(int folder, const std::string& name) {
  // The first stat does not follow a link and gives the entry itself; the second follows it to the
  // target. A plain file yields the same identity twice, and a missing name leaves the vector
  // empty.
  std::vector<foundation::FileIdentity> identities;
  struct stat status {};
  if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    identities.push_back({status.st_dev, status.st_ino});
  }
  if (::fstatat(folder, name.c_str(), &status, 0) == 0) identities.push_back({status.st_dev, status.st_ino});
  return identities;
}

// The result written earlier in the batch that `target` in its open folder denotes, if any.
const WrittenFile* writtenEarlier(int folder, const Url& target, const SelectedFiles& batch) {
  // A result matches by its recorded path under the folder's current path, or by either identity.
  // So a link to an earlier result, or another name for it, is caught too. The first match in
  // write order is returned.
  const std::string name = target.lastPathComponent();
  const std::vector<foundation::FileIdentity> identities = identitiesAt(folder, name);
  const std::filesystem::path path = folderPath(folder, target.path().parent_path()) / name;
  for (const WrittenFile& written : batch.written) {
    if (written.path == path ||
        std::find(identities.begin(), identities.end(), written.identity) != identities.end()) {
      return &written;
    }
  }
  return nullptr;
}

// Why a result may not take the name of one written earlier in the batch; a refusal, like a folder's.
Error writtenEarlierError(const WrittenFile& earlier) {
  // Uses Cocoa's no-permission code, so isSandboxRefusal treats it like a folder's refusal and the
  // caller turns to the save panel instead of failing the file.
  return Error(std::string(foundation::cocoaErrorDomain), foundation::cocoa::fileWriteNoPermission,
               {{std::string(foundation::localizedDescriptionKey),
                 "The file \"" + earlier.path.filename().string() + "\" was written from " + earlier.sourceName +
                     " earlier in this run."},
                {std::string(foundation::filePathKey), earlier.path.string()}});
}

// Records the entry without following links, which is the name the rename just replaced. If the
// stat fails, nothing is recorded and later files are not checked against this result.
void recordWritten(int folder, const Url& written, const std::string& sourceName, SelectedFiles& batch) {
  const std::string name = written.lastPathComponent();
  struct stat status {};
  if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return;
  batch.written.push_back({{status.st_dev, status.st_ino},
                           folderPath(folder, written.path().parent_path()) / name, sourceName});
}

// selected points into target.batch, so the result must not outlive target.
ProtectedFiles protectedFilesOf(const OutputTarget& target) {
  return ProtectedFiles{target.source, target.opened.identity(), &target.batch};
}

// Writes the result at `location` in the open `folder` unless a result of this batch is there,
// and records it.
void writeBeside(int folder, const Url& location, OutputTarget& target, const foundation::ContentWriter& content) {
  // The check against earlier results comes before the write, and the record comes only after
  // success, so a failed write never blocks a later file.
  if (const WrittenFile* earlier = writtenEarlier(folder, location, target.batch)) throw writtenEarlierError(*earlier);
  writeSibling(folder, location, protectedFilesOf(target), content);
  recordWritten(folder, location, target.fileName, target.batch);
}

}  // namespace

void TavrinQuickActionEngine::writeOutput(const foundation::ContentWriter& content, const Plan& plan,
                                          OutputTarget& target) const {
  // In place there is no fallback: every failure leaves writeInPlace as TavrinQuickActionError.
  if (plan.inPlace) {
    writeInPlace(target.opened, content, target.fileName);
    return;
  }
  // These are the panel texts for a permission refusal. They are replaced below when an earlier
  // result already holds the name.
  std::string message = "Tavrin is not allowed to write next to " + target.fileName +
                        ". Choose where to save the converted image.";
  std::string cancelled = "save cancelled.";
  // A place chosen in the panel for this file, on an earlier try, is used again without asking.
  if (!target.chosenLocation) {
    // A negative folder means the sibling folder could not be opened. Its saved errno becomes a
    // file error and passes through the same refusal test, so EACCES or EPERM still leads to the
    // panel.
    const int folder = target.siblingFolder.get();
    const WrittenFile* earlier = folder >= 0 ? writtenEarlier(folder, plan.destination, target.batch) : nullptr;
    std::optional<Error> refusal;
    // On a collision with an earlier result, nothing is written. The panel opens with a message
    // that names that file and its source.
    if (earlier != nullptr) {
      refusal = writtenEarlierError(*earlier);
      message = "The converted image of " + target.fileName + " would replace " + earlier->path.filename().string() +
                ", written from " + earlier->sourceName + " earlier in this run. Choose where to save it.";
      cancelled = "the converted image would replace " + earlier->path.filename().string() + ", written from " +
                  earlier->sourceName + " earlier in this run; save cancelled.";
    } else {
      try {
        if (folder < 0)
          throw foundation::fileError(target.siblingFolderError, plan.destination.path(), foundation::FileOperation::write);
        writeBeside(folder, plan.destination, target, content);
        return;
      } catch (const Error& error) {
        // Errors other than refusals end this file with the system's description, and no panel is
        // shown.
        if (!isSandboxRefusal(error)) {
          throw TavrinQuickActionError(target.fileName, "could not write " + plan.destination.lastPathComponent() +
                                                            ": " + error.localizedDescription());
        }
        refusal = error;
      }
    }
    // Every path that reaches this line has set refusal, either from the earlier result or from
    // the caught error.
    const log::Logger& logger = quickActionLog();
    logger.write(log::Level::error, "%{public}s: sibling write refused (%{public}@), asking with a save panel",
                 {kind.rawValue(), refusal->debugDescription()});
  }
  writeViaSavePanel(content, plan, target, message, cancelled);
}

namespace {

// Whether the real user, not only the folder, allows writing the file at `name` in `folder`.
bool userMayWrite(int folder, const std::string& name) {
  // faccessat with flags 0 checks the real user and group IDs. A missing name (ENOENT) counts as
  // writable because the rename will create it. Otherwise errno is left for notWritable.
  return ::faccessat(folder, name.c_str(), W_OK, 0) == 0 || errno == ENOENT;
}

// Whether the sibling's name in its open folder denotes one of the selected files, by identity or
// by resolved path.
bool denotesSelected(int folder, const Url& target, const std::vector<foundation::FileIdentity>& identities,
                     const SelectedFiles& selected) {
  // Identities are compared first. Then the path is compared both as composed and fully resolved,
  // so a name reached through a linked folder still matches a selected path.
  for (const foundation::FileIdentity& identity : identities) {
    if (selected.identities.contains(identity)) return true;
  }
  const std::filesystem::path path = folderPath(folder, target.path().parent_path()) / target.lastPathComponent();
  return selected.paths.contains(path) || selected.paths.contains(foundation::resolvedPath(path));
}

// Why the user may not write an existing file: its own permission, or the system's reason.
Error notWritable(int errnum, const std::filesystem::path& file) {
  // Permission errors become the write-protected-file error. Any other errno keeps the system's
  // own description.
  if (errnum == EACCES || errnum == EPERM) return foundation::writeProtectedFileError(file);
  return foundation::fileError(errnum, file, foundation::FileOperation::write);
}

// Refuses a sibling whose name denotes the source itself or another selected file.
void refuseReplacingProtected(int folder, const Url& target, const ProtectedFiles& protectedFiles) {
  const std::string fileName = protectedFiles.source.lastPathComponent();
  const std::string name = target.lastPathComponent();
  const std::vector<foundation::FileIdentity> identities = identitiesAt(folder, name);
  // The source is caught by URL equality or by the identity of the entry or its link target, so a
  // link or a hard link to the source is refused too.
  if (target == protectedFiles.source ||
      std::find(identities.begin(), identities.end(), protectedFiles.sourceIdentity) != identities.end()) {
    throw TavrinQuickActionError(fileName, "the converted image would replace the file itself.");
  }
  // A null selected set protects only the source.
  if (protectedFiles.selected != nullptr && denotesSelected(folder, target, identities, *protectedFiles.selected)) {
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
  // A coordination error wins over the slot, since the accessor may not have run when coordination
  // failed.
  const std::optional<Error>& error = coordinationError ? coordinationError : slot;
  if (error) {
    throw TavrinQuickActionError(fileName, "could not rewrite the file: " + error->localizedDescription());
  }
}

void replaceInPlace(const foundation::OpenedFile& target, const foundation::ContentWriter& content,
                    AccessorErrorSlot& slot) {
  try {
    // Renaming over the file needs only the folder's permission; the file's own counts too.
    if (!userMayWrite(target.folder(), target.name())) throw notWritable(errno, target.resolvedPath());
    foundation::Replacement replacement;
    // The swap keeps the original's mode. It also passes the identity that was read, so
    // replaceInFolder can compare it with what the name holds at the swap.
    replacement.mode = target.status().st_mode;
    replacement.original = &target;
    replacement.expected = target.identity();
    foundation::replaceInFolder(target.folder(), target.name(), content, target.resolvedPath(),
                                replacement);
  } catch (const Error& error) {
    slot = error;
  }
}

void writeSibling(int folder, const Url& destination, const ProtectedFiles& protectedFiles,
                  const foundation::ContentWriter& content) {
  AccessorErrorSlot slot;
  // The presenter names the source as the primary item and the sibling as the related one. The
  // accessor writes to the URL that coordination hands over.
  auto presenter =
      std::make_shared<const TavrinRelatedItemPresenter>(protectedFiles.source, destination);
  foundation::FileCoordinator coordinator(presenter);
  const std::optional<Error> coordinationError = coordinator.coordinateWritingItemAtURL(
      destination, foundation::WritingOptions::forReplacing,
      [&](const Url& handedOver) { writeSiblingData(folder, handedOver, protectedFiles, content, slot); });
  // Both errors are rethrown unchanged, so the caller's isSandboxRefusal sees the original domain
  // and code.
  if (coordinationError) throw *coordinationError;
  if (slot) throw *slot;
}

void writeSiblingData(int folder, const Url& target, const ProtectedFiles& protectedFiles,
                      const foundation::ContentWriter& content, AccessorErrorSlot& slot) {
  try {
    const std::filesystem::path path = target.path();
    const std::string name = target.lastPathComponent();
    // This check is repeated in beforeSwap below, so a name that comes to denote a protected file
    // during the write is still refused just before the rename.
    refuseReplacingProtected(folder, target, protectedFiles);
    struct stat existing {};
    // Without following links, a link at the name is not a regular file: its target's permission
    // is not checked, its mode is not copied, and the rename replaces it.
    const bool exists = ::fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    // A write-protected file is refused as a folder that refuses new files is.
    if (exists && S_ISREG(existing.st_mode) && !userMayWrite(folder, name)) throw notWritable(errno, path);
    foundation::Replacement replacement;
    // A sibling written again keeps the mode the user may have given the first one.
    if (exists && S_ISREG(existing.st_mode)) replacement.mode = existing.st_mode;
    replacement.beforeSwap = [&] { refuseReplacingProtected(folder, target, protectedFiles); };
    foundation::replaceInFolder(folder, name, content, path, replacement);
  } catch (const Error& error) {
    slot = error;
  }
}

Url proposedLocation(const Url& destination) {
  struct stat status {};
  // lstat counts even a dangling link as taken. For example, if "photo.jpg" and "photo 2.jpg" both
  // exist, the loop returns "photo 3.jpg". A name with no extension gets "photo 2". The loop stops
  // only at a free name.
  if (::lstat(destination.path().c_str(), &status) != 0) return destination;
  const Url stem = destination.deletingPathExtension();
  const std::string extension = destination.pathExtension();
  const std::string base = stem.lastPathComponent();
  for (int number = 2;; ++number) {
    Url candidate = stem.deletingLastPathComponent().appendingPathComponent(base + " " + std::to_string(number));
    if (!extension.empty()) candidate = candidate.appendingPathExtension(extension);
    if (::lstat(candidate.path().c_str(), &status) != 0) return candidate;
  }
}

void writeViaSavePanel(const foundation::ContentWriter& content, const Plan& plan, OutputTarget& target,
                       const std::string& message, const std::string& cancelled) {
  // This starts as the caller's message and is replaced after each refused place.
  std::string asking = message;
  while (true) {
    if (!target.chosenLocation) {
      const Url proposal = proposedLocation(plan.destination);
      std::optional<Url> saveLocation;
      // The panel runs on the main thread. From any other thread, mainSync blocks until the user
      // answers.
      if (dispatch::isMainThread()) {
        askForSaveLocation(asking, proposal, plan.uti, saveLocation);
      } else {
        dispatch::mainSync([&] { askForSaveLocation(asking, proposal, plan.uti, saveLocation); });
      }
      if (!saveLocation) throw TavrinQuickActionError(target.fileName, cancelled);
      target.chosenLocation = std::move(saveLocation);
    }
    const Url chosen = *target.chosenLocation;
    std::string problem;
    try {
      // The folder descriptor closes when this scope ends. An open failure becomes an errno file
      // error, which then passes through the refusal test.
      const foundation::FileDescriptor folder = foundation::openFolder(chosen.path().parent_path());
      if (folder.get() < 0) throw foundation::fileError(errno, chosen.path(), foundation::FileOperation::write);
      writeBeside(folder.get(), chosen, target, content);
      return;
    } catch (const TavrinQuickActionError& refused) {
      // Protection refusals never end the file here. Their reason, capitalized, is shown in the
      // next panel.
      problem = sentence(refused.reason());
    } catch (const Error& error) {
      if (!isSandboxRefusal(error)) {
        throw TavrinQuickActionError(target.fileName, "could not write " + chosen.lastPathComponent() + ": " +
                                                          error.localizedDescription());
      }
      problem = error.localizedDescription();
    }
    // The place is refused like a sibling would be: ask again, saying why.
    target.chosenLocation.reset();
    // For example: "a.png cannot be used: The converted image would replace the file itself.
    // Choose another place to save the converted image of a.heic."
    asking = chosen.lastPathComponent() + " cannot be used: " + problem +
             " Choose another place to save the converted image of " + target.fileName + ".";
  }
}

void askForSaveLocation(const std::string& message, const Url& proposal, const std::string& typeIdentifier,
                        std::optional<Url>& saveLocation) {
  const std::shared_ptr<ui::Backend> backend = ui::backend();
  // The application is activated so that the panel comes to the front.
  if (backend->hasApplication()) backend->activateApplication();
  ui::SavePanel panel;
  panel.title = "Save Converted Image";
  panel.message = message;
  panel.nameFieldStringValue = proposal.lastPathComponent();
  panel.directory = proposal.deletingLastPathComponent().path();
  // An identifier with no known type leaves the panel without a content-type restriction.
  if (const auto type = uttype::Type::fromIdentifier(typeIdentifier)) {
    // The proposal's own extension when it names the type ("jpg" as well as "jpeg"), so that a
    // name typed with it gets no second one.
    const std::string extension = proposal.pathExtension();
    const auto proposed = uttype::Type::fromFilenameExtension(extension);
    panel.allowedContentType = ui::SavePanel::ContentType{
        type->identifier(), proposed && proposed->conformsTo(*type) ? extension
                                                                    : type->preferredFilenameExtension().value_or("")};
  }
  panel.canCreateDirectories = true;
  const ui::SavePanelResult result = backend->runSavePanel(panel);
  // saveLocation is set only on OK with a URL. Otherwise it stays empty, and the caller reads that
  // as a cancel.
  if (result.response == ui::modalResponseOK && result.url) saveLocation = Url::fileURL(*result.url);
}

}  // namespace tavrin::quickaction
