// Private to the image I/O layer: where a TIFF-structured file keeps its metadata, so that only
// those bytes are read for exiv2 (never the image data, nor whatever else the file holds).
#pragma once

#include <vector>

#include "platform/imageio/codec.hpp"

namespace tavrin::imageio::detail::metadata {

// The header, the first directory and the directories it points to (Exif, GPS, interoperability,
// sub-images), each with the values stored outside its entries. Every range lies within the
// input; damaged structure ends the walk where it is met.
std::vector<InputBytes::Range> tiffMetadataRanges(const InputBytes& file);

}  // namespace tavrin::imageio::detail::metadata
