// The memory one file's conversion may use, and what a conversion will need, estimated from the
// source's header before anything is decoded, for the band way and for the whole-image way.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/imageio/properties.hpp"
#include "quickaction/engine.hpp"

namespace tavrin::quickaction {

// The band way: how many bands of decoded rows are in flight, how many pixel stages convert them,
// and the default band height for an image `width` pixels wide.
inline constexpr std::size_t bandStageCount = 2;
inline constexpr std::size_t bandDecodedBufferCount = 4;
[[nodiscard]] std::size_t defaultBandRows(std::size_t width);

// The memory budget of one conversion: the codecs' decoding limit, which follows the machine's
// memory budget (imageio::machineMemoryBudget) unless it was set otherwise.
[[nodiscard]] std::size_t conversionMemoryBudget();

// The bytes a conversion needs at its peak, either way. Each figure counts the source bytes held in
// memory, the decoded image (or its bands), the converted image (or the stages' bands), the
// encoder's copy of its pixels and the encoded output (the band way passes it on to the new file
// and holds only its buffers).
struct MemoryNeed {
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t bands = 0;
  std::size_t whole = 0;
};

// What converting the image that `header` (image 0's properties) describes needs, for an engine
// and plan, with `sourceBytes` of the file held in memory. Nothing when the header gives no pixel
// size: the codecs' own limit then guards the decode.
[[nodiscard]] std::optional<MemoryNeed> estimateMemoryNeed(
    const imageio::Properties& header, std::string_view sourceType, std::size_t sourceBytes,
    const TavrinQuickActionEngine& engine, const TavrinQuickActionEngine::Plan& plan);

// The need of converting image 0 of `source`, opened from `file` (whose bytes it holds); throws as
// requireWithinBudget when not even the cheaper way fits. Nothing when the header is unreadable.
std::optional<MemoryNeed> checkMemoryNeed(const imageio::ImageSource& source, const Url& file,
                                          const TavrinQuickActionEngine& engine,
                                          const TavrinQuickActionEngine::Plan& plan);

// Throws TavrinQuickActionError for `fileName` ("the image is too large to convert (W × H
// pixels).") when `bytes` is over the conversion memory budget.
void requireWithinBudget(std::size_t bytes, const MemoryNeed& need, const std::string& fileName);

}  // namespace tavrin::quickaction
