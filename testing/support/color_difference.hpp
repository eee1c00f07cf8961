// Colour accuracy checks for tests: how far a converted image lies from the direct LittleCMS
// transform of its source, in CIEDE2000.
#pragma once

#include <cstddef>

#include "platform/graphics/image.hpp"

namespace tavrin::testing {

struct ColorDifference {
  double maximum = 0;
  double mean = 0;
  std::size_t pixels = 0;
  // The worst, over the pixels, of how much further the converted colour lies than the nearest one
  // whose samples are each one of the two either side of the exact result: what the conversion
  // loses beyond quantisation (differenceFromFloatTransform only).
  double beyondQuantisation = 0;
};

// Transforms `source` straight into `converted`'s colour space and layout (relative colorimetric
// with black-point compensation), then compares both, pixel by pixel, in CIE Lab (D50) with
// CIEDE2000. Alpha and ignored samples are not compared: use opaque sources. Both images must
// have the same size.
ColorDifference differenceFromDirectTransform(const graphics::Image& source, const graphics::Image& converted);

// As above, but against a floating-point LittleCMS transform of the source's samples (same intent
// and black-point compensation), its result clipped to the target's range: the reference then owes
// nothing to LittleCMS's 8- and 16-bit tables. The converted samples are read as they are. Only
// every `rowStep`-th row is compared (the floating-point reference is slow on large images).
ColorDifference differenceFromFloatTransform(const graphics::Image& source, const graphics::Image& converted,
                                             std::size_t rowStep = 1);

}  // namespace tavrin::testing
