// Entry of a request in a Quick Action bundle without a panel, and the ending of a request:
// completed with no items, or cancelled after an alert listing the failed files.
#pragma once

#include <any>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/extension/context.hpp"
#include "platform/extension/principal.hpp"
#include "quickaction/engine.hpp"

namespace tavrin::quickaction {

class TavrinQuickActionRequestHandler : public extension::PrincipalObject {
 public:
  static constexpr std::string_view className = "TavrinQuickActionRequestHandler";

  // beginRequestWithExtensionContext: reads the bundle's kind, gathers the providers and starts
  // the batch; returns before any file is converted.
  void beginRequest(std::shared_ptr<extension::Context> context) override;
};

// The lossy compression quality both creators of an engine give it.
inline constexpr double defaultLossyQuality = 0.9;

// The attachments of every extension item among the input items, in order, in one flat list;
// input items that are not extension items are skipped.
ItemProviders attachmentProviders(const std::vector<std::any>& inputItems);

// Ends the request of a finished batch: with errors, the alert titled with the kind's display
// title and then cancellation with the combined error; without, completion with no items.
void finishRequest(const std::vector<Outcome>& outcomes,
                   const std::vector<TavrinQuickActionError>& errors,
                   extension::Context& context, TavrinQuickActionKind kind);

// The alert's message for failed files: one line per file, in order, each escaped so that a
// name holding a newline or an escape sequence cannot add a line or rewrite the terminal.
std::string alertMessage(std::span<const TavrinQuickActionError> errors);

// The warning alert with one "OK" button; main thread only; returns once it is dismissed.
void presentAlert(const std::string& title, const std::string& message);
// The same from any thread: off the main thread it hops there and waits for the dismissal.
void presentAlertOnMain(const std::string& title, const std::string& message);

}  // namespace tavrin::quickaction
