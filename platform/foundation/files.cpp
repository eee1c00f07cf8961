#include "platform/foundation/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace tavrin::foundation {
namespace {

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting the error that a deferred write may only show at close.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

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

// Writes the bytes into a new file at `path` (which must not exist) and flushes them.
void writeNewFile(std::span<const std::uint8_t> bytes, const std::filesystem::path& path,
                  mode_t mode, const std::filesystem::path& reportedFile) {
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd.get() < 0) throwWrite(errno, reportedFile);
  writeAll(fd.get(), bytes, reportedFile);
  if (::fsync(fd.get()) != 0) throwWrite(errno, reportedFile);
  if (fd.close() != 0) throwWrite(errno, reportedFile);
}

void syncFolder(const std::filesystem::path& folder) {
  Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return;
  // Some file systems cannot sync a folder; the rename itself has already happened.
  (void)::fsync(fd.get());
}

std::filesystem::path folderOf(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

// A unique temporary name in the target's folder, hidden and recognisably ours.
std::filesystem::path temporarySibling(const std::filesystem::path& target) {
  std::string pattern = (folderOf(target) / ("." + target.filename().string() + ".tavrin-XXXXXX")).string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) throwWrite(errno, target);
  ::close(fd);
  ::unlink(pattern.c_str());
  return pattern;
}

// Copies every extended attribute of `from` to the open file `to`; attributes that the target
// file system or the process cannot set are left out.
void copyExtendedAttributes(const std::filesystem::path& from, int to) {
  const ssize_t listSize = ::listxattr(from.c_str(), nullptr, 0);
  if (listSize <= 0) return;
  std::vector<char> names(static_cast<std::size_t>(listSize));
  const ssize_t got = ::listxattr(from.c_str(), names.data(), names.size());
  if (got <= 0) return;
  for (std::size_t offset = 0; offset < static_cast<std::size_t>(got);) {
    const char* name = names.data() + offset;
    offset += std::char_traits<char>::length(name) + 1;
    const ssize_t valueSize = ::getxattr(from.c_str(), name, nullptr, 0);
    if (valueSize < 0) continue;
    std::vector<char> value(static_cast<std::size_t>(valueSize));
    if (::getxattr(from.c_str(), name, value.data(), value.size()) != valueSize) continue;
    (void)::fsetxattr(to, name, value.data(), value.size(), 0);
  }
}

}  // namespace

std::filesystem::path resolvedPath(const std::filesystem::path& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
  return path;
}

std::optional<Error> FileCoordinator::coordinateWritingItemAtURL(
    const Url& url, WritingOptions /*options*/, const std::function<void(const Url&)>& accessor) {
  accessor(url);
  return std::nullopt;
}

void writeData(std::span<const std::uint8_t> bytes, const Url& url, DataWriting writing) {
  const std::filesystem::path target = url.path();
  if (writing == DataWriting::direct) {
    Descriptor fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) throwWrite(errno, target);
    writeAll(fd.get(), bytes, target);
    if (::fsync(fd.get()) != 0) throwWrite(errno, target);
    if (fd.close() != 0) throwWrite(errno, target);
    return;
  }
  const std::filesystem::path real = resolvedPath(target);
  const std::filesystem::path temporary = temporarySibling(real);
  try {
    // A new file gets the usual mode for new files; a replaced one keeps its own.
    struct stat existing {};
    const mode_t mode = ::stat(real.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0666;
    writeNewFile(bytes, temporary, mode, target);
    if (::stat(real.c_str(), &existing) == 0) (void)::chmod(temporary.c_str(), existing.st_mode & 07777);
    if (::rename(temporary.c_str(), real.c_str()) != 0) throwWrite(errno, target);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  syncFolder(folderOf(real));
}

FileManager& FileManager::defaultManager() {
  static FileManager manager;
  return manager;
}

Url FileManager::itemReplacementDirectory(const Url& appropriateFor) const {
  const std::filesystem::path real = resolvedPath(appropriateFor.path());
  std::string pattern = (folderOf(real) / ".tavrin-replacement-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throwWrite(errno, appropriateFor.path());
  return Url::fileURL(pattern);
}

void FileManager::replaceItem(const Url& target, const Url& replacement) const {
  const std::filesystem::path real = resolvedPath(target.path());
  const std::filesystem::path source = replacement.path();
  struct stat original {};
  if (::stat(real.c_str(), &original) != 0) throwWrite(errno, target.path());
  {
    Descriptor fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throwWrite(errno, target.path());
    if (::fchmod(fd.get(), original.st_mode & 07777) != 0) throwWrite(errno, target.path());
    // Only a privileged process may give a file away; otherwise the new file stays ours.
    if (::fchown(fd.get(), original.st_uid, original.st_gid) != 0 && errno != EPERM) {
      throwWrite(errno, target.path());
    }
    copyExtendedAttributes(real, fd.get());
    if (::fsync(fd.get()) != 0) throwWrite(errno, target.path());
  }
  if (::rename(source.c_str(), real.c_str()) != 0) throwWrite(errno, target.path());
  syncFolder(folderOf(real));
}

void FileManager::removeItem(const Url& url) const {
  std::error_code error;
  std::filesystem::remove_all(url.path(), error);
  if (error) throwWrite(error.value(), url.path());
}

}  // namespace tavrin::foundation
