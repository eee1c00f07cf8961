// TIFF sources made here with libtiff and converted as the Quick Actions do: SGILog (LogLuv and
// LogL) against libtiff's own floating-point reading of the same file, photometrics that are not
// read refused with the source left as it was.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/imageio/image_source.hpp"
#include "quickaction/engine.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::quickaction {
namespace {

using Kind = TavrinQuickActionKind;

TavrinQuickActionEngine engineFor(Kind kind) { return TavrinQuickActionEngine(kind, nullptr, 0.9); }

std::vector<char> bytesOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Linear sRGB (D65) to CIE XYZ with white at Y = 1, and back.
std::array<double, 3> xyzOfLinearSRGB(const std::array<double, 3>& rgb) {
  return {0.4124564 * rgb[0] + 0.3575761 * rgb[1] + 0.1804375 * rgb[2],
          0.2126729 * rgb[0] + 0.7151522 * rgb[1] + 0.0721750 * rgb[2],
          0.0193339 * rgb[0] + 0.1191920 * rgb[1] + 0.9503041 * rgb[2]};
}
// The sRGB-encoded value (0..1) of a colour given in XYZ.
std::array<double, 3> srgbOfXYZ(const std::array<double, 3>& xyz) {
  const double linear[3] = {3.2404542 * xyz[0] - 1.5371385 * xyz[1] - 0.4985314 * xyz[2],
                            -0.9692660 * xyz[0] + 1.8760108 * xyz[1] + 0.0415560 * xyz[2],
                            0.0556434 * xyz[0] - 0.2040259 * xyz[1] + 1.0572252 * xyz[2]};
  std::array<double, 3> encoded{};
  for (int c = 0; c < 3; ++c) {
    const double v = std::clamp(linear[c], 0.0, 1.0);
    encoded[c] = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  }
  return encoded;
}

struct LogLayout {
  const char* name;
  std::uint16_t photometric, compression, samples;
};

// An 8 × 3 SGILog image of saturated colours, grays and black (as Y alone for LogL), written from
// floating point by libtiff.
std::filesystem::path writeLog(const std::filesystem::path& path, const LogLayout& layout) {
  const std::array<double, 3> colours[8] = {{0, 0, 0},   {1, 1, 1},   {1, 0, 0},     {0, 1, 0},
                                            {0, 0, 1},   {0.2, 0.2, 0.2}, {0.8, 0.5, 0.1}, {0.05, 0.3, 0.6}};
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 8);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 3);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
  TIFFSetField(tiff, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 3);
  std::vector<float> line(8u * layout.samples);
  for (std::uint32_t y = 0; y < 3; ++y) {
    for (std::size_t x = 0; x < 8; ++x) {
      std::array<double, 3> rgb = colours[x];
      for (double& v : rgb) v *= 1.0 - 0.3 * y;
      const auto xyz = xyzOfLinearSRGB(rgb);
      if (layout.samples == 1) line[x] = static_cast<float>(xyz[1]);
      for (std::size_t c = 0; c < 3 && layout.samples == 3; ++c) line[3 * x + c] = static_cast<float>(xyz[c]);
    }
    EXPECT_EQ(TIFFWriteScanline(tiff, line.data(), y, 0), 1);
  }
  TIFFClose(tiff);
  return path;
}

// libtiff's own reading of an SGILog file: XYZ (Y repeated at the white's chromaticity for LogL)
// of every pixel, row after row.
std::vector<std::array<double, 3>> xyzByLibtiff(const std::filesystem::path& path) {
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  TIFFSetField(tiff, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
  std::uint32_t width = 0, height = 0;
  std::uint16_t samples = 1;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  std::vector<float> line(static_cast<std::size_t>(TIFFScanlineSize(tiff)) / sizeof(float));
  std::vector<std::array<double, 3>> pixels;
  for (std::uint32_t y = 0; y < height; ++y) {
    EXPECT_EQ(TIFFReadScanline(tiff, line.data(), y, 0), 1);
    for (std::size_t x = 0; x < width; ++x) {
      if (samples == 1) {
        pixels.push_back({0.95047 * line[x], line[x], 1.08883 * line[x]});
      } else {
        pixels.push_back({line[3 * x], line[3 * x + 1], line[3 * x + 2]});
      }
    }
  }
  TIFFClose(tiff);
  return pixels;
}

TEST(TiffSource, SGILogIsConvertedFromLibtiffsXYZRelativeToD65) {
  const LogLayout layouts[] = {
      {"LogLuv 32", PHOTOMETRIC_LOGLUV, COMPRESSION_SGILOG, 3},
      {"LogLuv 24", PHOTOMETRIC_LOGLUV, COMPRESSION_SGILOG24, 3},
      {"LogL", PHOTOMETRIC_LOGL, COMPRESSION_SGILOG, 1},
  };
  const tavrin::testing::TemporaryDirectory folder;
  for (const LogLayout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const auto path = writeLog(folder.path() / "log.tif", layout);
    const auto expected = xyzByLibtiff(path);
    engineFor(Kind::sRGB).convertFile(Url::fileURL(path));
    const graphics::Image result = imageio::ImageSource(path).createImage(0);
    ASSERT_EQ(result.width(), 8u);
    ASSERT_EQ(result.height(), 3u);
    ASSERT_FALSE(result.hasAlpha());
    ASSERT_EQ(result.colorSpace()->model(), graphics::ColorModel::rgb);
    const std::size_t channels = result.samplesPerPixel();
    const double maximum = result.bitsPerComponent() == 16 ? 65535.0 : 255.0;
    for (std::size_t y = 0; y < 3; ++y)
      for (std::size_t x = 0; x < 8; ++x) {
        const auto srgb = srgbOfXYZ(expected[y * 8 + x]);
        for (std::size_t c = 0; c < 3; ++c) {
          const std::size_t at = x * channels + c;
          const double value = result.bitsPerComponent() == 16
                                   ? static_cast<double>(result.row(y)[2 * at] | result.row(y)[2 * at + 1] << 8)
                                   : result.row(y)[at];
          EXPECT_NEAR(value / maximum * 255.0, srgb[c] * 255.0, 1.5) << "pixel " << x << "," << y << " channel " << c;
        }
      }
  }
}

TEST(TiffSource, PhotometricsThatAreNotReadAreRefusedAndTheSourceStays) {
  struct Case {
    const char* name;
    std::uint16_t photometric, samples, bits;
  };
  const Case cases[] = {
      {"transparency mask", PHOTOMETRIC_MASK, 1, 8},
      {"colour filter array", PHOTOMETRIC_CFA, 1, 16},
      {"LogLuv without SGILog compression", PHOTOMETRIC_LOGLUV, 3, 16},
      {"ITU Lab", PHOTOMETRIC_ITULAB, 3, 8},
      {"unknown", 40000, 2, 8},
  };
  const tavrin::testing::TemporaryDirectory folder;
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    const auto path = folder.path() / "odd.tif";
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 6);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, item.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, item.samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, item.photometric);
    std::vector<std::uint8_t> line(6u * item.samples * item.bits / 8, 0);
    for (std::uint32_t y = 0; y < 2; ++y) TIFFWriteScanline(tiff, line.data(), y, 0);
    TIFFClose(tiff);
    const std::vector<char> before = bytesOf(path);
    for (Kind kind : {Kind::grayscale, Kind::invert, Kind::jpeg}) {
      try {
        engineFor(kind).convertFile(Url::fileURL(path));
        ADD_FAILURE() << kind.rawValue() << " converted it";
      } catch (const TavrinQuickActionError& error) {
        EXPECT_EQ(error.reason(), "the image could not be decoded.") << kind.rawValue();
      }
      EXPECT_EQ(bytesOf(path), before) << kind.rawValue();
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "odd.jpg"));
  }
}

}  // namespace
}  // namespace tavrin::quickaction
