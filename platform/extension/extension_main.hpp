// The process entry of an extension bundle. The file manager starts the bundle's executable with
// the selected files:   BUNDLE_EXECUTABLE [--] FILE_OR_FILE_URI...
// The entry reads the Info.plist beside the executable, makes the principal class it names, hands
// it a context with one extension item (one item provider per argument) and runs the main event
// loop until the request ends.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/extension/context.hpp"
#include "platform/foundation/bundle.hpp"

namespace tavrin::extension {

// Exit statuses of a bundle executable.
namespace exit_status {
inline constexpr int completed = 0;
// Cancelled with an error of the request error domain of code 1 to 3: that code.
inline constexpr int userCancelled = 4;
inline constexpr int usage = 64;
inline constexpr int otherError = 70;
inline constexpr int configuration = 78;
}  // namespace exit_status

struct ExtensionOptions {
  // The application's own error domain: cancellations with its codes 1 to 3 exit with the code.
  std::string requestErrorDomain;
};

// The exit status for how a request ended.
int exitStatusFor(const Ending& ending, const ExtensionOptions& options);

// Builds the input items for command-line arguments: one extension item with one provider per
// argument; a leading "--" ends option parsing and is dropped.
std::vector<std::any> inputItemsForArguments(const std::vector<std::string>& arguments);

// Serves one request of `bundle` on the running Qt event loop (the application object must
// exist) and returns the exit status. Cancellations are reported on stderr, one line.
int runRequest(std::shared_ptr<const foundation::Bundle> bundle,
               const std::vector<std::string>& arguments, const ExtensionOptions& options);

// Makes the process survive its own output: closed standard descriptors are opened on /dev/null,
// so that no file opened later takes their number, and SIGPIPE is ignored process-wide.
void protectStandardStreams();

// The whole process: protects its standard streams, finds the bundle, chooses the UI backend, makes the application object and
// serves one request.
int extensionMain(int argc, char** argv, const ExtensionOptions& options);

}  // namespace tavrin::extension
