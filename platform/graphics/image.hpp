// The decoded image: the stand-in for the desktop platform's image object. An immutable
// description of a pixel buffer (size, sample layout, alpha, byte order, colour space) that
// shares ownership of the buffer, so copies are cheap and the pixels outlive their decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <memory>
#include <span>
#include <vector>

#include "platform/graphics/color_space.hpp"

namespace tavrin::graphics {

// Where alpha sits in a pixel and whether the colour is premultiplied by it. The numbers are the
// alpha part of the bitmap-info value.
enum class AlphaInfo : std::uint32_t {
  none = 0,
  premultipliedLast = 1,
  premultipliedFirst = 2,
  last = 3,
  first = 4,
  noneSkipLast = 5,
  noneSkipFirst = 6,
  only = 7,
};

// Byte order of the samples; the numbers are the byte-order part of the bitmap-info value.
// byteOrderDefault is big-endian for 16-bit samples.
enum class ByteOrder : std::uint32_t {
  byteOrderDefault = 0,
  little16 = 1u << 12,
  little32 = 2u << 12,
  big16 = 3u << 12,
  big32 = 4u << 12,
};

// True for a real alpha channel: not none and not a skipped sample.
constexpr bool hasRealAlpha(AlphaInfo alpha) {
  return alpha != AlphaInfo::none && alpha != AlphaInfo::noneSkipLast && alpha != AlphaInfo::noneSkipFirst;
}

// Zero-filled memory for pixels. Large blocks are mapped straight from the system, in huge pages
// where it allows them, so that a new buffer costs nothing until written and then few page faults;
// freed large blocks are kept (up to a bound) and cleared for the next buffer of their size.
void* allocateZeroed(std::size_t bytes);
void releaseZeroed(void* memory, std::size_t bytes) noexcept;

// Allocates zero-filled memory and leaves elements made without a value as they are.
template <typename T>
struct ZeroedAllocator {
  using value_type = T;
  ZeroedAllocator() = default;
  template <typename U>
  ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}  // NOLINT: allocators convert implicitly
  T* allocate(std::size_t count) {
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(allocateZeroed(count * sizeof(T)));
  }
  void deallocate(T* memory, std::size_t count) noexcept { releaseZeroed(memory, count * sizeof(T)); }
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;  // default-initialised: the zero from calloc stays
  }
  template <typename U, typename... Arguments>
  void construct(U* place, Arguments&&... arguments) {
    ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
  }
  template <typename U>
  friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator<U>&) noexcept {
    return true;
  }
};

// Pixel bytes; a new one of a given size is all zero.
using PixelVector = std::vector<std::uint8_t, ZeroedAllocator<std::uint8_t>>;
using PixelBuffer = std::shared_ptr<const PixelVector>;

// Pixel bytes that the caller is about to overwrite in full (a decoder filling every row): when
// the memory is reused from an earlier buffer it is handed over as it is, not cleared first.
std::shared_ptr<PixelVector> makePixelsToOverwrite(std::size_t bytes);

class Image {
 public:
  // Checks that the layout is consistent: bitsPerPixel = bitsPerComponent × (the space's
  // components + one when alpha is present or skipped), bytesPerRow ≥ width × bitsPerPixel / 8,
  // a buffer of at least bytesPerRow × height bytes and a colour space. Throws
  // std::invalid_argument otherwise. `colorSpace` may be null only for AlphaInfo::only.
  Image(std::size_t width, std::size_t height, std::size_t bitsPerComponent,
        std::size_t bitsPerPixel, std::size_t bytesPerRow, ColorSpacePtr colorSpace,
        AlphaInfo alphaInfo, ByteOrder byteOrder, PixelBuffer pixels);

  std::size_t width() const { return width_; }
  std::size_t height() const { return height_; }
  std::size_t bitsPerComponent() const { return bitsPerComponent_; }
  std::size_t bitsPerPixel() const { return bitsPerPixel_; }
  std::size_t bytesPerRow() const { return bytesPerRow_; }
  const ColorSpacePtr& colorSpace() const { return colorSpace_; }
  AlphaInfo alphaInfo() const { return alphaInfo_; }
  ByteOrder byteOrder() const { return byteOrder_; }
  // The alpha and byte-order parts together.
  std::uint32_t bitmapInfo() const {
    return static_cast<std::uint32_t>(alphaInfo_) | static_cast<std::uint32_t>(byteOrder_);
  }
  // True when a real alpha channel is present (not none and not a skipped sample).
  bool hasAlpha() const;
  bool isPremultiplied() const {
    return alphaInfo_ == AlphaInfo::premultipliedLast || alphaInfo_ == AlphaInfo::premultipliedFirst;
  }
  // Samples per pixel, alpha and skipped samples included.
  std::size_t samplesPerPixel() const { return bitsPerPixel_ / bitsPerComponent_; }

  const PixelBuffer& buffer() const { return pixels_; }
  const std::uint8_t* data() const { return pixels_->data(); }
  // One row, bytesPerRow long (the last row may be exactly the used width).
  std::span<const std::uint8_t> row(std::size_t y) const;

 private:
  std::size_t width_;
  std::size_t height_;
  std::size_t bitsPerComponent_;
  std::size_t bitsPerPixel_;
  std::size_t bytesPerRow_;
  ColorSpacePtr colorSpace_;
  AlphaInfo alphaInfo_;
  ByteOrder byteOrder_;
  PixelBuffer pixels_;
};

}  // namespace tavrin::graphics
