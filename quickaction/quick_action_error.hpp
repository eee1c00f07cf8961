// The failure of one file, the Quick Action error domain with its three request codes, and the
// one error that stands for every failed file of a batch.
#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>

#include "platform/foundation/error.hpp"

namespace tavrin::quickaction {

// One failed file. Thrown by the conversion, collected per file by the batch.
class TavrinQuickActionError : public std::exception {
 public:
  TavrinQuickActionError(std::string file, std::string why)
      : fileName_(std::move(file)), reason_(std::move(why)), description_(fileName_ + ": " + reason_) {}

  // The name of the file concerned.
  const std::string& fileName() const { return fileName_; }
  // What failed: a fixed lower-case sentence ending with a full stop, or a system error's text.
  const std::string& reason() const { return reason_; }
  // The file name, ": " and the reason, nothing trimmed, added or escaped.
  const std::string& errorDescription() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  friend bool operator==(const TavrinQuickActionError& a, const TavrinQuickActionError& b) {
    return a.fileName_ == b.fileName_ && a.reason_ == b.reason_;
  }

 private:
  std::string fileName_;
  std::string reason_;
  std::string description_;
};

// The host application's bundle-identifier prefix followed by ".quickaction"; also the log
// subsystem. Fixed at build time.
std::string_view quickActionErrorDomain();

enum class QuickActionErrorCode : std::int64_t {
  someFilesFailed = 1,
  kindNotConfigured = 2,
  noImageSelected = 3,
};

// An error of the Quick Action domain whose only user information is the description.
foundation::Error quickActionError(QuickActionErrorCode code, std::string description);
// Code 2, "This Quick Action bundle does not say which conversion it is (MOXEQuickAction).".
foundation::Error kindNotConfiguredError();
// Code 3, "No image was selected.".
foundation::Error noImageSelectedError();

// Code 1 whose description is every error's description, one per line, in list order.
foundation::Error combinedError(std::span<const TavrinQuickActionError> errors);

}  // namespace tavrin::quickaction
