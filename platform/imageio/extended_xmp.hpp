// Private to the image I/O layer: a JPEG's extended XMP, the part of its XMP too large for one
// segment, stored in APP1 segments of its own that share a GUID (the MD5 digest of the part).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/imageio/codec.hpp"

namespace tavrin::imageio::detail::xmp {

struct ExtendedXmp {
  std::string guid;    // 32 hexadecimal digits
  std::string packet;  // the serialised extension, whole
};

// The extension whose segments the JPEG head holds in full, or nothing. When several GUIDs are
// present, the one named first.
std::optional<ExtendedXmp> readExtended(std::span<const std::uint8_t> jpeg);

// The extension as APP1 segments (marker included), in order.
Bytes segments(const ExtendedXmp& extension);

// The main packet with the extension's descriptions added to its RDF, for containers whose XMP
// has no size limit; the main packet unchanged when either cannot be parsed that far.
std::string merged(const std::string& main, std::string_view extension);

// A packet too large for the one segment a JPEG gives its main XMP, split the standard way: a small
// main packet that names the extension (xmpNote:HasExtendedXMP, the extension's MD5 digest), and
// the extension, which holds the whole of the packet's RDF. Nothing when the packet fits.
struct SplitXmp {
  std::string main;
  ExtendedXmp extension;
};
std::optional<SplitXmp> splitForJpeg(std::string_view packet);

// The packet without what announces images appended to the file (a gain map's hdrgm
// properties, the container directory that lists the appended items): a written file never
// carries them.
std::string withoutAppendedImages(std::string packet);

}  // namespace tavrin::imageio::detail::xmp
