// The decoded image type: layouts it accepts and the ones it refuses.
#include "platform/graphics/image.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <stdexcept>

namespace tavrin::graphics {
namespace {

// A shared, read-only buffer of the given byte count; these tests only check its size against the
// layout, never its contents.
PixelBuffer bufferOf(std::size_t size) { return std::make_shared<const tavrin::graphics::PixelVector>(size); }

TEST(ImageTest, AcceptsConsistentLayouts) {
  const auto rgb = ColorSpace::named(names::sRGB);
  const auto gray = ColorSpace::named(names::genericGrayGamma2_2);
  const auto cmyk = ColorSpace::named(names::genericCMYK);
  struct Row {
    ColorSpacePtr space;
    std::size_t bitsPerComponent, bitsPerPixel;
    AlphaInfo alpha;
    ByteOrder order;
    bool hasAlpha;
  };
  const Row rows[] = {
      {gray, 8, 8, AlphaInfo::none, ByteOrder::byteOrderDefault, false},
      {gray, 8, 16, AlphaInfo::premultipliedLast, ByteOrder::byteOrderDefault, true},
      {rgb, 8, 32, AlphaInfo::noneSkipLast, ByteOrder::byteOrderDefault, false},
      {rgb, 16, 64, AlphaInfo::last, ByteOrder::little16, true},
      {rgb, 16, 48, AlphaInfo::none, ByteOrder::little16, false},
      {cmyk, 8, 32, AlphaInfo::none, ByteOrder::byteOrderDefault, false},
  };
  for (const auto& row : rows) {
    // Rows padded beyond the used width are allowed.
    const std::size_t stride = 3 * row.bitsPerPixel / 8 + 5;
    const Image image(3, 2, row.bitsPerComponent, row.bitsPerPixel, stride, row.space, row.alpha, row.order,
                      bufferOf(stride * 2));
    EXPECT_EQ(image.hasAlpha(), row.hasAlpha);
    // bitmapInfo is the bitwise OR of the alpha and byte-order values passed in.
    EXPECT_EQ(image.bitmapInfo(), static_cast<std::uint32_t>(row.alpha) | static_cast<std::uint32_t>(row.order));
    EXPECT_EQ(image.samplesPerPixel(), row.bitsPerPixel / row.bitsPerComponent);
    // Row addressing uses the given stride, padding included, not the packed width.
    EXPECT_EQ(image.row(1).data(), image.data() + stride);
  }
}

TEST(ImageTest, RefusesInconsistentLayouts) {
  const auto rgb = ColorSpace::named(names::sRGB);
  const auto make = [&](std::size_t width, std::size_t bpc, std::size_t bpp, std::size_t stride,
                        ColorSpacePtr space, AlphaInfo alpha, std::size_t size) {
    return Image(width, 2, bpc, bpp, stride, std::move(space), alpha, ByteOrder::byteOrderDefault, bufferOf(size));
  };
  // Zero width is refused even with a matching zero stride and size.
  EXPECT_THROW(make(0, 8, 24, 0, rgb, AlphaInfo::none, 0), std::invalid_argument);
  EXPECT_THROW(make(2, 8, 32, 8, rgb, AlphaInfo::none, 16), std::invalid_argument);   // 4 samples, no alpha
  EXPECT_THROW(make(2, 8, 24, 5, rgb, AlphaInfo::none, 10), std::invalid_argument);   // short rows
  EXPECT_THROW(make(2, 8, 24, 6, rgb, AlphaInfo::none, 11), std::invalid_argument);   // short buffer
  // A null colour space is refused even when the layout is consistent.
  EXPECT_THROW(make(2, 8, 24, 6, nullptr, AlphaInfo::none, 12), std::invalid_argument);
  // Twelve bits per component is refused though stride and size fit 2 × 36 bits.
  EXPECT_THROW(make(2, 12, 36, 9, rgb, AlphaInfo::none, 18), std::invalid_argument);
  // The same layout as the short cases, with the exact stride of 6 and buffer of 12, is accepted.
  EXPECT_NO_THROW(make(2, 8, 24, 6, rgb, AlphaInfo::none, 12));
}

TEST(ImageTest, ReusedPixelMemoryIsClearedUnlessItIsToBeOverwritten) {
  // Large buffers freed and asked for again come back from the kept blocks; an ordinary buffer
  // must still start all zero, one to be overwritten may keep the old bytes.
  constexpr std::size_t size = (std::size_t{24} << 20) + 123;
  // Only the address is kept, to compare with later allocations; it is never dereferenced after
  // the buffer is freed.
  const std::uint8_t* first = nullptr;
  {
    auto pixels = std::make_shared<PixelVector>(size);
    first = pixels->data();
    // The 0xA5 fill makes a reused block that was not cleared show non-zero bytes in the next
    // check.
    std::fill(pixels->begin(), pixels->end(), std::uint8_t{0xA5});
  }
  {
    const auto again = std::make_shared<PixelVector>(size);
    // Reuse depends on asking again for exactly the same size (24 MiB plus 123 bytes) right after
    // the release.
    EXPECT_EQ(again->data(), first) << "the freed block was not reused";
    EXPECT_TRUE(std::all_of(again->begin(), again->end(), [](std::uint8_t b) { return b == 0; }));
    std::fill(again->begin(), again->end(), std::uint8_t{0x5A});
  }
  // A buffer meant to be overwritten may get the same block without clearing, so only its address
  // and size are checked.
  const auto overwritten = makePixelsToOverwrite(size);
  ASSERT_EQ(overwritten->size(), size);
  EXPECT_EQ(overwritten->data(), first);
}

}  // namespace
}  // namespace tavrin::graphics
