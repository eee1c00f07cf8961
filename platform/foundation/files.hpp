// Files: coordinated writes, file presenters, the item-replacement folder, replacing an item and
// writing data. There is no system coordination service here: a coordinator runs its accessor
// once, on the calling thread, with the URL it was given, and a presenter is plain data.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "platform/foundation/error.hpp"
#include "platform/foundation/url.hpp"

namespace tavrin::foundation {

// Describes an item taking part in a coordination.
class FilePresenter {
 public:
  virtual ~FilePresenter() = default;
  virtual Url presentedItemURL() const = 0;
  // The item the presented one is related to, for related-item access; none by default.
  virtual std::optional<Url> primaryPresentedItemURL() const { return std::nullopt; }
};

enum class WritingOptions { none = 0, forReplacing = 8 };

class FileCoordinator {
 public:
  explicit FileCoordinator(std::shared_ptr<const FilePresenter> presenter = nullptr)
      : presenter_(std::move(presenter)) {}

  // Runs `accessor` once, synchronously, with the URL to write. Returns the coordination's own
  // error, in which case the accessor has not run; coordination cannot fail on this platform.
  std::optional<Error> coordinateWritingItemAtURL(const Url& url, WritingOptions options,
                                                  const std::function<void(const Url&)>& accessor);

  const std::shared_ptr<const FilePresenter>& presenter() const { return presenter_; }

 private:
  std::shared_ptr<const FilePresenter> presenter_;
};

enum class DataWriting {
  // Opens the file (creating or truncating it) and writes the bytes there.
  direct,
  // Writes a temporary file in the same folder and renames it over the target, so that a
  // reader (or a crash) never sees a half-written file.
  atomic,
};

// Writes bytes to a file and flushes them to the disk. Throws foundation::Error naming the file.
void writeData(std::span<const std::uint8_t> bytes, const Url& url, DataWriting writing);

class FileManager {
 public:
  static FileManager& defaultManager();

  // A new, empty folder on the same file system as `appropriateFor` (beside the file a symlink
  // points to), for building the replacement of that item.
  Url itemReplacementDirectory(const Url& appropriateFor) const;

  // Puts `replacement` in the place of `target` by renaming it over the target, after its bytes
  // are on disk, then flushes the folder. The new file keeps the target's permission bits, its
  // owner where the process may set it, and its extended attributes. A symlinked target is
  // replaced at the file it points to; the link stays a link.
  void replaceItem(const Url& target, const Url& replacement) const;

  // Removes a file or a folder with everything in it.
  void removeItem(const Url& url) const;
};

// The file a path names, following symlinks; the path itself when it does not resolve.
std::filesystem::path resolvedPath(const std::filesystem::path& path);

}  // namespace tavrin::foundation
