// RGB colour spaces from CICP colour information (ITU-T H.273 code points, as HEIF and AVIF files
// carry them in an nclx box): the primaries and white point with a tone curve for the transfer.
// PQ and HLG are rendered for standard dynamic range: reference white at 203 cd/m² (ITU-R BT.2408)
// is 1.0 and brighter light is clipped there. The profile carries the code points in its cicp tag,
// so that a writer can put the original colour information back.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/graphics/color_space.hpp"

namespace tavrin::graphics {

// H.273 code points of a picture's colour information.
struct Cicp {
  std::uint8_t primaries = 2;  // 2: unspecified
  std::uint8_t transfer = 2;
  std::uint8_t matrix = 2;
  bool fullRange = true;
  friend bool operator==(const Cicp&, const Cicp&) = default;
};

// Light at reference (diffuse) white, in cd/m², to which PQ and HLG are normalised.
inline constexpr double referenceWhiteLuminance = 203.0;

// The RGB space of `cicp`, and whether its transfer was one this builds: an unknown transfer gets
// the standard curve of its primaries, unknown primaries those of BT.709 and sRGB. Where primaries
// and transfer are those of a named space (sRGB, Display P3, ITU-R BT.2020, DCI-P3, Linear sRGB),
// that space is used.
struct CicpColorSpace {
  ColorSpacePtr space;
  bool transferKnown = true;
};
[[nodiscard]] CicpColorSpace colorSpaceFromCicp(const Cicp& cicp);

// The code points in the profile's cicp tag; nothing when the space's profile has none.
[[nodiscard]] std::optional<Cicp> cicpOf(const ColorSpace& space);

}  // namespace tavrin::graphics
