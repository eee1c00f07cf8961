/*
 * Builds the Quick Action domain errors that end a request, each carrying only a description.
 * There are two fixed failures and one error that gathers every failed file of a batch.
 */
#include "quickaction/quick_action_error.hpp"

namespace tavrin::quickaction {

std::string_view quickActionErrorDomain() { return TAVRIN_QUICKACTION_ERROR_DOMAIN; }

foundation::Error quickActionError(QuickActionErrorCode code, std::string description) {
  return foundation::Error::withDescription(std::string(quickActionErrorDomain()),
                                            static_cast<std::int64_t>(code), std::move(description));
}

foundation::Error kindNotConfiguredError() {
  return quickActionError(QuickActionErrorCode::kindNotConfigured,
                          "This Quick Action bundle does not say which conversion it is "
                          "(MOXEQuickAction).");
}

foundation::Error noImageSelectedError() {
  return quickActionError(QuickActionErrorCode::noImageSelected, "No image was selected.");
}

foundation::Error combinedError(std::span<const TavrinQuickActionError> errors) {
  std::string joined;
  for (std::size_t i = 0; i < errors.size(); ++i) {
    // Example: errors for a.png and b.png give their two descriptions on separate lines with no
    // trailing newline; an empty list gives an empty description under code 1.
    if (i > 0) joined.push_back('\n');
    joined += errors[i].errorDescription();
  }
  return quickActionError(QuickActionErrorCode::someFilesFailed, std::move(joined));
}

}  // namespace tavrin::quickaction
