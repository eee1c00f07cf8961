// Files: coordinated writes, file presenters, files opened once for reading, and replacing a
// file through a temporary beside it. There is no system coordination service here: a coordinator
// runs its accessor once, on the calling thread, with the URL it was given, and a presenter is
// plain data.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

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

// Owns a file descriptor and closes it when it goes.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  ~FileDescriptor() { (void)close(); }
  int get() const { return fd_; }
  // Closes now, giving close's result: a deferred write error may only show here.
  int close();

 private:
  int fd_ = -1;
};

// Opens a folder for the calls relative to it (openat, renameat, …); one that may be passed through
// but not listed is opened as a path only. The descriptor is -1, with errno set, on failure.
FileDescriptor openFolder(const std::filesystem::path& folder);

// A file's identity on its system: device and inode.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file a path names, following links; none when nothing is there.
std::optional<FileIdentity> identityOf(const std::filesystem::path& path);

// A file opened for reading, resolved once: the folder that holds the file itself (links
// followed) stays open, so that a later replacement goes into that very folder, under that name.
// Opening never blocks and never follows a link at the final name.
class OpenedFile {
 public:
  // Throws Error (read) naming `path` when it does not resolve or cannot be opened.
  explicit OpenedFile(const std::filesystem::path& path);

  // The descriptor to read from; -1 when the file is no regular file (it is then not opened).
  int descriptor() const { return file_.get(); }
  int folder() const { return folder_.get(); }
  // The resolved file's name in its folder, and its whole resolved path.
  const std::string& name() const { return name_; }
  const std::filesystem::path& resolvedPath() const { return resolved_; }
  const struct stat& status() const { return status_; }
  FileIdentity identity() const { return {status_.st_dev, status_.st_ino}; }
  bool isRegular() const;

 private:
  std::filesystem::path resolved_;
  std::string name_;
  FileDescriptor folder_;
  FileDescriptor file_;
  struct stat status_ {};
};

// Thrown by a replacement when the name no longer denotes the file that was read.
class FileChangedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How the new file of a replacement is made and when it may take the name.
struct Replacement {
  // Permission bits of the new file; none: those of new files (0666 less the umask).
  std::optional<mode_t> mode;
  // The file whose owner and extended attributes the new file takes, when it may.
  const OpenedFile* original = nullptr;
  // The swap goes ahead only while the name still denotes this file (else FileChangedError).
  std::optional<FileIdentity> expected;
  // Runs just before the swap; may throw to stop it.
  std::function<void()> beforeSwap;
};

// Writes `bytes` as `name` in the open `folder`: into a short-named temporary file there, flushed,
// then renamed over the name, so that the name shows the old file or the new one, whole. A link at
// the name is replaced, never written through. The temporary is removed on every failure, and
// also when SIGINT, SIGTERM or SIGHUP end the process meanwhile. Throws Error (write) naming
// `reportedFile`, FileChangedError, or whatever `beforeSwap` throws.
void replaceInFolder(int folder, const std::string& name, std::span<const std::uint8_t> bytes,
                     const std::filesystem::path& reportedFile,
                     const Replacement& replacement = {});

// What a replacement puts in its new file, written through the open descriptor as it is made, so
// that a large file is never held whole. It may be asked again for another file. A failure of its
// own writes is a std::system_error of the system category; anything else it throws ends the
// replacement unchanged.
using ContentWriter = std::function<void(int fd)>;
// replaceInFolder with the content written by `writeContent`; the system errors of its writes
// become Error (write) naming `reportedFile`.
void replaceInFolder(int folder, const std::string& name, const ContentWriter& writeContent,
                     const std::filesystem::path& reportedFile,
                     const Replacement& replacement = {});

// Writes bytes to a file through replaceInFolder, at the file a link there points to, keeping an
// existing file's permission bits. Throws Error naming the file.
void writeData(std::span<const std::uint8_t> bytes, const Url& url);
void writeData(const ContentWriter& writeContent, const Url& url);

// The error for a file whose own permission bits forbid the user to write it (the folder may
// allow it): Cocoa 513, naming the file.
Error writeProtectedFileError(const std::filesystem::path& file);

// The file a path names, following symlinks; the path itself when it does not resolve.
std::filesystem::path resolvedPath(const std::filesystem::path& path);

// What a file of this mode is when it is no regular file ("a named pipe", "a socket", "a device",
// "a folder"), for messages that refuse it; nothing for a regular file or another kind.
std::optional<std::string> specialFileKind(mode_t mode);

}  // namespace tavrin::foundation
