// The decoded image type: layout checks and accessors.
#include "platform/graphics/image.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tavrin::graphics {

Image::Image(std::size_t width, std::size_t height, std::size_t bitsPerComponent,
             std::size_t bitsPerPixel, std::size_t bytesPerRow, ColorSpacePtr colorSpace,
             AlphaInfo alphaInfo, ByteOrder byteOrder, PixelBuffer pixels)
    : width_(width),
      height_(height),
      bitsPerComponent_(bitsPerComponent),
      bitsPerPixel_(bitsPerPixel),
      bytesPerRow_(bytesPerRow),
      colorSpace_(std::move(colorSpace)),
      alphaInfo_(alphaInfo),
      byteOrder_(byteOrder),
      pixels_(std::move(pixels)) {
  if (width_ == 0 || height_ == 0) throw std::invalid_argument("image: empty size");
  if (bitsPerComponent_ != 8 && bitsPerComponent_ != 16 && bitsPerComponent_ != 32)
    throw std::invalid_argument("image: unsupported bits per component");
  std::size_t components = 0;
  if (colorSpace_) {
    components = static_cast<std::size_t>(colorSpace_->componentCount());
  } else if (alphaInfo_ != AlphaInfo::only) {
    throw std::invalid_argument("image: no colour space");
  }
  if (alphaInfo_ != AlphaInfo::none) components += 1;
  if (bitsPerPixel_ != components * bitsPerComponent_)
    throw std::invalid_argument("image: bits per pixel do not match the layout");
  if (bytesPerRow_ < width_ * bitsPerPixel_ / 8)
    throw std::invalid_argument("image: rows shorter than the width");
  if (!pixels_ || pixels_->size() < bytesPerRow_ * (height_ - 1) + width_ * bitsPerPixel_ / 8)
    throw std::invalid_argument("image: pixel buffer too small");
}

bool Image::hasAlpha() const {
  return alphaInfo_ != AlphaInfo::none && alphaInfo_ != AlphaInfo::noneSkipLast &&
         alphaInfo_ != AlphaInfo::noneSkipFirst;
}

std::span<const std::uint8_t> Image::row(std::size_t y) const {
  const std::size_t start = y * bytesPerRow_;
  const std::size_t length = std::min(bytesPerRow_, pixels_->size() - start);
  return {pixels_->data() + start, length};
}

}  // namespace tavrin::graphics
