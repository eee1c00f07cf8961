// The BMP reader is this layer's own parser: small hand-built files for the layouts the corpus
// does not hold (1 and 4-bit palettes, RLE4, 16-bit masks, top-down rows, unfilled alpha).
#include <gtest/gtest.h>

#include "platform/imageio/image_source.hpp"

namespace tavrin::imageio {
namespace {

void put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

// A BMP with a 40-byte header (plus `masks` after it), `palette` as B, G, R, 0 entries, and the
// given pixel bytes.
Bytes bmp(int width, int height, int bits, std::uint32_t compression, const Bytes& palette, const Bytes& pixels,
          std::vector<std::uint32_t> masks = {}) {
  const std::size_t offset = 14 + 40 + 4 * masks.size() + palette.size();
  Bytes b(offset, 0);
  b[0] = 'B';
  b[1] = 'M';
  put32(b, 2, static_cast<std::uint32_t>(offset + pixels.size()));
  put32(b, 10, static_cast<std::uint32_t>(offset));
  put32(b, 14, 40);
  put32(b, 18, static_cast<std::uint32_t>(width));
  put32(b, 22, static_cast<std::uint32_t>(height));
  put16(b, 26, 1);
  put16(b, 28, static_cast<std::uint32_t>(bits));
  put32(b, 30, compression);
  put32(b, 46, static_cast<std::uint32_t>(palette.size() / 4));
  for (std::size_t i = 0; i < masks.size(); ++i) put32(b, 54 + 4 * i, masks[i]);
  std::copy(palette.begin(), palette.end(), b.begin() + static_cast<std::ptrdiff_t>(54 + 4 * masks.size()));
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

// Pixel (x, y) as R, G, B, A of the decoded 8-bit four-sample image.
std::array<int, 4> pixel(const graphics::Image& image, std::size_t x, std::size_t y) {
  const std::uint8_t* p = image.row(y).data() + 4 * x;
  return {p[0], p[1], p[2], image.hasAlpha() ? p[3] : 255};
}

graphics::Image decode(const Bytes& bytes) {
  return ImageSource(std::make_shared<const Bytes>(bytes), "test.bmp").createImage(0);
}

const Bytes blackWhite{0, 0, 0, 0, 255, 255, 255, 0};  // index 0 black, 1 white
const Bytes fourColours{0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0};  // red, green, blue, white

TEST(BmpTest, PalettesAndRowOrder) {
  // 1-bit, 2 × 2, bottom-up: the bottom row (stored first) is black-white, the top white-black.
  const auto oneBit = decode(bmp(2, 2, 1, 0, blackWhite, {0b01000000, 0, 0, 0, 0b10000000, 0, 0, 0}));
  EXPECT_EQ(pixel(oneBit, 0, 1), (std::array<int, 4>{0, 0, 0, 255}));
  EXPECT_EQ(pixel(oneBit, 1, 1), (std::array<int, 4>{255, 255, 255, 255}));
  EXPECT_EQ(pixel(oneBit, 0, 0), (std::array<int, 4>{255, 255, 255, 255}));
  // 4-bit, 3 × 1: red, green, blue.
  const auto fourBit = decode(bmp(3, 1, 4, 0, fourColours, {0x01, 0x20, 0, 0}));
  EXPECT_EQ(pixel(fourBit, 0, 0), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(fourBit, 1, 0), (std::array<int, 4>{0, 255, 0, 255}));
  EXPECT_EQ(pixel(fourBit, 2, 0), (std::array<int, 4>{0, 0, 255, 255}));
  // RLE4: a run of 3 alternating 1 and 2 (green, blue, green), end of line, end of bitmap.
  const auto rle4 = decode(bmp(3, 1, 4, 2, fourColours, {3, 0x12, 0, 0, 0, 1}));
  EXPECT_EQ(pixel(rle4, 0, 0), (std::array<int, 4>{0, 255, 0, 255}));
  EXPECT_EQ(pixel(rle4, 1, 0), (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_EQ(pixel(rle4, 2, 0), (std::array<int, 4>{0, 255, 0, 255}));
}

TEST(BmpTest, MasksTopDownRowsAndAlpha) {
  // 16-bit 5-6-5 bit fields, top-down (negative height): pure red, then pure blue.
  const auto rgb565 = decode(bmp(1, -2, 16, 3, {}, {0x00, 0xF8, 0, 0, 0x1F, 0x00, 0, 0}, {0xF800, 0x07E0, 0x001F}));
  EXPECT_EQ(pixel(rgb565, 0, 0), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(rgb565, 0, 1), (std::array<int, 4>{0, 0, 255, 255}));
  // 32-bit with an alpha mask: half-transparent green.
  const auto withAlpha = decode(bmp(1, 1, 32, 6, {}, {0, 255, 0, 128}, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}));
  EXPECT_TRUE(withAlpha.hasAlpha());
  EXPECT_EQ(pixel(withAlpha, 0, 0), (std::array<int, 4>{0, 255, 0, 128}));
  // An alpha mask whose samples are all zero: a writer that never filled it in, so opaque.
  const auto unfilled = decode(bmp(1, 1, 32, 6, {}, {0, 0, 255, 0}, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}));
  EXPECT_FALSE(unfilled.hasAlpha());
  EXPECT_EQ(pixel(unfilled, 0, 0), (std::array<int, 4>{255, 0, 0, 255}));
}

TEST(BmpTest, DamagedFilesFail) {
  const Bytes rows{0, 0, 0, 0};
  const std::pair<const char*, Bytes> cases[] = {
      {"no width", bmp(0, 1, 24, 0, {}, rows)},
      {"unknown depth", bmp(1, 1, 7, 0, {}, rows)},
      {"RLE8 on 4-bit pixels", bmp(1, 1, 4, 1, fourColours, rows)},
      {"rows cut short", bmp(4, 4, 24, 0, {}, rows)},
      {"runs that never end", bmp(2, 2, 8, 1, fourColours, {2, 1})},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    try {
      (void)decode(bytes);
      ADD_FAILURE() << "decoded";
    } catch (const ImageIOError&) {
    }
  }
}

}  // namespace
}  // namespace tavrin::imageio
