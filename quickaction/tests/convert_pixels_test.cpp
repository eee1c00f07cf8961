/*
 * Checks the pixel routines and the engine's convertPixels on small hand-built images whose
 * expected samples can be worked out by hand. makeImage lays samples out with padded rows and a
 * filler byte, and sample reads them back from the same positions. Each test builds a source, runs
 * one routine and compares the stored samples pixel by pixel. The ConvertPixels tests check the
 * depth, alpha layout and colour model each kind chooses, the JPEG kind's pass-through and its
 * flattening on white, and the errors of the profile kind. A last test uses a colour-difference
 * helper to tell pixels truly converted to Display P3 from pixels only relabelled.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/graphics/color_space.hpp"
#include "quickaction/engine.hpp"
#include "quickaction/pixel_routines.hpp"

namespace tavrin::quickaction {
namespace {

using graphics::AlphaInfo;
using graphics::ByteOrder;
using graphics::ColorSpace;
using graphics::Image;
using Kind = TavrinQuickActionKind;
namespace names = graphics::names;

constexpr std::size_t padding = 13;  // odd extra bytes per row, so tight-row assumptions fail

// An image of the given pixels (samples per pixel as the layout says), rows padded.
Image makeImage(std::size_t width, std::size_t height, int bits, graphics::ColorSpacePtr space, AlphaInfo alpha,
                const std::vector<std::uint16_t>& samples) {
  const std::size_t colours = static_cast<std::size_t>(space->componentCount());
  // Any alpha, premultiplied or not, adds one sample per pixel; sRGB with alpha gives 3 + 1 = 4.
  const std::size_t perPixel = colours + (alpha == AlphaInfo::none ? 0 : 1);
  const std::size_t bytes = static_cast<std::size_t>(bits) / 8;
  // For example, 3 pixels of 4 one-byte samples give a stride of 3*4*1 + 13 = 25, so row 1 starts
  // at byte 25, not 12.
  const std::size_t stride = width * perPixel * bytes + padding;
  // Filling with 0xA5 leaves the padding bytes non-zero, so a routine that reads padding as pixels
  // produces visibly wrong samples.
  auto pixels = std::make_shared<tavrin::graphics::PixelVector>(stride * height, 0xA5);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t i = 0; i < width * perPixel; ++i) {
      // The samples argument is read as tightly packed rows of width*perPixel values, with no
      // padding between them.
      const std::uint16_t value = samples[y * width * perPixel + i];
      std::uint8_t* p = pixels->data() + y * stride + i * bytes;
      if (bits == 8) {
        *p = static_cast<std::uint8_t>(value);
      } else {
        // 16-bit samples are stored low byte first, which matches the little16 byte order given to
        // Image below.
        p[0] = static_cast<std::uint8_t>(value & 0xFF);
        p[1] = static_cast<std::uint8_t>(value >> 8);
      }
    }
  }
  // bitsPerPixel is the sample count times the depth, and bytesPerRow is the padded stride rather
  // than the tight row size.
  return Image(width, height, static_cast<std::size_t>(bits), perPixel * static_cast<std::size_t>(bits), stride,
               std::move(space), alpha, bits == 16 ? ByteOrder::little16 : ByteOrder::byteOrderDefault, pixels);
}

// Sample `c` of pixel (x, y), as stored.
std::uint16_t sample(const Image& image, std::size_t x, std::size_t y, std::size_t c) {
  const std::uint8_t* row = image.row(y).data();
  const std::size_t n = image.samplesPerPixel();
  // At 8 bits each sample is one byte, indexed from the row start, so padding never shifts a
  // pixel.
  if (image.bitsPerComponent() == 8) return row[x * n + c];
  const std::uint8_t* p = row + 2 * (x * n + c);
  // Rebuilds the 16-bit value low byte first, the order makeImage writes; row(y) already applies
  // the stride.
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

TEST(PixelRoutines, LumaOfPrimariesAndGrays) {
  struct Row {
    std::uint16_t r, g, b, luma;
  };
  // The expected values agree with weights of about 0.2126, 0.7152 and 0.0722, rounded: 10, 20, 30
  // gives 2.1 + 14.3 + 2.2 = 18.6, so 19, and equal grays keep their value.
  const Row rows[] = {{255, 0, 0, 54},      {0, 255, 0, 182},     {0, 0, 255, 18},
                      {255, 255, 255, 255}, {128, 128, 128, 128}, {10, 20, 30, 19}};
  std::vector<std::uint16_t> samples;
  // Each pixel gets alpha 255, so premultiplication changes nothing; the six pixels fill the
  // 3-by-2 image row by row.
  for (const Row& row : rows) samples.insert(samples.end(), {row.r, row.g, row.b, 255});
  const Image image = makeImage(3, 2, 8, ColorSpace::named(names::sRGB), AlphaInfo::premultipliedLast, samples);
  const auto luma = lumaGrayscale(image);
  ASSERT_TRUE(luma.has_value());
  // The result stays in the RGB model, with the same luma repeated in all three colour samples, as
  // the loop checks.
  EXPECT_EQ(luma->colorSpace()->model(), graphics::ColorModel::rgb);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    // Pixel i sits at column i % 3 and row i / 3, so the last table row lands at (2, 1).
    const std::size_t x = i % 3, y = i / 3;
    for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(sample(*luma, x, y, c), rows[i].luma) << "pixel " << i;
    EXPECT_EQ(sample(*luma, x, y, 3), 255);
  }
}

TEST(PixelRoutines, InvertAgainstAlphaOrTheFullScale) {
  const auto sRGB = ColorSpace::named(names::sRGB);
  // Premultiplied colour inverts against its alpha.
  const auto withAlpha = invertPixels(
      makeImage(2, 1, 8, sRGB, AlphaInfo::premultipliedLast, {100, 50, 0, 200, 0, 0, 0, 0}), true, false);
  ASSERT_TRUE(withAlpha.has_value());
  // Each colour c becomes alpha - c: 100, 50, 0 under alpha 200 give 100, 150, 200. Alpha is kept,
  // and the fully transparent second pixel stays all zero.
  const std::uint16_t expected[] = {100, 150, 200, 200, 0, 0, 0, 0};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(sample(*withAlpha, i / 4, 0, i % 4), expected[i]) << i;

  // Opaque white drawn without alpha becomes black; gray stays gray at its own depth.
  const auto white = invertPixels(makeImage(1, 1, 8, sRGB, AlphaInfo::none, {255, 255, 255}), false, false);
  ASSERT_TRUE(white.has_value());
  for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(sample(*white, 0, 0, c), 0);

  const auto gray = ColorSpace::named(names::genericGrayGamma2_2);
  for (int bits : {8, 16}) {
    // full is the largest sample at the depth; each gray v must become full - v, so 0 and full
    // swap and 8-bit 128 becomes 127.
    const std::uint16_t full = bits == 8 ? 255 : 65535;
    const Image source = makeImage(3, 2, bits, gray, AlphaInfo::none, {0, 1, 77, 128, static_cast<std::uint16_t>(full - 1), full});
    const auto inverted = invertPixels(source, false, bits == 16);
    ASSERT_TRUE(inverted.has_value());
    EXPECT_EQ(inverted->colorSpace()->model(), graphics::ColorModel::monochrome);
    EXPECT_EQ(inverted->bitsPerComponent(), static_cast<std::size_t>(bits));
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(sample(*inverted, i % 3, i / 3, 0), full - sample(source, i % 3, i / 3, 0)) << bits << "-bit " << i;
    }
  }
}

TEST(PixelRoutines, GrayWithAlphaIsEightBitPremultipliedAndOpaqueGrayKeepsItsDepth) {
  const auto gray = ColorSpace::named(names::genericGrayGamma2_2);
  // A 16-bit gray+alpha source: opaque white, half-transparent white, fully transparent.
  const Image source = makeImage(3, 1, 16, gray, AlphaInfo::last, {65535, 65535, 65535, 32768, 40000, 0});
  const auto withAlpha = renderGray(source, gray, true, true);
  ASSERT_TRUE(withAlpha.has_value());
  EXPECT_EQ(withAlpha->bitsPerComponent(), 8u);
  // Two 8-bit samples per pixel, gray and alpha, so 16 bits.
  EXPECT_EQ(withAlpha->bitsPerPixel(), 16u);
  // 3 pixels times 2 bytes is 6, so the source's 13 padding bytes are not carried over.
  EXPECT_EQ(withAlpha->bytesPerRow(), 6u) << "gray plus alpha rows are tight";
  EXPECT_EQ(withAlpha->alphaInfo(), AlphaInfo::premultipliedLast);
  EXPECT_EQ(sample(*withAlpha, 0, 0, 0), 255);
  EXPECT_EQ(sample(*withAlpha, 0, 0, 1), 255);
  // Alpha 32768 of 65535 scales to about 128 of 255, and white premultiplied by it is also about
  // 128, hence a tolerance of 1.
  EXPECT_NEAR(sample(*withAlpha, 1, 0, 0), 128, 1) << "gray is premultiplied";
  EXPECT_NEAR(sample(*withAlpha, 1, 0, 1), 128, 1);
  EXPECT_EQ(sample(*withAlpha, 2, 0, 0), 0) << "a fully transparent pixel has gray 0";
  EXPECT_EQ(sample(*withAlpha, 2, 0, 1), 0);

  // Without alpha the output keeps 16 bits; a tolerance of 2 allows for rounding through a
  // transform between identical spaces.
  const Image opaque = makeImage(2, 1, 16, gray, AlphaInfo::none, {1000, 60000});
  const auto deepGray = renderGray(opaque, gray, false, true);
  ASSERT_TRUE(deepGray.has_value());
  EXPECT_EQ(deepGray->bitsPerComponent(), 16u);
  EXPECT_EQ(deepGray->colorSpace()->model(), graphics::ColorModel::monochrome);
  EXPECT_NEAR(sample(*deepGray, 0, 0, 0), 1000, 2) << "gray into the same gray space keeps its values";
  EXPECT_NEAR(sample(*deepGray, 1, 0, 0), 60000, 2);
}

TEST(ConvertPixels, DepthAlphaAndLayoutFollowTheKind) {
  const auto sRGB = ColorSpace::named(names::sRGB);
  // Pixel 0 is opaque red and pixel 1 is green with alpha 0, so dropping alpha must paint pixel 1
  // white.
  const Image deepRGBA = makeImage(2, 1, 16, sRGB, AlphaInfo::last, {65535, 0, 0, 65535, 0, 65535, 0, 0});
  struct Row {
    Kind kind;
    bool keepAlpha;
    std::size_t bits;
    AlphaInfo alpha;
    graphics::ColorModel model;
  };
  // Keeping alpha gives premultiplied alpha; dropping it leaves an unused fourth sample except for
  // grayscale; and only grayscale with alpha falls to 8 bits.
  const Row rows[] = {
      {Kind::sRGB, true, 16, AlphaInfo::premultipliedLast, graphics::ColorModel::rgb},
      {Kind::sRGB, false, 16, AlphaInfo::noneSkipLast, graphics::ColorModel::rgb},
      {Kind::sRGBJPEG, false, 16, AlphaInfo::noneSkipLast, graphics::ColorModel::rgb},
      {Kind::grayscale, true, 8, AlphaInfo::premultipliedLast, graphics::ColorModel::monochrome},
      {Kind::grayscale, false, 16, AlphaInfo::none, graphics::ColorModel::monochrome},
      {Kind::jpeg, false, 16, AlphaInfo::noneSkipLast, graphics::ColorModel::rgb},
      {Kind::invert, true, 16, AlphaInfo::premultipliedLast, graphics::ColorModel::rgb},
  };
  for (const Row& row : rows) {
    const Image out = TavrinQuickActionEngine(row.kind, nullptr, 0.9).convertPixels(deepRGBA, row.keepAlpha, "x.png");
    EXPECT_EQ(out.bitsPerComponent(), row.bits) << row.kind.rawValue();
    EXPECT_EQ(out.alphaInfo(), row.alpha) << row.kind.rawValue();
    EXPECT_EQ(out.colorSpace()->model(), row.model) << row.kind.rawValue();
  }
  // Transparent areas become white whenever alpha is dropped.
  const Image flattened = TavrinQuickActionEngine(Kind::jpeg, nullptr, 0.9).convertPixels(deepRGBA, false, "x.png");
  // Pixel 1 was fully transparent, so after flattening every colour sample is the 16-bit full
  // scale.
  for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(sample(flattened, 1, 0, c), 65535) << c;
}

TEST(ConvertPixels, JpegKindPassesOpaqueImagesUntouchedAndFlattensOthersIntoSRGB) {
  const auto cmyk = ColorSpace::named(names::genericCMYK);
  // Sixteen samples of 40 fill 2x2 pixels of four CMYK samples each, with no alpha.
  const Image source = makeImage(2, 2, 8, cmyk, AlphaInfo::none, std::vector<std::uint16_t>(16, 40));
  const Image out = TavrinQuickActionEngine(Kind::jpeg, nullptr, 0.9).convertPixels(source, false, "c.jpg");
  // The pixel buffers are compared, so the opaque image must come back without a copy or
  // conversion.
  EXPECT_EQ(out.buffer(), source.buffer()) << "an opaque image must reach the encoder as decoded";
  EXPECT_EQ(out.colorSpace()->model(), graphics::ColorModel::cmyk);

  // With alpha, a CMYK image is flattened on white into sRGB.
  const Image withAlpha = makeImage(2, 1, 8, cmyk, AlphaInfo::last, {0, 0, 0, 0, 0, 0, 0, 0, 255, 255});
  const Image flattened = TavrinQuickActionEngine(Kind::jpeg, nullptr, 0.9).convertPixels(withAlpha, false, "c.tif");
  EXPECT_EQ(flattened.colorSpace()->name(), names::sRGB);
  EXPECT_FALSE(flattened.hasAlpha());
  for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(sample(flattened, 0, 0, c), 255) << "transparent becomes white";
}

TEST(ConvertPixels, ProfileConversionNeedsAnRgbOrGrayTarget) {
  const Image source = makeImage(1, 1, 8, ColorSpace::named(names::sRGB), AlphaInfo::none, {10, 20, 30});
  struct Row {
    graphics::ColorSpacePtr target;
    std::optional<std::string> reason;
  };
  // This is the reason text the engine reports; the error description puts the file name and a
  // colon in front of it.
  const std::string unsupported = "could not convert to the chosen profile (only RGB and gray profiles are supported).";
  const Row rows[] = {
      {nullptr, "no destination profile was chosen."},
      {ColorSpace::named(names::genericCMYK), unsupported},
      {ColorSpace::named(names::genericLab), unsupported},
      {ColorSpace::named(names::displayP3), std::nullopt},
      {ColorSpace::named(names::genericGrayGamma2_2), std::nullopt},
  };
  for (const Row& row : rows) {
    // A null target and the CMYK and Lab targets must throw; the Display P3 and gray targets must
    // convert.
    const TavrinQuickActionEngine engine(Kind::convertColorProfile, row.target, 0.9);
    if (row.reason) {
      try {
        engine.convertPixels(source, false, "p.png");
        // This is reached only when convertPixels returned instead of throwing.
        ADD_FAILURE() << "converted to " << (row.target ? row.target->name() : "nothing");
      } catch (const TavrinQuickActionError& error) {
        EXPECT_EQ(error.errorDescription(), "p.png: " + *row.reason);
      }
    } else {
      const Image out = engine.convertPixels(source, false, "p.png");
      // A successful conversion labels its output with the chosen target space.
      EXPECT_EQ(out.colorSpace(), row.target);
    }
  }
}

}  // namespace
}  // namespace tavrin::quickaction

#include "testing/support/color_difference.hpp"

namespace tavrin::quickaction {
namespace {

TEST(ColorAccuracyCheck, SeesPixelsThatWereRelabelledInsteadOfConverted) {
  // Two pixels of six 8-bit values, given to two images under different labels.
  const std::vector<std::uint16_t> red = {255, 0, 0, 0, 200, 40};
  const Image source = makeImage(2, 1, 8, ColorSpace::named(names::sRGB), AlphaInfo::none, red);
  const Image relabelled = makeImage(2, 1, 8, ColorSpace::named(names::displayP3), AlphaInfo::none, red);
  // The same numbers read as Display P3 name different colours, so their difference from a direct
  // transform of the source exceeds 5.
  EXPECT_GT(tavrin::testing::differenceFromDirectTransform(source, relabelled).maximum, 5.0);
  const Image converted =
      TavrinQuickActionEngine(Kind::convertColorProfile, ColorSpace::named(names::displayP3), 0.9).convertPixels(source, false, "r.png");
  // A real conversion must land within 1 of the helper's direct transform.
  EXPECT_LE(tavrin::testing::differenceFromDirectTransform(source, converted).maximum, 1.0);
}

}  // namespace
}  // namespace tavrin::quickaction
