/*
 * Builds Error values and the sentences they show. The constructor stores localizedDescription()
 * in what_, so what() returns that text. localizedDescription() takes the user-info description
 * first, else derives a sentence from the domain and code. fileError turns an errno and the read
 * or write direction into either a cocoaErrorDomain code or the POSIX domain with the errno as
 * code. Its sentence names only the file name, while filePathKey holds the full path.
 */
#include "platform/foundation/error.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

namespace tavrin::foundation {
namespace {

// Only the last path component is quoted: "/tmp/a/b.txt" gives "\"b.txt\"".
std::string quoted(const std::filesystem::path& file) {
  return "\"" + file.filename().string() + "\"";
}

// strerror's text with its first letter lower-cased, to sit inside a sentence.
std::string errnoText(int errnum) {
  std::string text = std::strerror(errnum);
  // The first letter is lowered only when the second is not a capital too, so "No such file or
  // directory" becomes "no such file or directory" while a leading initialism keeps its case.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace

Error::Error(std::string domain, std::int64_t code, UserInfo userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {
  // what() hands out what_'s buffer, so the text is built once here rather than on every call.
  what_ = localizedDescription();
}

Error Error::withDescription(std::string domain, std::int64_t code, std::string description) {
  return Error(std::move(domain), code,
               UserInfo{{std::string(localizedDescriptionKey), std::move(description)}});
}

Error Error::userCancelled() { return Error(std::string(cocoaErrorDomain), cocoa::userCancelled); }

std::string Error::localizedDescription() const {
  // A stored description always wins, even over the POSIX and cancelled cases below.
  if (auto found = userInfo_.find(localizedDescriptionKey); found != userInfo_.end()) {
    return found->second;
  }
  // Only codes 1 to 4095 are passed to strerror as errno values; code 0 or a larger one falls
  // through to the generic sentence.
  if (domain_ == posixErrorDomain && code_ > 0 && code_ < 4096) {
    return "The operation could not be completed: " + errnoText(static_cast<int>(code_)) + ".";
  }
  if (domain_ == cocoaErrorDomain && code_ == cocoa::userCancelled) {
    return "The operation was cancelled.";
  }
  // For example, domain "X" with code 7 gives "The operation could not be completed. (X error
  // 7.)".
  return "The operation could not be completed. (" + domain_ + " error " + std::to_string(code_) +
         ".)";
}

std::string Error::debugDescription() const {
  return "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" +
         localizedDescription() + "\"";
}

Error fileError(int errnum, const std::filesystem::path& file, FileOperation operation) {
  const std::string name = quoted(file);
  // Every fileError result carries both keys: the sentence under the description key and the full
  // path string under filePathKey.
  auto make = [&](std::string_view domain, std::int64_t code, std::string description) {
    return Error(std::string(domain), code,
                 UserInfo{{std::string(localizedDescriptionKey), std::move(description)},
                          {std::string(filePathKey), file.string()}});
  };
  // Reads and writes map differently: EACCES gives code 257 on read but 513 on write, and ENOENT
  // is singled out only for reads.
  if (operation == FileOperation::read) {
    switch (errnum) {
      case ENOENT:
        return make(cocoaErrorDomain, cocoa::fileReadNoSuchFile,
                    "The file " + name + " could not be opened because there is no such file.");
      case EACCES:
      case EPERM:
        return make(cocoaErrorDomain, cocoa::fileReadNoPermission,
                    "The file " + name +
                        " could not be opened because you do not have permission to view it.");
      default:
        return make(posixErrorDomain, errnum,
                    "The file " + name + " could not be read: " + errnoText(errnum) + ".");
    }
  }
  switch (errnum) {
    case EACCES:
    case EPERM:
      return make(cocoaErrorDomain, cocoa::fileWriteNoPermission,
                  "You do not have permission to save the file " + name + " in this folder.");
    case EROFS:
      return make(cocoaErrorDomain, cocoa::fileWriteVolumeReadOnly,
                  "The file " + name + " could not be saved because the volume is read only.");
    case ENOSPC:
      return make(cocoaErrorDomain, cocoa::fileWriteOutOfSpace,
                  "The file " + name + " could not be saved because there is not enough space.");
    default:
      return make(posixErrorDomain, errnum,
                  "The file " + name + " could not be saved: " + errnoText(errnum) + ".");
  }
}

Error posixError(int errnum, std::string_view context) {
  // An empty context gives "The operation could not be completed: " followed by the errno text and
  // a full stop.
  std::string description = context.empty() ? "The operation could not be completed"
                                            : std::string(context);
  description += ": " + errnoText(errnum) + ".";
  return Error::withDescription(std::string(posixErrorDomain), errnum, std::move(description));
}

}  // namespace tavrin::foundation
