// Writing one converted image: in place through a temporary file beside the source, as a sibling
// under a related-item presenter, or where the user chooses in a save panel when the sibling is
// refused.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/foundation/error.hpp"
#include "platform/foundation/files.hpp"
#include "quickaction/engine.hpp"

namespace tavrin::quickaction {

// Presents the sibling being written as an item related to the user's source file.
class TavrinRelatedItemPresenter : public foundation::FilePresenter {
 public:
  TavrinRelatedItemPresenter(Url source, Url sibling)
      : primaryURL(std::move(source)), relatedURL(std::move(sibling)) {}

  Url presentedItemURL() const override { return relatedURL; }
  std::optional<Url> primaryPresentedItemURL() const override { return primaryURL; }

  const Url primaryURL;
  const Url relatedURL;
};

using AccessorErrorSlot = std::optional<foundation::Error>;

// Content that writes `bytes`, which must outlive it.
foundation::ContentWriter contentOf(std::span<const std::uint8_t> bytes);

// True for the errors with which a sandbox refuses a write: Cocoa 513 or 642, POSIX 1 or 13.
bool isSandboxRefusal(const foundation::Error& error);

// What a sibling must never replace: the user's source file (through any name) and the other
// files selected in the same batch.
struct ProtectedFiles {
  Url source;
  foundation::FileIdentity sourceIdentity;
  const SelectedFiles* selected = nullptr;
};

// Rewrites the source where it was read, unless the real user may not write the file; raises
// TavrinQuickActionError "could not rewrite the file: …", or "the file changed while it was being
// converted." when its name no longer denotes the file that was read.
void writeInPlace(const foundation::OpenedFile& source, const foundation::ContentWriter& content,
                  const std::string& fileName);
// The in-place accessor: the content into a temporary beside the file, then the swap; nothing is
// left behind on failure. Failures of the write go to the slot only; whatever else the content
// throws passes through.
void replaceInPlace(const foundation::OpenedFile& target, const foundation::ContentWriter& content,
                    AccessorErrorSlot& slot);
// Writes the sibling into its open folder; raises the system error unchanged, or
// TavrinQuickActionError when the sibling would replace a protected file.
void writeSibling(int folder, const Url& destination, const ProtectedFiles& protectedFiles,
                  const foundation::ContentWriter& content);
// The sibling accessor: writes the content through a temporary file in the same folder, renamed over
// the name (a link there is replaced, never written through), so that a failure never leaves a
// truncated file. An existing sibling that the real user may not write is refused like a folder
// that refuses it. Failures of the write go to the slot only.
void writeSiblingData(int folder, const Url& target, const ProtectedFiles& protectedFiles,
                      const foundation::ContentWriter& content, AccessorErrorSlot& slot);
// Asks where to save, once per file (the place stays in `target`), and writes there through the
// sibling's writer and its refusals; a place that is refused is asked for again, saying why.
// `message` says why the panel opens; `cancelled` is the reason when the user gives no place.
// Raises that reason or "could not write …".
void writeViaSavePanel(const foundation::ContentWriter& content, const Plan& plan, OutputTarget& target,
                       const std::string& message, const std::string& cancelled);
// Main thread only: runs the save panel, proposing `proposal`, and leaves the chosen location, or
// nothing.
void askForSaveLocation(const std::string& message, const Url& proposal, const std::string& typeIdentifier,
                        std::optional<Url>& saveLocation);
// The panel's proposal for `destination`: its own name when nothing is there, else the first free
// "NAME 2.ext", "NAME 3.ext", … in its folder.
Url proposedLocation(const Url& destination);

}  // namespace tavrin::quickaction
