// TIFF layouts the writer does not produce, made here with libtiff: tiles (contiguous and in
// separate planes) and 32-bit floating-point samples.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>

#include "platform/imageio/image_source.hpp"
#include "platform/imageio/tests/test_images.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::imageio {
namespace {

struct Layout {
  const char* name;
  std::uint16_t bits, samples, planar, format;
  bool tiled;
};

// Sample value of channel c at (x, y), as written (16-bit scale for integers, 0..1 for floats).
double valueAt(std::size_t x, std::size_t y, std::size_t c) { return static_cast<double>((x * 1000 + y * 700 + c * 9000) % 65536); }

std::filesystem::path writeTiff(const std::filesystem::path& folder, const Layout& layout, std::uint32_t width,
                                std::uint32_t height) {
  const auto path = folder / (std::string(layout.name) + ".tif");
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, layout.planar);
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, layout.format);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  const std::size_t sampleBytes = layout.bits / 8;
  const std::size_t perPixel = layout.planar == PLANARCONFIG_CONTIG ? layout.samples : 1;
  const std::size_t planes = layout.planar == PLANARCONFIG_CONTIG ? 1 : layout.samples;
  const auto put = [&](std::uint8_t* at, std::size_t x, std::size_t y, std::size_t c) {
    const double v = valueAt(x, y, c);
    if (layout.format == SAMPLEFORMAT_IEEEFP) {
      const float f = static_cast<float>(v / 65535.0);
      std::memcpy(at, &f, 4);
    } else if (layout.bits == 16) {
      const auto s = static_cast<std::uint16_t>(v);
      std::memcpy(at, &s, 2);
    } else {
      *at = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> 8);
    }
  };
  if (layout.tiled) {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tiff)));
    for (std::size_t plane = 0; plane < planes; ++plane)
      for (std::uint32_t ty = 0; ty < height; ty += 16)
        for (std::uint32_t tx = 0; tx < width; tx += 16) {
          std::fill(tile.begin(), tile.end(), 0);
          for (std::size_t y = 0; y < 16; ++y)
            for (std::size_t x = 0; x < 16; ++x)
              for (std::size_t c = 0; c < perPixel; ++c)
                put(&tile[((y * 16 + x) * perPixel + c) * sampleBytes], tx + x, ty + y, planes > 1 ? plane : c);
          TIFFWriteTile(tiff, tile.data(), tx, ty, 0, static_cast<std::uint16_t>(plane));
        }
  } else {
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 5);
    std::vector<std::uint8_t> line(width * perPixel * sampleBytes);
    for (std::size_t plane = 0; plane < planes; ++plane)
      for (std::uint32_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x)
          for (std::size_t c = 0; c < perPixel; ++c) put(&line[(x * perPixel + c) * sampleBytes], x, y, planes > 1 ? plane : c);
        TIFFWriteScanline(tiff, line.data(), y, static_cast<std::uint16_t>(plane));
      }
  }
  TIFFWriteDirectory(tiff);
  TIFFClose(tiff);
  return path;
}

TEST(TiffTest, TilesPlanesAndFloatsKeepTheirSamples) {
  const Layout layouts[] = {
      {"tiled-rgb16", 16, 3, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, true},
      {"tiled-planar-rgb8", 8, 3, PLANARCONFIG_SEPARATE, SAMPLEFORMAT_UINT, true},
      {"tiled-gray-alpha16", 16, 2, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, true},
      {"strips-planar-rgba16", 16, 4, PLANARCONFIG_SEPARATE, SAMPLEFORMAT_UINT, false},
      {"strips-float-rgb", 32, 3, PLANARCONFIG_CONTIG, SAMPLEFORMAT_IEEEFP, false},
  };
  const tavrin::testing::TemporaryDirectory folder;
  const std::uint32_t width = 37, height = 21;  // not a multiple of the tile size
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const auto image = ImageSource(writeTiff(folder.path(), layout, width, height)).createImage(0);
    ASSERT_EQ(image.width(), width);
    ASSERT_EQ(image.height(), height);
    EXPECT_EQ(image.samplesPerPixel(), layout.samples);
    EXPECT_EQ(image.bitsPerComponent(), layout.bits == 8 ? 8u : 16u);
    EXPECT_EQ(image.hasAlpha(), layout.samples == 2 || layout.samples == 4);
    for (std::size_t y = 0; y < height; y += 5)
      for (std::size_t x = 0; x < width; x += 3)
        for (std::size_t c = 0; c < layout.samples; ++c) {
          const double expected = layout.bits == 8 ? static_cast<double>((static_cast<std::uint32_t>(valueAt(x, y, c)) >> 8) * 257)
                                                   : valueAt(x, y, c);
          ASSERT_NEAR(testing::sample16(image, x, y, c), expected, 1.0) << x << "," << y << " sample " << c;
        }
  }
}

}  // namespace
}  // namespace tavrin::imageio
