// The picture sizes a HEIF image item makes its decoder allocate, read from the file before
// libheif decodes it: the size coded in its HEVC or AV1 parameters, or the canvas of a grid or
// overlay. libheif allocates by these, not by the item's spatial extent (ispe), so a file of a
// few kilobytes that says 300 × 200 can make it allocate gigabytes; the check refuses it first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tavrin::imageio::detail::heif {

struct PictureSize {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

// The picture size of an HEVC sequence parameter set (a NAL unit with its two-byte header and
// emulation prevention bytes); nothing when it is no SPS or ends before the size.
std::optional<PictureSize> hevcPictureSize(std::span<const std::uint8_t> nal);

// The largest frame an AV1 sequence header OBU's payload allows (max_frame_width and height);
// nothing when it ends before them.
std::optional<PictureSize> av1MaximumFrameSize(std::span<const std::uint8_t> payload);

// Checks every picture libheif may allocate to decode `item` of `file` (its tiles and overlaid
// images, and its alpha plane, all the way down) before it decodes anything: a coded picture
// larger than its item's spatial extent (beyond the codec's rounding up to whole 64-pixel
// blocks), a grid or overlay canvas larger than its extent, or any picture of more than the
// decoding limit at `bytesPerPixel` is refused with a CodecFailure saying which size.
void checkPictureSizes(std::span<const std::uint8_t> file, std::uint32_t item,
                       std::size_t bytesPerPixel);

}  // namespace tavrin::imageio::detail::heif
