// Errors with a domain, a code and user information, standing in for the desktop platform's
// error object; also the errno mapping for file operations.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace tavrin::foundation {

inline constexpr std::string_view posixErrorDomain = "NSPOSIXErrorDomain";
inline constexpr std::string_view cocoaErrorDomain = "NSCocoaErrorDomain";
// User-information key whose text is the error's localized description.
inline constexpr std::string_view localizedDescriptionKey = "NSLocalizedDescription";
// User-information key naming the file an error is about.
inline constexpr std::string_view filePathKey = "NSFilePath";

// Codes of the Cocoa-style domain that this platform produces.
namespace cocoa {
inline constexpr std::int64_t fileNoSuchFile = 4;
inline constexpr std::int64_t fileReadUnknown = 256;
inline constexpr std::int64_t fileReadNoPermission = 257;
inline constexpr std::int64_t fileReadCorruptFile = 259;
inline constexpr std::int64_t fileReadNoSuchFile = 260;
inline constexpr std::int64_t fileWriteUnknown = 512;
inline constexpr std::int64_t fileWriteNoPermission = 513;
inline constexpr std::int64_t fileWriteOutOfSpace = 640;
inline constexpr std::int64_t fileWriteVolumeReadOnly = 642;
inline constexpr std::int64_t userCancelled = 3072;
}  // namespace cocoa

using UserInfo = std::map<std::string, std::string, std::less<>>;

class Error : public std::exception {
 public:
  Error(std::string domain, std::int64_t code, UserInfo userInfo = {});

  // An error whose user information holds only the localized description.
  static Error withDescription(std::string domain, std::int64_t code, std::string description);
  // The system's user-cancelled error: Cocoa domain, code 3072, no user information.
  static Error userCancelled();

  const std::string& domain() const { return domain_; }
  std::int64_t code() const { return code_; }
  const UserInfo& userInfo() const { return userInfo_; }

  // The description under the localized-description key, else a generic sentence naming the
  // domain and code.
  std::string localizedDescription() const;
  const char* what() const noexcept override { return what_.c_str(); }
  // The error as an object is printed in logs: domain, code and description.
  std::string debugDescription() const;

  friend bool operator==(const Error& a, const Error& b) {
    return a.domain_ == b.domain_ && a.code_ == b.code_ && a.userInfo_ == b.userInfo_;
  }

 private:
  std::string domain_;
  std::int64_t code_;
  UserInfo userInfo_;
  std::string what_;
};

enum class FileOperation { read, write };

// The error for an errno from reading or writing `file`: EACCES and EPERM on write give 513,
// EROFS 642, ENOSPC 640, a missing file on read 260, others the POSIX domain with errno.
// The description is a sentence naming the file and ending with a full stop.
Error fileError(int errnum, const std::filesystem::path& file, FileOperation operation);

// A POSIX-domain error with the errno's own text.
Error posixError(int errnum, std::string_view context = {});

}  // namespace tavrin::foundation
