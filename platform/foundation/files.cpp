#include "platform/foundation/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace tavrin::foundation {
namespace {

[[noreturn]] void throwWrite(int errnum, const std::filesystem::path& file) {
  throw fileError(errnum, file, FileOperation::write);
}

void writeAll(int fd, std::span<const std::uint8_t> bytes, const std::filesystem::path& file) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t result = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (result < 0) {
      if (errno == EINTR) continue;
      throwWrite(errno, file);
    }
    written += static_cast<std::size_t>(result);
  }
}

void syncFolder(int folder) {
  // Some file systems cannot sync a folder; the rename itself has already happened.
  (void)::fsync(folder);
}

std::filesystem::path folderOf(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

// The temporary file being written, for the signal handler: its folder's descriptor and its name
// in a buffer made before any signal can come. One replacement at a time holds it.
constexpr int removalSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t temporaryNameLength = 14;  // ".tavrin-" and six characters
volatile sig_atomic_t pendingFolder = -1;
char pendingName[temporaryNameLength + 1] = {};
struct sigaction previousActions[std::size(removalSignals)];
std::mutex pendingLock;

extern "C" void removePendingTemporary(int signal) {
  const int folder = pendingFolder;
  if (folder >= 0) ::unlinkat(folder, pendingName, 0);
  // Then whatever the signal did before: by default, end the process with its usual status.
  for (std::size_t i = 0; i < std::size(removalSignals); ++i) {
    if (removalSignals[i] == signal) ::sigaction(signal, &previousActions[i], nullptr);
  }
  ::raise(signal);
}

// Keeps a temporary file's name where the signal handler finds it, for the guard's lifetime.
class PendingTemporary {
 public:
  PendingTemporary() : lock_(pendingLock) {
    struct sigaction action {};
    action.sa_handler = removePendingTemporary;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : removalSignals) sigaddset(&action.sa_mask, signal);
    for (std::size_t i = 0; i < std::size(removalSignals); ++i) {
      ::sigaction(removalSignals[i], nullptr, &previousActions[i]);
      // An ignored signal ends nothing, so it needs no clean-up.
      if (previousActions[i].sa_handler != SIG_IGN)
        ::sigaction(removalSignals[i], &action, nullptr);
    }
  }
  ~PendingTemporary() {
    forget();
    for (std::size_t i = 0; i < std::size(removalSignals); ++i) {
      ::sigaction(removalSignals[i], &previousActions[i], nullptr);
    }
  }
  PendingTemporary(const PendingTemporary&) = delete;
  PendingTemporary& operator=(const PendingTemporary&) = delete;

  void remember(int folder, const std::string& name) {
    std::memcpy(pendingName, name.c_str(), temporaryNameLength + 1);
    pendingFolder = folder;
  }
  void forget() { pendingFolder = -1; }

 private:
  std::lock_guard<std::mutex> lock_;
};

// A new temporary file in `folder` with a short hidden name, so that it fits wherever the final
// name fits, made with `mode` (less the umask). Leaves its name in `name`.
int createTemporary(int folder, mode_t mode, std::string& name, const std::filesystem::path& reportedFile) {
  static constexpr char letters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = ".tavrin-";
    while (name.size() < temporaryNameLength) name += letters[pick(random)];
    const int fd =
        ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) throwWrite(errno, reportedFile);
  }
  throwWrite(EEXIST, reportedFile);
}

// Copies every extended attribute of the open file `from` to the open file `to`; attributes that
// the target file system or the process cannot set are left out.
void copyExtendedAttributes(int from, int to) {
  const ssize_t listSize = ::flistxattr(from, nullptr, 0);
  if (listSize <= 0) return;
  std::vector<char> names(static_cast<std::size_t>(listSize));
  const ssize_t got = ::flistxattr(from, names.data(), names.size());
  if (got <= 0) return;
  for (std::size_t offset = 0; offset < static_cast<std::size_t>(got);) {
    const char* name = names.data() + offset;
    offset += std::char_traits<char>::length(name) + 1;
    const ssize_t valueSize = ::fgetxattr(from, name, nullptr, 0);
    if (valueSize < 0) continue;
    std::vector<char> value(static_cast<std::size_t>(valueSize));
    if (::fgetxattr(from, name, value.data(), value.size()) != valueSize) continue;
    (void)::fsetxattr(to, name, value.data(), value.size(), 0);
  }
}

// Gives the new file the original's owner (where the process may), extended attributes and mode.
// Set-user-ID and set-group-ID bits are never carried over to a rewritten file.
void takeOver(int fd, const Replacement& replacement, const std::filesystem::path& reportedFile) {
  if (replacement.original != nullptr) {
    const struct stat& original = replacement.original->status();
    // Only a privileged process may give a file away; otherwise the new file stays ours.
    if (::fchown(fd, original.st_uid, original.st_gid) != 0 && errno != EPERM) {
      throwWrite(errno, reportedFile);
    }
    if (replacement.original->descriptor() >= 0)
      copyExtendedAttributes(replacement.original->descriptor(), fd);
  }
  if (replacement.mode &&
      ::fchmod(fd, *replacement.mode & 07777 & ~mode_t{S_ISUID | S_ISGID}) != 0) {
    throwWrite(errno, reportedFile);
  }
}

void checkStillNamed(int folder, const std::string& name, const Replacement& replacement) {
  if (!replacement.expected) return;
  struct stat now {};
  if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      FileIdentity{now.st_dev, now.st_ino} != *replacement.expected) {
    throw FileChangedError("the file changed while it was being converted.");
  }
}

}  // namespace

Error writeProtectedFileError(const std::filesystem::path& file) {
  return Error(std::string(cocoaErrorDomain), cocoa::fileWriteNoPermission,
               UserInfo{{std::string(localizedDescriptionKey),
                         "You do not have permission to save the file \"" + file.filename().string() +
                             "\": the file itself is write-protected."},
                        {std::string(filePathKey), file.string()}});
}

std::filesystem::path resolvedPath(const std::filesystem::path& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
  return path;
}

FileDescriptor openFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || errno != EACCES) return FileDescriptor(fd);
  return FileDescriptor(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

std::optional<FileIdentity> identityOf(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino};
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    (void)close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

int FileDescriptor::close() {
  if (fd_ < 0) return 0;
  return ::close(std::exchange(fd_, -1));
}

OpenedFile::OpenedFile(const std::filesystem::path& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr)
    throw fileError(errno, path, FileOperation::read);
  resolved_ = resolved;
  name_ = resolved_.filename().string();
  folder_ = openFolder(folderOf(resolved_));
  if (folder_.get() < 0) throw fileError(errno, path, FileOperation::read);
  if (::fstatat(folder_.get(), name_.c_str(), &status_, AT_SYMLINK_NOFOLLOW) != 0) {
    throw fileError(errno, path, FileOperation::read);
  }
  // Pipes, sockets and devices are not opened at all: opening one may block or act.
  if (!isRegular()) return;
  file_ = FileDescriptor(
      ::openat(folder_.get(), name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file_.get() < 0) throw fileError(errno, path, FileOperation::read);
  if (::fstat(file_.get(), &status_) != 0) throw fileError(errno, path, FileOperation::read);
  if (!isRegular()) file_ = FileDescriptor();
}

bool OpenedFile::isRegular() const {
  return S_ISREG(status_.st_mode);
}

void replaceInFolder(int folder, const std::string& name, std::span<const std::uint8_t> bytes,
                     const std::filesystem::path& reportedFile, const Replacement& replacement) {
  replaceInFolder(
      folder, name, [&](int fd) { writeAll(fd, bytes, reportedFile); }, reportedFile, replacement);
}

void replaceInFolder(int folder, const std::string& name, const ContentWriter& writeContent,
                     const std::filesystem::path& reportedFile, const Replacement& replacement) {
  PendingTemporary pending;
  std::string temporary;
  // A file that gets its mode later starts private, so that its bytes are never shown to more
  // users than the file it replaces.
  FileDescriptor fd(createTemporary(folder, replacement.mode ? 0600 : 0666, temporary, reportedFile));
  pending.remember(folder, temporary);
  try {
    try {
      writeContent(fd.get());
    } catch (const std::system_error& failure) {
      if (failure.code().category() != std::system_category()) throw;
      throwWrite(failure.code().value(), reportedFile);
    }
    takeOver(fd.get(), replacement, reportedFile);
    if (::fsync(fd.get()) != 0) throwWrite(errno, reportedFile);
    if (fd.close() != 0) throwWrite(errno, reportedFile);
    if (replacement.beforeSwap) replacement.beforeSwap();
    checkStillNamed(folder, name, replacement);
    if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0)
      throwWrite(errno, reportedFile);
  } catch (...) {
    ::unlinkat(folder, temporary.c_str(), 0);
    throw;
  }
  pending.forget();
  syncFolder(folder);
}

std::optional<Error> FileCoordinator::coordinateWritingItemAtURL(
    const Url& url, WritingOptions /*options*/, const std::function<void(const Url&)>& accessor) {
  accessor(url);
  return std::nullopt;
}

void writeData(std::span<const std::uint8_t> bytes, const Url& url) {
  const std::filesystem::path target = url.path();
  writeData([&](int fd) { writeAll(fd, bytes, target); }, url);
}

void writeData(const ContentWriter& writeContent, const Url& url) {
  const std::filesystem::path target = url.path();
  const std::filesystem::path real = resolvedPath(target);
  const FileDescriptor folder = openFolder(folderOf(real));
  if (folder.get() < 0) throwWrite(errno, target);
  Replacement replacement;
  struct stat existing {};
  // A new file gets the usual mode for new files; a replaced one keeps its own.
  if (::fstatat(folder.get(), real.filename().c_str(), &existing, 0) == 0)
    replacement.mode = existing.st_mode;
  replaceInFolder(folder.get(), real.filename().string(), writeContent, target, replacement);
}

std::optional<std::string> specialFileKind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISDIR(mode)) return "a folder";
  return std::nullopt;
}

}  // namespace tavrin::foundation
