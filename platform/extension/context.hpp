// The extension context of one request: its input items, and the one call that ends it.
#pragma once

#include <any>
#include <atomic>
#include <functional>
#include <optional>
#include <vector>

#include "platform/foundation/error.hpp"

namespace tavrin::extension {

// How a request ended: completed with items, or cancelled with an error.
struct Ending {
  bool completed = false;
  std::vector<std::any> items;            // when completed
  std::optional<foundation::Error> error;  // when cancelled
};

class Context {
 public:
  using EndHandler = std::function<void(const Ending&)>;

  // Input items are objects of any class; extension items are ExtensionItem values.
  explicit Context(std::vector<std::any> inputItems, EndHandler onEnd = {});

  const std::vector<std::any>& inputItems() const { return inputItems_; }

  // Ends the request. A request ends once: later calls are reported on stderr and ignored.
  void completeRequest(std::vector<std::any> items);
  void cancelRequest(const foundation::Error& error);

  bool hasEnded() const { return ended_.load(); }

 private:
  void end(Ending ending);

  std::vector<std::any> inputItems_;
  EndHandler onEnd_;
  std::atomic<bool> ended_{false};
};

}  // namespace tavrin::extension
