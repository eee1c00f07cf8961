// Colour accuracy of the pixel conversions: the sRGB, gray and chosen-profile results of real
// ICC-tagged images and of fixtures dense near black (linear light, CIELab, CMYK with and without a
// profile that converts towards colour only) against a floating-point LittleCMS transform, beyond
// what the output's samples can hold; and alpha against the source's.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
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

// gtest calls this to print a parameter in failure output, so a failing case shows the corpus file
// name instead of the struct's raw bytes.
void PrintTo(const Source& c, std::ostream* out) { *out << c.file; }

class ColorAccuracy : public ::testing::TestWithParam<Source> {
 protected:
  // GTEST_SKIP here skips the test body too, so each corpus case is reported as skipped, not
  // failed, when the corpus directory comes back empty.
  void SetUp() override {
    corpus_ = tavrin::testing::corpusDirectory();
    if (corpus_.empty()) GTEST_SKIP() << "the image corpus is absent";
  }
  std::filesystem::path corpus_;
};

// Every conversion that draws into a target: sRGB, gray, and two chosen profiles where one code near
// black is worth more than a CIEDE2000 unit.
struct Target {
  Kind kind;
  graphics::ColorSpacePtr space;  // the chosen profile of convertColorProfile
  const char* what;
};

// sRGB and gray carry a null space because the kind alone picks their target; only the two
// convertColorProfile entries need a named profile. A fresh vector is built on each call, so every
// test asks ColorSpace::named for its profiles again.
std::vector<Target> targets() {
  return {{Kind::sRGB, nullptr, "sRGB"},
          {Kind::grayscale, nullptr, "gray"},
          {Kind::convertColorProfile, graphics::ColorSpace::named(graphics::names::rommRGB), "ROMM RGB"},
          {Kind::convertColorProfile, graphics::ColorSpace::named(graphics::names::itur2020), "ITU-R 2020"}};
}

// Each corpus image is decoded from its first frame (index 0). Its colour model and the absence of
// alpha are asserted first, so a decoder change fails here rather than showing up as odd accuracy
// figures.
TEST_P(ColorAccuracy, ResultsMatchAFloatingPointTransform) {
  const Source& source = GetParam();
  const graphics::Image image = imageio::ImageSource(corpus_ / source.file).createImage(0);
  ASSERT_EQ(image.colorSpace()->model(), source.model) << source.file;
  ASSERT_FALSE(image.hasAlpha());
  for (const Target& target : targets()) {
    const graphics::Image converted =
        TavrinQuickActionEngine(target.kind, target.space, 0.9).convertPixels(image, false, source.file);
    // About a hundred rows of each image, spread over it.
    const auto difference = tavrin::testing::differenceFromFloatTransform(image, converted, image.height() / 100);
    // EXPECT rather than ASSERT, so one failing target does not hide the results of the remaining
    // targets for the same image.
    EXPECT_LE(difference.beyondQuantisation, 1.0) << target.what << " of " << source.file;
    EXPECT_LE(difference.mean, 0.5) << target.what << " of " << source.file;
  }
}

// The name lambda builds each case's name from its file through testNameFrom, so test names follow
// the fixtures rather than their index in the list.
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
  // The alpha sample sits first for first and premultipliedFirst layouts and last otherwise. For a
  // four-sample pixel at x = 2 with alpha last, the index is 2 * 4 + 3 = 11.
  const auto alphaOf = [](const graphics::Image& picture, std::size_t x, std::size_t y) {
    const bool first = picture.alphaInfo() == graphics::AlphaInfo::first ||
                       picture.alphaInfo() == graphics::AlphaInfo::premultipliedFirst;
    return picture.row(y)[x * picture.samplesPerPixel() + (first ? 0 : picture.samplesPerPixel() - 1)];
  };
  // alphaOf reads one row element per sample and compares it with 0 and 255, so the scan below
  // only makes sense for 8-bit samples.
  ASSERT_EQ(image.bitsPerComponent(), 8u);
  // Find a fully transparent and a fully opaque pixel of the source.
  std::optional<std::pair<std::size_t, std::size_t>> clear, solid;
  // The outer loop stops once both pixels are known. The !clear and !solid guards keep the first
  // match of each, even though the inner loop runs on to the end of the row.
  for (std::size_t y = 0; y < image.height() && !(clear && solid); ++y) {
    for (std::size_t x = 0; x < image.width(); ++x) {
      if (alphaOf(image, x, y) == 0 && !clear) clear = std::pair{x, y};
      if (alphaOf(image, x, y) == 255 && !solid) solid = std::pair{x, y};
    }
  }
  ASSERT_TRUE(clear && solid) << "the fixture needs transparent and opaque pixels";

  // Passing true with the sRGB kind must keep alpha as premultiplied-last. Every pixel's alpha may
  // differ from the source's by at most 1, which allows for rounding.
  const graphics::Image kept = TavrinQuickActionEngine(Kind::sRGB, nullptr, 0.9).convertPixels(image, true, "a.png");
  ASSERT_EQ(kept.alphaInfo(), graphics::AlphaInfo::premultipliedLast);
  for (std::size_t y = 0; y < image.height(); ++y) {
    for (std::size_t x = 0; x < image.width(); ++x) {
      ASSERT_NEAR(alphaOf(kept, x, y), alphaOf(image, x, y), 1) << "alpha changed at " << x << "," << y;
    }
  }
  // Each JPEG kind converted with false must drop alpha. The fully transparent pixel must come out
  // 255 in every colour component; the component count comes from the colour space, so any extra
  // sample per pixel is not checked.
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
  // For example, darkRamp(24, 8, 255) gives 0..23, then 24, 32, ..., 248, then 255: 54 values.
  // When dense exceeds maximum, as in darkRamp(256, 1, 255), the second loop does nothing and 255
  // appears twice.
  std::vector<unsigned> values;
  for (unsigned v = 0; v < dense; ++v) values.push_back(v);
  for (unsigned v = dense; v < maximum; v += step) values.push_back(v);
  values.push_back(maximum);
  return values;
}

// Every combination of the levels as colour triples, after the grays of a dense ramp.
std::vector<std::array<unsigned, 3>> triplesOf(const std::vector<unsigned>& levels, const std::vector<unsigned>& ramp) {
  // With the 17 levels of levels8, the combinations add 17^3 = 4913 triples after the ramp's
  // grays.
  std::vector<std::array<unsigned, 3>> triples;
  for (unsigned v : ramp) triples.push_back({v, v, v});
  for (unsigned r : levels)
    for (unsigned g : levels)
      for (unsigned b : levels) triples.push_back({r, g, b});
  return triples;
}

// The width of every generated fixture. Pixel i lands at column i % 64 of row i / 64.
constexpr std::size_t fixtureWidth = 64;

// Rows of `fixtureWidth` pixels holding the pixels in order, the last row padded with black.
template <typename Pixel>
std::size_t rowsFor(const std::vector<Pixel>& pixels) {
  // Ceiling division: 100 pixels need 2 rows. The writers start each row zero-filled, which gives
  // the black padding.
  return (pixels.size() + fixtureWidth - 1) / fixtureWidth;
}

enum class Encoding { linear, sRGB };

bool writePngRows(png_structp png, png_infop info, std::FILE* file, int colorType, int bits, Encoding encoding,
                  const std::vector<std::vector<png_byte>>& rows) {
  // libpng reports errors by longjmp to png_jmpbuf. Control then comes back here with a non-zero
  // value and the function returns false instead of aborting the test.
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  // The height is the number of prepared rows, so the loop below must write exactly rows.size()
  // rows for png_write_end to succeed.
  png_set_IHDR(png, info, fixtureWidth, static_cast<png_uint_32>(rows.size()), bits, colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (encoding == Encoding::linear) {
    // A gAMA of 1.0 marks the samples as linear light. The sRGB chunk in the other branch marks
    // them as sRGB-encoded.
    png_set_gAMA(png, info, 1.0);
  } else {
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  }
  png_write_info(png, info);
  for (const auto& row : rows) png_write_row(png, row.data());
  png_write_end(png, info);
  return true;
}

// A PNG marked as linear light (gAMA 1.0) or sRGB holding the colours (one value for gray, three
// for RGB) as 8- or 16-bit samples.
template <std::size_t Channels>
void writePng(const std::filesystem::path& path, const std::vector<std::array<unsigned, Channels>>& pixels,
              int bits, Encoding encoding = Encoding::linear) {
  // 8 bits give one byte per sample and 16 bits give two.
  const std::size_t sampleBytes = static_cast<std::size_t>(bits / 8);
  std::vector<std::vector<png_byte>> rows(rowsFor(pixels), std::vector<png_byte>(fixtureWidth * Channels * sampleBytes));
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    // At 16-bit RGB, pixel 70 goes to row 1 at byte (70 % 64) * 3 * 2 = 36.
    png_byte* at = rows[i / fixtureWidth].data() + (i % fixtureWidth) * Channels * sampleBytes;
    for (std::size_t c = 0; c < Channels; ++c) {
      const unsigned value = pixels[i][c];
      if (bits == 8) {
        at[c] = static_cast<png_byte>(value);
      } else {
        // PNG stores 16-bit samples big-endian, so 1024 is written as 0x04 then 0x00.
        at[2 * c] = static_cast<png_byte>(value >> 8);
        at[2 * c + 1] = static_cast<png_byte>(value);
      }
    }
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  // ASSERT_* in a helper returns only from the helper, so callers check HasFatalFailure before
  // using the file.
  ASSERT_NE(file, nullptr) << path;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // One channel writes a gray PNG and three write RGB.
  const bool written = writePngRows(png, info, file, Channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, bits, encoding, rows);
  // The libpng structures are released and the file closed on both success and failure, before the
  // result is asserted.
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
    // The bound on pixels.size() leaves the last row's tail at zero: L* 0 with a* and b* 0, which
    // is black.
    for (std::size_t x = 0; x < fixtureWidth && y * fixtureWidth + x < pixels.size(); ++x) {
      const auto& lab = pixels[y * fixtureWidth + x];
      line[3 * x] = static_cast<std::uint8_t>(lab[0]);
      // Going through int8_t keeps two's complement, so a* = -128 is stored as 0x80 and 127 as
      // 0x7F.
      line[3 * x + 1] = static_cast<std::uint8_t>(static_cast<std::int8_t>(lab[1]));
      line[3 * x + 2] = static_cast<std::uint8_t>(static_cast<std::int8_t>(lab[2]));
    }
    // TIFFWriteScanline returns 1 on success, so any other result stops the writer at that row.
    ASSERT_EQ(TIFFWriteScanline(tiff, line.data(), y, 0), 1) << path;
  }
  TIFFClose(tiff);
}

// A CMYK TIFF of 8- or 16-bit inks, with the ICC profile when one is given.
void writeCmykTiff(const std::filesystem::path& path, const std::vector<std::array<unsigned, 4>>& pixels, int bits,
                   const std::vector<std::uint8_t>& icc) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr) << path;
  const auto height = static_cast<std::uint32_t>(rowsFor(pixels));
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(fixtureWidth));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
  TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
  // The ICC profile tag is set only for a non-empty profile. corpusProfile returns an empty vector
  // when the corpus is absent, and the file is then plain CMYK.
  if (!icc.empty()) TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc.size()), icc.data());
  const std::size_t sampleBytes = static_cast<std::size_t>(bits / 8);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::vector<std::uint8_t> line(fixtureWidth * 4 * sampleBytes, 0);
    for (std::size_t x = 0; x < fixtureWidth && y * fixtureWidth + x < pixels.size(); ++x) {
      for (std::size_t c = 0; c < 4; ++c) {
        const unsigned value = pixels[y * fixtureWidth + x][c];
        if (bits == 8) {
          line[4 * x + c] = static_cast<std::uint8_t>(value);
        } else {
          const auto sample = static_cast<std::uint16_t>(value);
          // The 16-bit inks are copied in host byte order. A TIFF opened with "w" is written in
          // native byte order and records that order in its header.
          std::memcpy(line.data() + (4 * x + c) * 2, &sample, 2);
        }
      }
    }
    ASSERT_EQ(TIFFWriteScanline(tiff, line.data(), y, 0), 1) << path;
  }
  TIFFClose(tiff);
}

// Each ink alone over a dense ramp, every combination of the ink levels, then inks drawn at random
// (half of them with K above 85 %, where the darkest colours lie), of the maximum given.
std::vector<std::array<unsigned, 4>> inksOf(const std::vector<unsigned>& levels, const std::vector<unsigned>& ramp) {
  std::vector<std::array<unsigned, 4>> inks;
  // The ramp's last element is taken as the ink maximum; darkRamp always ends with its maximum.
  const unsigned maximum = ramp.back();
  // A xorshift32 generator with a fixed non-zero seed, so every run writes the same random inks
  // and the state never reaches zero.
  std::uint32_t state = 2463534242u;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  // The 8192 random inks come first in the vector, before the single-ink ramps and the level
  // combinations.
  for (int i = 0; i < 8192; ++i) {
    std::array<unsigned, 4> ink{};
    for (unsigned& value : ink) value = next() % (maximum + 1);
    // On even draws K is pulled into the top 15 %. For 8 bits, 255 * 15 / 100 = 38, so K falls in
    // 217..255. For 16 bits the range is 55705..65535.
    if (i % 2 == 0) ink[3] = maximum - next() % (maximum * 15 / 100 + 1);
    inks.push_back(ink);
  }
  for (unsigned v : ramp)
    for (std::size_t c = 0; c < 4; ++c) {
      std::array<unsigned, 4> ink{};
      ink[c] = v;
      inks.push_back(ink);
    }
  // With the ten levels of inks8, this adds 10^4 = 10000 inks. Together with 8192 random inks and
  // 4 * 89 ramp inks, that makes 18548 pixels for the 8-bit fixtures.
  for (unsigned c : levels)
    for (unsigned m : levels)
      for (unsigned y : levels)
        for (unsigned k : levels) inks.push_back({c, m, y, k});
  return inks;
}

// The whole profile is read as bytes. When the corpus or the file is missing, the result is empty,
// and callers treat empty as absent.
std::vector<std::uint8_t> corpusProfile(const char* file) {
  const auto corpus = tavrin::testing::corpusDirectory();
  if (corpus.empty()) return {};
  std::ifstream in(corpus / "icc" / file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct DarkSource {
  std::string name;
  // Writes the fixture to the given path. It may leave a fatal gtest failure, which the test
  // checks before decoding.
  std::function<void(const std::filesystem::path&)> write;  // null: the corpus file of that name
  graphics::ColorModel model;
  // The bits per component the decoded image must report.
  std::size_t bits;
  bool needsCorpus = false;  // its fixture embeds a profile from the corpus
};

// The same profile name is used to write the CMYK fixtures and to check that the decoded image
// kept that profile as its space.
constexpr const char* inputOnlyCmyk = "CMYK-CGATS001-compat-v2.icc";

void PrintTo(const DarkSource& c, std::ostream* out) { *out << c.name; }

std::vector<DarkSource> darkSources() {
  using Gray = std::array<unsigned, 1>;
  // Wraps each level as a one-channel pixel for writePng<1>.
  const auto grays = [](const std::vector<unsigned>& levels) {
    std::vector<Gray> pixels;
    for (unsigned v : levels) pixels.push_back({v});
    return pixels;
  };
  const std::vector<unsigned> levels8{0, 1, 2, 3, 4, 6, 8, 11, 16, 23, 32, 45, 64, 90, 128, 181, 255};
  const std::vector<unsigned> levels16{0, 1, 3, 8, 20, 50, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65535};
  const std::vector<unsigned> inks8{0, 3, 16, 48, 96, 144, 192, 224, 240, 255};
  const std::vector<unsigned> inks16{0, 257, 4096, 16384, 32768, 49152, 61440, 65535};
  // 54 L* values times 15 a* values times 9 b* values make 7290 Lab pixels, well within 8-bit a*
  // and b* once cast through int8_t.
  std::vector<std::array<int, 3>> lab;
  for (unsigned l : darkRamp(24, 8, 255))
    for (int a : {-128, -64, -32, -16, -8, -4, -2, 0, 2, 4, 8, 16, 32, 64, 127})
      for (int b : {-128, -32, -8, -2, 0, 2, 8, 32, 127}) lab.push_back({static_cast<int>(l), a, b});
  // The lambdas capture by value, so the level vectors and the Lab pixels live on in each closure
  // after this function returns.
  return {
      {"linear-gray-8.png", [=](const auto& p) { writePng<1>(p, grays(darkRamp(256, 1, 255)), 8); },
       graphics::ColorModel::monochrome, 8},
      {"linear-gray-16.png", [=](const auto& p) { writePng<1>(p, grays(darkRamp(1024, 64, 65535)), 16); },
       graphics::ColorModel::monochrome, 16},
      {"linear-rgb-8.png", [=](const auto& p) { writePng<3>(p, triplesOf(levels8, darkRamp(256, 1, 255)), 8); },
       graphics::ColorModel::rgb, 8},
      {"linear-rgb-16.png", [=](const auto& p) { writePng<3>(p, triplesOf(levels16, darkRamp(1024, 64, 65535)), 16); },
       graphics::ColorModel::rgb, 16},
      {"srgb-8.png", [=](const auto& p) { writePng<3>(p, triplesOf(levels8, darkRamp(256, 1, 255)), 8, Encoding::sRGB); },
       graphics::ColorModel::rgb, 8},
      {"cielab-8.tif", [=](const auto& p) { writeLabTiff(p, lab); }, graphics::ColorModel::lab, 8},
      {"tiff-cielab-8bit.tif", nullptr, graphics::ColorModel::lab, 8},
      {"cmyk-8.tif", [=](const auto& p) { writeCmykTiff(p, inksOf(inks8, darkRamp(32, 4, 255)), 8, {}); },
       graphics::ColorModel::cmyk, 8},
      // A CMYK input profile: it converts towards colour only.
      {"cmyk-input-profile-8.tif",
       [=](const auto& p) { writeCmykTiff(p, inksOf(inks8, darkRamp(32, 4, 255)), 8, corpusProfile(inputOnlyCmyk)); },
       graphics::ColorModel::cmyk, 8, true},
      {"cmyk-input-profile-16.tif",
       [=](const auto& p) {
         // For 16 bits the ramp is 0..255, then every 1024th value from 256, then 65535.
         writeCmykTiff(p, inksOf(inks16, darkRamp(256, 1024, 65535)), 16, corpusProfile(inputOnlyCmyk));
       },
       graphics::ColorModel::cmyk, 16, true},
  };
}

class DarkEndAccuracy : public ::testing::TestWithParam<DarkSource> {};

TEST_P(DarkEndAccuracy, ResultsMatchAFloatingPointTransformBeyondQuantisation) {
  const DarkSource& source = GetParam();
  std::filesystem::path path;
  // The temporary directory lives until the test ends, so the fixture written into it stays
  // readable through the conversions.
  tavrin::testing::TemporaryDirectory folder;
  const auto corpus = tavrin::testing::corpusDirectory();
  // A case is skipped when it reads a corpus file or embeds a corpus profile and the corpus is
  // absent. Generated plain fixtures run without the corpus.
  if ((!source.write || source.needsCorpus) && corpus.empty()) GTEST_SKIP() << "the image corpus is absent";
  if (source.write) {
    path = folder.path() / source.name;
    source.write(path);
    // A writer's failed ASSERT only returns from the writer, so the test stops here before
    // decoding a partial file.
    if (HasFatalFailure()) return;
  } else {
    path = corpus / source.name;
  }
  const graphics::Image image = imageio::ImageSource(path).createImage(0);
  ASSERT_EQ(image.colorSpace()->model(), source.model) << source.name;
  ASSERT_EQ(image.bitsPerComponent(), source.bits) << source.name;
  ASSERT_FALSE(image.hasAlpha());
  if (source.needsCorpus) {
    // The embedded profile is the image's space, not the plain CMYK it would fall back on.
    EXPECT_EQ(image.colorSpace()->iccData(), corpusProfile(inputOnlyCmyk)) << source.name;
  }
  for (const Target& target : targets()) {
    const graphics::Image converted =
        TavrinQuickActionEngine(target.kind, target.space, 0.9).convertPixels(image, false, source.name);
    // No row step is passed, unlike the corpus test. The fixtures are only a few hundred rows
    // tall.
    const auto difference = tavrin::testing::differenceFromFloatTransform(image, converted);
    EXPECT_LE(difference.beyondQuantisation, 1.0)
        << target.what << " of " << source.name << " (largest " << difference.maximum << ", mean " << difference.mean
        << ")";
  }
}

// A CMYK profile with the direction towards colour only still describes the source: pure inks come
// out as the profile says (cyan about 0, 173, 239 in sRGB), not as plain CMYK arithmetic would
// have them (cyan 0, 255, 255).
TEST(InputOnlyCmykProfile, PureInksComeOutAsTheProfileSays) {
  // An empty profile means the corpus is absent.
  const std::vector<std::uint8_t> profile = corpusProfile(inputOnlyCmyk);
  if (profile.empty()) GTEST_SKIP() << "the image corpus is absent";
  tavrin::testing::TemporaryDirectory folder;
  const auto path = folder.path() / "inks.tif";
  // Four pixels of one pure ink each, all in row 0 since 4 < 64. Pixel i's sRGB result starts at i
  // times samplesPerPixel.
  const std::vector<std::array<unsigned, 4>> inks{{255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}, {0, 0, 0, 255}};
  writeCmykTiff(path, inks, 8, profile);
  if (HasFatalFailure()) return;
  const graphics::Image image = imageio::ImageSource(path).createImage(0);
  const graphics::Image converted = TavrinQuickActionEngine(Kind::sRGB, nullptr, 0.9).convertPixels(image, false, "inks.tif");
  cmsHPROFILE cmyk = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  const auto& srgbIcc = graphics::ColorSpace::named(graphics::names::sRGB)->iccData();
  cmsHPROFILE srgb = cmsOpenProfileFromMem(srgbIcc.data(), static_cast<cmsUInt32Number>(srgbIcc.size()));
  // The reference is a double-precision LittleCMS transform, relative colorimetric with black
  // point compensation, from the embedded profile to the sRGB profile of ColorSpace.
  cmsHTRANSFORM exact = cmsCreateTransform(cmyk, TYPE_CMYK_DBL, srgb, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                           cmsFLAGS_BLACKPOINTCOMPENSATION);
  ASSERT_NE(exact, nullptr);
  for (std::size_t i = 0; i < inks.size(); ++i) {
    double in[4], out[3];
    // LittleCMS expects floating-point CMYK in 0..100, so an ink of 255 becomes 100.
    for (std::size_t c = 0; c < 4; ++c) in[c] = inks[i][c] / 2.55;
    cmsDoTransform(exact, in, out, 1);
    for (std::size_t c = 0; c < 3; ++c) {
      // The floating-point RGB in 0..1 is clamped, scaled by 255 and rounded. The engine's 8-bit
      // result may differ from it by 1.
      EXPECT_NEAR(converted.row(0)[i * converted.samplesPerPixel() + c], std::lround(std::clamp(out[c], 0.0, 1.0) * 255), 1)
          << "ink " << i << ", channel " << c;
    }
  }
  // Cyan: the profile's green is far below full.
  EXPECT_LT(converted.row(0)[1], 200);
  // The transform and both profiles are released only when the test reaches its end.
  cmsDeleteTransform(exact);
  cmsCloseProfile(cmyk);
  cmsCloseProfile(srgb);
}

// Each dark-end case is named after its fixture name through testNameFrom.
INSTANTIATE_TEST_SUITE_P(LinearLabAndCmyk, DarkEndAccuracy, ::testing::ValuesIn(darkSources()),
                         [](const ::testing::TestParamInfo<DarkSource>& param) {
                           return tavrin::testing::testNameFrom(param.param.name);
                         });

}  // namespace
}  // namespace tavrin::quickaction
