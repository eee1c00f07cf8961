// The decoded image type: layout checks and accessors.
#include "platform/graphics/image.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tavrin::graphics {
namespace {

constexpr std::size_t hugePage = std::size_t{2} << 20;
// Below this, the ordinary allocator is cheaper than a mapping of our own.
constexpr std::size_t mappedThreshold = std::size_t{4} << 20;

std::size_t mappedLength(std::size_t bytes) { return (bytes + hugePage - 1) / hugePage * hugePage; }

}  // namespace

void* allocateZeroed(std::size_t bytes) {
  if (bytes < mappedThreshold) {
    void* memory = std::calloc(bytes == 0 ? 1 : bytes, 1);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
  }
  // Map one huge page more than needed, then trim the ends so the block starts on a huge page.
  const std::size_t length = mappedLength(bytes);
  void* mapped = ::mmap(nullptr, length + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  auto* start = static_cast<std::uint8_t*>(mapped);
  auto* aligned = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(start) + hugePage - 1) & ~(hugePage - 1));
  if (aligned > start) ::munmap(start, static_cast<std::size_t>(aligned - start));
  const std::size_t tail = static_cast<std::size_t>(start + length + hugePage - (aligned + length));
  if (tail > 0) ::munmap(aligned + length, tail);
  // Advice only: without huge pages the block still works, with more page faults.
  (void)::madvise(aligned, length, MADV_HUGEPAGE);
  return aligned;
}

void releaseZeroed(void* memory, std::size_t bytes) noexcept {
  if (memory == nullptr) return;
  if (bytes < mappedThreshold) {
    std::free(memory);
  } else {
    ::munmap(memory, mappedLength(bytes));
  }
}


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

bool Image::hasAlpha() const { return hasRealAlpha(alphaInfo_); }

std::span<const std::uint8_t> Image::row(std::size_t y) const {
  const std::size_t start = y * bytesPerRow_;
  const std::size_t length = std::min(bytesPerRow_, pixels_->size() - start);
  return {pixels_->data() + start, length};
}

}  // namespace tavrin::graphics
