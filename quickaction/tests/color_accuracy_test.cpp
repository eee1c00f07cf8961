// Colour accuracy of the pixel conversions on real ICC-tagged images: the sRGB and gray results
// against a LittleCMS transform computed directly, and alpha against the source's. Sources whose
// dark end LittleCMS's tables serve poorly (linear light, CIELab) are checked against a
// floating-point transform.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <array>
#include <csetjmp>
#include <cstdio>
#include <functional>
#include <vector>

#include "platform/imageio/image_source.hpp"
#include "quickaction/engine.hpp"
#include "testing/support/color_difference.hpp"
#include "testing/support/temporary_directory.hpp"
#include "testing/support/test_names.hpp"

namespace tavrin::quickaction {
namespace {

using Kind = TavrinQuickActionKind;

struct Source {
  std::string file;
  graphics::ColorModel model;
};

void PrintTo(const Source& c, std::ostream* out) { *out << c.file; }

class ColorAccuracy : public ::testing::TestWithParam<Source> {
 protected:
  void SetUp() override {
    corpus_ = tavrin::testing::corpusDirectory();
    if (corpus_.empty()) GTEST_SKIP() << "the image corpus is absent";
  }
  std::filesystem::path corpus_;
};

TEST_P(ColorAccuracy, SRGBAndGrayResultsMatchADirectTransform) {
  const Source& source = GetParam();
  const graphics::Image image = imageio::ImageSource(corpus_ / source.file).createImage(0);
  ASSERT_EQ(image.colorSpace()->model(), source.model) << source.file;
  ASSERT_FALSE(image.hasAlpha());
  for (Kind kind : {Kind::sRGB, Kind::grayscale}) {
    const graphics::Image converted = TavrinQuickActionEngine(kind, nullptr, 0.9).convertPixels(image, false, source.file);
    const auto difference = tavrin::testing::differenceFromDirectTransform(image, converted);
    EXPECT_LE(difference.maximum, 1.0) << kind.rawValue() << " of " << source.file;
    EXPECT_LE(difference.mean, 0.5) << kind.rawValue() << " of " << source.file;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, ColorAccuracy,
    ::testing::Values(Source{"jpeg-icc-adobergb-iptc-xmp-exif.jpg", graphics::ColorModel::rgb},
                      Source{"jpeg-icc-prophoto.jpg", graphics::ColorModel::rgb},
                      Source{"jpeg-icc-displayp3.jpg", graphics::ColorModel::rgb},
                      Source{"jpeg-cmyk-ycck-adobe-inverted.jpg", graphics::ColorModel::cmyk},
                      Source{"png-gray-icc-gray-gamma22-xmp.png", graphics::ColorModel::monochrome},
                      Source{"png-16bit-rgb-icc-srgb2014.png", graphics::ColorModel::rgb}),
    [](const ::testing::TestParamInfo<Source>& param) {
      return tavrin::testing::testNameFrom(param.param.file);
    });

TEST(AlphaEdges, JpegKindsCompositeOverWhiteAndOthersKeepAlpha) {
  const auto corpus = tavrin::testing::corpusDirectory();
  if (corpus.empty()) GTEST_SKIP() << "the image corpus is absent";
  const graphics::Image image = imageio::ImageSource(corpus / "webp-lossy-alpha.webp").createImage(0);
  ASSERT_TRUE(image.hasAlpha());
  const auto alphaOf = [](const graphics::Image& picture, std::size_t x, std::size_t y) {
    const bool first = picture.alphaInfo() == graphics::AlphaInfo::first ||
                       picture.alphaInfo() == graphics::AlphaInfo::premultipliedFirst;
    return picture.row(y)[x * picture.samplesPerPixel() + (first ? 0 : picture.samplesPerPixel() - 1)];
  };
  ASSERT_EQ(image.bitsPerComponent(), 8u);
  // Find a fully transparent and a fully opaque pixel of the source.
  std::optional<std::pair<std::size_t, std::size_t>> clear, solid;
  for (std::size_t y = 0; y < image.height() && !(clear && solid); ++y) {
    for (std::size_t x = 0; x < image.width(); ++x) {
      if (alphaOf(image, x, y) == 0 && !clear) clear = std::pair{x, y};
      if (alphaOf(image, x, y) == 255 && !solid) solid = std::pair{x, y};
    }
  }
  ASSERT_TRUE(clear && solid) << "the fixture needs transparent and opaque pixels";

  const graphics::Image kept = TavrinQuickActionEngine(Kind::sRGB, nullptr, 0.9).convertPixels(image, true, "a.png");
  ASSERT_EQ(kept.alphaInfo(), graphics::AlphaInfo::premultipliedLast);
  for (std::size_t y = 0; y < image.height(); ++y) {
    for (std::size_t x = 0; x < image.width(); ++x) {
      ASSERT_NEAR(alphaOf(kept, x, y), alphaOf(image, x, y), 1) << "alpha changed at " << x << "," << y;
    }
  }
  for (Kind kind : {Kind::sRGBJPEG, Kind::grayscaleJPEG, Kind::jpeg}) {
    const graphics::Image flat = TavrinQuickActionEngine(kind, nullptr, 0.9).convertPixels(image, false, "a.png");
    EXPECT_FALSE(flat.hasAlpha()) << kind.rawValue();
    const auto [x, y] = *clear;
    const std::size_t colours = static_cast<std::size_t>(flat.colorSpace()->componentCount());
    for (std::size_t c = 0; c < colours; ++c) {
      EXPECT_EQ(flat.row(y)[x * flat.samplesPerPixel() + c], 255) << kind.rawValue() << ": transparent is not white";
    }
  }
}

// --- the dark end ---

// Sample values dense near black and sparse above, from 0 to the maximum.
std::vector<unsigned> darkRamp(unsigned dense, unsigned step, unsigned maximum) {
  std::vector<unsigned> values;
  for (unsigned v = 0; v < dense; ++v) values.push_back(v);
  for (unsigned v = dense; v < maximum; v += step) values.push_back(v);
  values.push_back(maximum);
  return values;
}

// Every combination of the levels as colour triples, after the grays of a dense ramp.
std::vector<std::array<unsigned, 3>> triplesOf(const std::vector<unsigned>& levels, const std::vector<unsigned>& ramp) {
  std::vector<std::array<unsigned, 3>> triples;
  for (unsigned v : ramp) triples.push_back({v, v, v});
  for (unsigned r : levels)
    for (unsigned g : levels)
      for (unsigned b : levels) triples.push_back({r, g, b});
  return triples;
}

constexpr std::size_t fixtureWidth = 64;

// Rows of `fixtureWidth` pixels holding the pixels in order, the last row padded with black.
template <typename Pixel>
std::size_t rowsFor(const std::vector<Pixel>& pixels) {
  return (pixels.size() + fixtureWidth - 1) / fixtureWidth;
}

bool writePngRows(png_structp png, png_infop info, std::FILE* file, int colorType, int bits,
                  const std::vector<std::vector<png_byte>>& rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, fixtureWidth, static_cast<png_uint_32>(rows.size()), bits, colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_gAMA(png, info, 1.0);
  png_write_info(png, info);
  for (const auto& row : rows) png_write_row(png, row.data());
  png_write_end(png, info);
  return true;
}

// A PNG marked as linear light (gAMA 1.0) holding the colours (one value for gray, three for RGB)
// as 8- or 16-bit samples.
template <std::size_t Channels>
void writeLinearPng(const std::filesystem::path& path, const std::vector<std::array<unsigned, Channels>>& pixels,
                    int bits) {
  const std::size_t sampleBytes = static_cast<std::size_t>(bits / 8);
  std::vector<std::vector<png_byte>> rows(rowsFor(pixels), std::vector<png_byte>(fixtureWidth * Channels * sampleBytes));
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    png_byte* at = rows[i / fixtureWidth].data() + (i % fixtureWidth) * Channels * sampleBytes;
    for (std::size_t c = 0; c < Channels; ++c) {
      const unsigned value = pixels[i][c];
      if (bits == 8) {
        at[c] = static_cast<png_byte>(value);
      } else {
        at[2 * c] = static_cast<png_byte>(value >> 8);
        at[2 * c + 1] = static_cast<png_byte>(value);
      }
    }
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  const bool written = writePngRows(png, info, file, Channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, bits, rows);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
  ASSERT_TRUE(written) << "libpng could not write " << path;
}

// An 8-bit CIELab TIFF: L* 0..255 for 0..100, a* and b* signed.
void writeLabTiff(const std::filesystem::path& path, const std::vector<std::array<int, 3>>& pixels) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr) << path;
  const auto height = static_cast<std::uint32_t>(rowsFor(pixels));
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(fixtureWidth));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CIELAB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::vector<std::uint8_t> line(fixtureWidth * 3, 0);
    for (std::size_t x = 0; x < fixtureWidth && y * fixtureWidth + x < pixels.size(); ++x) {
      const auto& lab = pixels[y * fixtureWidth + x];
      line[3 * x] = static_cast<std::uint8_t>(lab[0]);
      line[3 * x + 1] = static_cast<std::uint8_t>(static_cast<std::int8_t>(lab[1]));
      line[3 * x + 2] = static_cast<std::uint8_t>(static_cast<std::int8_t>(lab[2]));
    }
    ASSERT_EQ(TIFFWriteScanline(tiff, line.data(), y, 0), 1) << path;
  }
  TIFFClose(tiff);
}

struct DarkSource {
  std::string name;
  std::function<void(const std::filesystem::path&)> write;  // null: the corpus file of that name
  graphics::ColorModel model;
  std::size_t bits;
};

void PrintTo(const DarkSource& c, std::ostream* out) { *out << c.name; }

std::vector<DarkSource> darkSources() {
  using Gray = std::array<unsigned, 1>;
  const auto grays = [](const std::vector<unsigned>& levels) {
    std::vector<Gray> pixels;
    for (unsigned v : levels) pixels.push_back({v});
    return pixels;
  };
  const std::vector<unsigned> levels8{0, 1, 2, 3, 4, 6, 8, 11, 16, 23, 32, 45, 64, 90, 128, 181, 255};
  const std::vector<unsigned> levels16{0, 1, 3, 8, 20, 50, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65535};
  std::vector<std::array<int, 3>> lab;
  for (unsigned l : darkRamp(24, 8, 255))
    for (int a : {-128, -64, -32, -16, -8, -4, -2, 0, 2, 4, 8, 16, 32, 64, 127})
      for (int b : {-128, -32, -8, -2, 0, 2, 8, 32, 127}) lab.push_back({static_cast<int>(l), a, b});
  return {
      {"linear-gray-8.png", [=](const auto& p) { writeLinearPng<1>(p, grays(darkRamp(256, 1, 255)), 8); },
       graphics::ColorModel::monochrome, 8},
      {"linear-gray-16.png", [=](const auto& p) { writeLinearPng<1>(p, grays(darkRamp(1024, 64, 65535)), 16); },
       graphics::ColorModel::monochrome, 16},
      {"linear-rgb-8.png", [=](const auto& p) { writeLinearPng<3>(p, triplesOf(levels8, darkRamp(256, 1, 255)), 8); },
       graphics::ColorModel::rgb, 8},
      {"linear-rgb-16.png", [=](const auto& p) { writeLinearPng<3>(p, triplesOf(levels16, darkRamp(1024, 64, 65535)), 16); },
       graphics::ColorModel::rgb, 16},
      {"cielab-8.tif", [=](const auto& p) { writeLabTiff(p, lab); }, graphics::ColorModel::lab, 8},
      {"tiff-cielab-8bit.tif", nullptr, graphics::ColorModel::lab, 8},
  };
}

class DarkEndAccuracy : public ::testing::TestWithParam<DarkSource> {};

TEST_P(DarkEndAccuracy, SRGBAndGrayResultsMatchAFloatingPointTransform) {
  const DarkSource& source = GetParam();
  std::filesystem::path path;
  tavrin::testing::TemporaryDirectory folder;
  if (source.write) {
    path = folder.path() / source.name;
    source.write(path);
    if (HasFatalFailure()) return;
  } else {
    const auto corpus = tavrin::testing::corpusDirectory();
    if (corpus.empty()) GTEST_SKIP() << "the image corpus is absent";
    path = corpus / source.name;
  }
  const graphics::Image image = imageio::ImageSource(path).createImage(0);
  ASSERT_EQ(image.colorSpace()->model(), source.model) << source.name;
  ASSERT_EQ(image.bitsPerComponent(), source.bits) << source.name;
  ASSERT_FALSE(image.hasAlpha());
  for (Kind kind : {Kind::sRGB, Kind::grayscale}) {
    const graphics::Image converted = TavrinQuickActionEngine(kind, nullptr, 0.9).convertPixels(image, false, source.name);
    const auto difference = tavrin::testing::differenceFromFloatTransform(image, converted);
    EXPECT_LE(difference.maximum, 1.0) << kind.rawValue() << " of " << source.name << " (mean " << difference.mean << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(LinearAndLab, DarkEndAccuracy, ::testing::ValuesIn(darkSources()),
                         [](const ::testing::TestParamInfo<DarkSource>& param) {
                           return tavrin::testing::testNameFrom(param.param.name);
                         });

}  // namespace
}  // namespace tavrin::quickaction
