// The converter of one batch for one kind: its fields, the records of one file's plan and
// outcome, and the batch run that takes a request's item providers one after another.
#pragma once

#include <functional>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/extension/item_provider.hpp"
#include "platform/foundation/url.hpp"
#include "quickaction/kind.hpp"
#include "quickaction/quick_action_error.hpp"

namespace tavrin::graphics {
class ColorSpace;
}

namespace tavrin::quickaction {

using foundation::Url;
using ItemProviders = std::vector<std::shared_ptr<extension::ItemProvider>>;

class TavrinQuickActionEngine : public std::enable_shared_from_this<TavrinQuickActionEngine> {
 public:
  // Where and as what one file is written.
  struct Plan {
    Url destination;
    std::string uti;
    bool inPlace = false;
    friend bool operator==(const Plan&, const Plan&) = default;
  };

  // One converted and written file.
  struct Outcome {
    Url source;
    Url destination;
    bool inPlace = false;
    friend bool operator==(const Outcome&, const Outcome&) = default;
  };

  using Completion = std::function<void(const std::vector<Outcome>& outcomes,
                                        const std::vector<TavrinQuickActionError>& errors)>;

  // The creator gives all three fields.
  TavrinQuickActionEngine(TavrinQuickActionKind conversion,
                          std::shared_ptr<const graphics::ColorSpace> target, double quality)
      : kind(conversion), targetColorSpace(std::move(target)), lossyQuality(quality) {}

  // Starts the batch on a background worker and returns at once. The completion runs once, on
  // the main thread, after every provider has been taken; the batch keeps this engine and the
  // providers until its worker has finished and the completion until it has been called.
  void convertBatch(ItemProviders providers, Completion completion);

  // Converts and writes one file; throws TavrinQuickActionError.
  Outcome convertFile(const Url& source) const;

  // Writes the encoded bytes as the plan says; throws TavrinQuickActionError for `fileName`.
  void writeOutput(std::span<const std::uint8_t> bytes, const Plan& plan, const Url& source,
                   const std::string& fileName) const;

  const TavrinQuickActionKind kind;
  std::shared_ptr<const graphics::ColorSpace> targetColorSpace;
  double lossyQuality;
};

using Outcome = TavrinQuickActionEngine::Outcome;
using Plan = TavrinQuickActionEngine::Plan;

}  // namespace tavrin::quickaction
