// The decoded image type: layout checks and accessors.
#include "platform/graphics/image.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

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

namespace {

// Freed large blocks kept for the next pixel buffer of the same mapped length: a batch of images
// then reuses memory that is already backed instead of faulting in fresh pages for every one.
class BlockCache {
 public:
  void* take(std::size_t length) {
    std::lock_guard lock(mutex_);
    for (auto block = blocks_.begin(); block != blocks_.end(); ++block) {
      if (block->length != length) continue;
      void* memory = block->memory;
      total_ -= length;
      blocks_.erase(block);
      return memory;
    }
    return nullptr;
  }
  // False when the block is not kept (the cache is full); the caller then unmaps it.
  bool keep(void* memory, std::size_t length) {
    std::lock_guard lock(mutex_);
    if (blocks_.size() >= maximumBlocks || total_ + length > maximumBytes) return false;
    blocks_.push_back({memory, length});
    total_ += length;
    return true;
  }

 private:
  static constexpr std::size_t maximumBlocks = 8;
  static constexpr std::size_t maximumBytes = std::size_t{256} << 20;
  struct Block {
    void* memory;
    std::size_t length;
  };
  std::mutex mutex_;
  std::vector<Block> blocks_;
  std::size_t total_ = 0;
};

BlockCache& blockCache() {
  static BlockCache* cache = new BlockCache;  // never destroyed: buffers may be freed at exit
  return *cache;
}

thread_local bool overwriting = false;

}  // namespace

void* allocateZeroed(std::size_t bytes) {
  if (bytes < mappedThreshold) {
    void* memory = std::calloc(bytes == 0 ? 1 : bytes, 1);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
  }
  const std::size_t length = mappedLength(bytes);
  if (void* recycled = blockCache().take(length)) {
    if (!overwriting) std::memset(recycled, 0, bytes);
    return recycled;
  }
  // Map one huge page more than needed, then trim the ends so the block starts on a huge page.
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
    return;
  }
  const std::size_t length = mappedLength(bytes);
  bool kept = false;
  try {
    kept = blockCache().keep(memory, length);
  } catch (...) {
    // No room to remember it: it goes back to the system.
  }
  if (!kept) ::munmap(memory, length);
}

std::shared_ptr<PixelVector> makePixelsToOverwrite(std::size_t bytes) {
  overwriting = true;
  try {
    auto pixels = std::make_shared<PixelVector>(bytes);
    overwriting = false;
    return pixels;
  } catch (...) {
    overwriting = false;
    throw;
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
