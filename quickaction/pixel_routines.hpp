// The pixel routines behind convertPixels, each giving nothing when a step fails.
#pragma once

#include <optional>

#include "platform/graphics/color_space.hpp"
#include "platform/graphics/image.hpp"

namespace tavrin::quickaction {

// 9 or more bits per component: converted in 16-bit contexts where a routine offers them.
bool isDeep(const graphics::Image& image);
// Gray in `graySpace`: with alpha as 8-bit gray plus premultiplied alpha, else opaque on white
// (16 bits for deep images).
std::optional<graphics::Image> renderGray(const graphics::Image& image, const graphics::ColorSpacePtr& graySpace,
                                          bool keepAlpha, bool deep);
// An sRGB image whose red, green and blue hold the (premultiplied) luma of the image.
std::optional<graphics::Image> lumaGrayscale(const graphics::Image& image);
// The image with its colour samples inverted (against alpha when it is kept).
std::optional<graphics::Image> invertPixels(const graphics::Image& image, bool keepAlpha, bool deep);

}  // namespace tavrin::quickaction
