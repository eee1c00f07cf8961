// The batch run behind convertBatch: a worker takes the providers strictly one after another,
// obtains each file and runs the per-file step inside the provider's completion handler, then
// hands both lists of results to the completion on the main queue, once. Before the first file, it
// learns which files the batch holds; a file selected again is converted once, at its first place.
#pragma once

#include <functional>
#include <memory>

#include "quickaction/engine.hpp"

namespace tavrin::quickaction {

// The conversion of one obtained file, given every file of the batch, to which it adds what it
// writes; convertFile in a running bundle.
using FileStep = std::function<Outcome(const Url& source, SelectedFiles& batch)>;

void runBatch(std::shared_ptr<const TavrinQuickActionEngine> engine, ItemProviders providers,
              TavrinQuickActionEngine::Completion completion, FileStep fileStep);

// The type identifier to load: the first registered one that names an image type, exactly as
// registered; else "public.image".
std::string chooseTypeIdentifier(const extension::ItemProvider& provider);

}  // namespace tavrin::quickaction
