// A HEIF image's alpha as the file's boxes show it, and a copy of the file in which libheif sees
// it as an image of its own. libheif drops an alpha item that has no spatial extent or whose size
// differs from the image's, and cannot decode one with a rotation of its own while the image's
// transformations are ignored; the codec then decodes the image without its alpha and the alpha
// item alone, with its own transformations, and lays one over the other.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/imageio/heif/heif_boxes.hpp"

namespace tavrin::imageio::detail::heif {

struct AlphaItem {
  std::uint32_t id = 0;
  bool premultiplied = false;       // the image refers to it by a prem reference
  bool ownTransformations = false;  // it carries a rotation, mirror or clean aperture
  bool spatialExtent = false;       // it states its size (ispe)
};

// The alpha item of `image`: an item that refers to it as auxiliary (auxl) and whose auxC names
// alpha, in the MPEG or the HEVC form.
std::optional<AlphaItem> alphaItemOf(const ItemTable& items, std::uint32_t image);

// True when the item carries a rotation or mirror.
bool turned(const ItemTable& items, std::uint32_t item);

// A copy of `file` in which `alpha` is no longer linked to `image` as its auxiliary image, so that
// libheif decodes the image without it.
std::vector<std::uint8_t> withoutAlphaLink(std::span<const std::uint8_t> file, std::uint32_t image,
                                           std::uint32_t alpha);

}  // namespace tavrin::imageio::detail::heif
