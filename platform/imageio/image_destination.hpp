// Image destinations: the stand-in for the desktop platform's image destination. Encodes one
// image with its properties into memory, through the same codec registry the sources use.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "platform/graphics/image.hpp"
#include "platform/imageio/error.hpp"
#include "platform/imageio/properties.hpp"

namespace tavrin::imageio {

// Encodes one image as `typeIdentifier` with the properties written back as metadata; the image's
// colour space is embedded as its ICC profile. "LossyCompressionQuality" (0..1) sets the quality
// of JPEG, HEIC, HEIF and AVIF. Throws ImageIOError(encodeFailed) for a type that is not writable,
// a layout the format cannot hold, or a property the writer cannot store.
[[nodiscard]] Bytes encodeImage(const graphics::Image& image, std::string_view typeIdentifier, const Properties& properties);

// The identifiers encodeImage writes.
const std::set<std::string, std::less<>>& writableTypes();

}  // namespace tavrin::imageio
