// Runs the main thread's event loop in tests until a condition holds.
#pragma once

#include <chrono>
#include <functional>

namespace tavrin::testing {

// Processes main-queue work until `done` answers true; false when `limit` passed first, so a
// broken hand-over fails the test instead of hanging it.
bool runMainLoopUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace tavrin::testing
