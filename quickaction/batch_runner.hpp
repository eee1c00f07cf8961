// The batch run behind convertBatch: a worker takes the providers strictly one after another,
// obtains each file and runs the per-file step inside the provider's completion handler, then
// hands both lists of results to the completion on the main queue, once. Before the first file, it
// learns which files the batch holds.
#pragma once

#include <functional>
#include <memory>

#include "quickaction/engine.hpp"

namespace tavrin::quickaction {

// The conversion of one obtained file, given every file of the batch; convertFile in a running
// bundle.
using FileStep = std::function<Outcome(const Url& source, const SelectedFiles& selected)>;

void runBatch(std::shared_ptr<const TavrinQuickActionEngine> engine, ItemProviders providers,
              TavrinQuickActionEngine::Completion completion, FileStep fileStep);

// The type identifier to load: the first registered one that names an image type, exactly as
// registered; else "public.image".
std::string chooseTypeIdentifier(const extension::ItemProvider& provider);

}  // namespace tavrin::quickaction
