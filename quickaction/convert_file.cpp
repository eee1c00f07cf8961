#include "quickaction/engine.hpp"

namespace tavrin::quickaction {

// The image pipeline is not part of this build yet: every file fails with a reason that says so.
TavrinQuickActionEngine::Outcome TavrinQuickActionEngine::convertFile(const Url& source) const {
  throw TavrinQuickActionError(source.lastPathComponent(),
                               "converting images is not available in this build.");
}

}  // namespace tavrin::quickaction
