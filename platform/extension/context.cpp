/*
 * Ends an extension request at most once. completeRequest and cancelRequest each build an Ending
 * and pass it to end, which hands the first one to the handler and only reports later ones on
 * stderr.
 */
#include "platform/extension/context.hpp"

#include <cstdio>

namespace tavrin::extension {

Context::Context(std::vector<std::any> inputItems, EndHandler onEnd)
    : inputItems_(std::move(inputItems)), onEnd_(std::move(onEnd)) {}

void Context::completeRequest(std::vector<std::any> items) {
  Ending ending;
  ending.completed = true;
  ending.items = std::move(items);
  end(std::move(ending));
}

void Context::cancelRequest(const foundation::Error& error) {
  Ending ending;
  ending.error = error;
  end(std::move(ending));
}

void Context::end(Ending ending) {
  // exchange sets the flag and returns its old value in one atomic step, so when two threads end
  // the request at once, only one reaches onEnd_.
  if (ended_.exchange(true)) {
    std::fputs("extension: the request has already ended; a second ending is ignored\n", stderr);
    return;
  }
  if (onEnd_) onEnd_(ending);
}

}  // namespace tavrin::extension
