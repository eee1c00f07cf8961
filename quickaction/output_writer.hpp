// Writing one converted image: in place through an item-replacement folder, beside the source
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

// True for the errors with which a sandbox refuses a write: Cocoa 513 or 642, POSIX 1 or 13.
bool isSandboxRefusal(const foundation::Error& error);

// Rewrites the source; raises TavrinQuickActionError "could not rewrite the file: …".
void writeInPlace(const Url& source, std::span<const std::uint8_t> bytes, const std::string& fileName);
// The in-place accessor: replacement folder, the bytes under the target's name, the swap, then
// the folder's removal (whose failure is ignored). Failures go to the slot only.
void replaceInPlace(const Url& target, const foundation::FileManager& manager,
                    std::span<const std::uint8_t> bytes, AccessorErrorSlot& slot);
// Writes the sibling; raises the system error unchanged.
void writeSibling(const Url& destination, const Url& source, std::span<const std::uint8_t> bytes);
// The sibling accessor: writes the bytes through a temporary file in the same folder, renamed
// into place, so that a failure never leaves a truncated file. Failures go to the slot only.
void writeSiblingData(const Url& target, std::span<const std::uint8_t> bytes, AccessorErrorSlot& slot);
// Asks where to save and writes there; raises "save cancelled." or "could not write …".
void writeViaSavePanel(std::span<const std::uint8_t> bytes, const Url& destination,
                       const std::string& typeIdentifier, const std::string& fileName);
// Main thread only: runs the save panel and leaves the chosen location, or nothing.
void askForSaveLocation(const std::string& fileName, const Url& destination,
                        const std::string& typeIdentifier, std::optional<Url>& saveLocation);

}  // namespace tavrin::quickaction
