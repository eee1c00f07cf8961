// Bitmap contexts: the layouts and their padded rows, fill and clear, and the image draw checked
// against LittleCMS transforms computed here and against source-over arithmetic.
#include "platform/graphics/bitmap_context.hpp"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cstring>

#include "platform/graphics/lcms.hpp"

namespace tavrin::graphics {
namespace {

// Colour space of most contexts and the target of every conversion checked below.
ColorSpacePtr srgb() { return ColorSpace::named(names::sRGB); }
// Gray space with a 2.2 gamma: the gray contexts here and one of the source models in the
// conversion test.
ColorSpacePtr gray() { return ColorSpace::named(names::genericGrayGamma2_2); }

// Rectangle over the whole context in its own units. The clearRect checks below show y counting up
// from the bottom row.
Rect whole(const BitmapContext& context) {
  return {0, 0, static_cast<double>(context.width()), static_cast<double>(context.height())};
}

// Sample c of pixel (x, y) of a context (top row first).
std::uint32_t at(const BitmapContext& context, std::size_t x, std::size_t y, std::size_t c) {
  // Reads 16-bit samples low byte first, so it fits only the little-endian 16-bit layouts these
  // tests use. The sample count includes any alpha or skipped sample. For example, a 16-bit
  // RGB-plus-skip pixel has 64 / 16 = 4 samples, so sample 2 of pixel (1, 0) starts at byte (4 +
  // 2) × 2 = 12.
  const std::size_t bytes = context.bitsPerComponent() / 8;
  const std::size_t samples = context.bitsPerPixel() / context.bitsPerComponent();
  const std::uint8_t* p = context.data() + y * context.bytesPerRow() + (x * samples + c) * bytes;
  return bytes == 1 ? p[0] : static_cast<std::uint32_t>(p[0] | (p[1] << 8));
}

// An image over the given 8-bit samples, tightly packed.
Image image8(std::size_t width, std::size_t height, ColorSpacePtr space, AlphaInfo alpha, std::vector<std::uint8_t> samples) {
  // Samples per pixel come from the buffer size. A 2 × 2 image of 16 bytes gives 4 (CMYK), and 12
  // bytes gives 3. Rows are unpadded: bytesPerRow is width × perPixel.
  const std::size_t perPixel = samples.size() / (width * height);
  return Image(width, height, 8, 8 * perPixel, width * perPixel, std::move(space), alpha, ByteOrder::byteOrderDefault,
               std::make_shared<const tavrin::graphics::PixelVector>(samples.begin(), samples.end()));
}

TEST(BitmapContextTest, LayoutsHavePaddedZeroedRows) {
  struct Row {
    std::size_t bits;
    ColorSpacePtr space;
    std::uint32_t info;
    std::size_t bitsPerPixel;
  };
  // bitsPerPixel counts the alpha or skipped sample: 8-bit RGB layouts are 32 bits, 16-bit ones
  // 64.
  const Row accepted[] = {
      {8, gray(), bitmapInfo::none8, 8},
      {8, srgb(), bitmapInfo::premultipliedLast8, 32},
      {8, srgb(), bitmapInfo::noneSkipLast8, 32},
      {16, gray(), bitmapInfo::none16Little, 16},
      {16, srgb(), bitmapInfo::premultipliedLast16Little, 64},
      {16, srgb(), bitmapInfo::noneSkipLast16Little, 64},
      {8, ColorSpace::named(names::genericCMYK), bitmapInfo::none8, 32},
  };
  for (const Row& row : accepted) {
    SCOPED_TRACE(row.info);
    // Widths 1, 16 and 37 give rows of a few bytes, exactly 64 bytes (16 pixels × 4), and 148
    // bytes.
    for (std::size_t width : {1u, 16u, 37u}) {
      const auto context = BitmapContext::create(width, 3, row.bits, row.space, row.info);
      ASSERT_TRUE(context);
      EXPECT_EQ(context->bitsPerPixel(), row.bitsPerPixel);
      // The inequality is strict. Sixteen 32-bit pixels fill 64 bytes, yet a 64-byte row fails
      // this check, so such a row must be 128 bytes.
      EXPECT_GT(context->bytesPerRow(), width * row.bitsPerPixel / 8);
      EXPECT_EQ(context->bytesPerRow() % 64, 0u);
      const auto* data = context->data();
      // All three rows must start zeroed, padding included.
      EXPECT_TRUE(std::all_of(data, data + context->bytesPerRow() * 3, [](std::uint8_t b) { return b == 0; }));
    }
  }
  // RGB without an alpha or skipped sample, alpha on CMYK, 16 bits without the byte order, Lab.
  EXPECT_FALSE(BitmapContext::create(4, 4, 8, srgb(), bitmapInfo::none8));
  EXPECT_FALSE(BitmapContext::create(4, 4, 8, ColorSpace::named(names::genericCMYK), bitmapInfo::premultipliedLast8));
  EXPECT_FALSE(BitmapContext::create(4, 4, 16, srgb(), bitmapInfo::premultipliedLast8));
  EXPECT_FALSE(BitmapContext::create(4, 4, 8, ColorSpace::named(names::genericLab), bitmapInfo::none8));
  // Zero width and a null colour space are refused too.
  EXPECT_FALSE(BitmapContext::create(0, 4, 8, gray(), bitmapInfo::none8));
  EXPECT_FALSE(BitmapContext::create(4, 4, 8, nullptr, bitmapInfo::none8));
}

TEST(BitmapContextTest, FillAndClearCoverTheirRectangles) {
  auto context = BitmapContext::create(4, 4, 8, srgb(), bitmapInfo::premultipliedLast8);
  // Opaque white: 255 in red and in alpha.
  context->setGrayFillColor(1.0, 1.0);
  context->fillRect(whole(*context));
  EXPECT_EQ(at(*context, 3, 3, 0), 255u);
  EXPECT_EQ(at(*context, 3, 3, 3), 255u);
  // The bottom-left 2 × 2 quarter: rows 2 and 3 from the top, columns 0 and 1.
  context->clearRect({0, 0, 2, 2});
  // Pixel (0, 3) lies in the cleared quarter and loses its alpha. Pixel (1, 2) lies there too and
  // loses its red. Pixels (2, 3) and (0, 1) fall just outside the quarter and keep their white.
  EXPECT_EQ(at(*context, 0, 3, 3), 0u);
  EXPECT_EQ(at(*context, 1, 2, 0), 0u);
  EXPECT_EQ(at(*context, 2, 3, 0), 255u);
  EXPECT_EQ(at(*context, 0, 1, 0), 255u);
  auto deep = BitmapContext::create(3, 2, 16, gray(), bitmapInfo::none16Little);
  deep->setGrayFillColor(1.0, 1.0);
  deep->fillRect(whole(*deep));
  // Full white in a 16-bit gray context is 65535.
  EXPECT_EQ(at(*deep, 2, 1, 0), 65535u);
  // Half-transparent black over white gives middle gray.
  deep->setGrayFillColor(0.0, 0.5);
  deep->fillRect(whole(*deep));
  // 0.5 × 65535 = 32767.5. The tolerance allows either rounding, since this context has no alpha
  // to hold.
  EXPECT_NEAR(at(*deep, 0, 0, 0), 32768.0, 2.0);
}

TEST(BitmapContextTest, DrawCompositesSourceOver) {
  // Red at alpha 128 (straight) over white, and into a transparent premultiplied context.
  const auto red = image8(1, 1, srgb(), AlphaInfo::last, {255, 0, 0, 128});
  auto onWhite = BitmapContext::create(1, 1, 8, srgb(), bitmapInfo::noneSkipLast8);
  onWhite->setGrayFillColor(1.0, 1.0);
  onWhite->fillRect(whole(*onWhite));
  ASSERT_TRUE(onWhite->drawImage(red, whole(*onWhite)));
  // Red stays 255: 255 × 128/255 + 255 × 127/255 = 255.
  EXPECT_EQ(at(*onWhite, 0, 0, 0), 255u);
  // Green: 0 from the source plus 255 × (1 − 128/255) = 127.
  EXPECT_NEAR(at(*onWhite, 0, 0, 1), 127.0, 1.0);
  EXPECT_NEAR(at(*onWhite, 0, 0, 2), 127.0, 1.0);
  auto clear = BitmapContext::create(1, 1, 8, srgb(), bitmapInfo::premultipliedLast8);
  ASSERT_TRUE(clear->drawImage(red, whole(*clear)));
  // Premultiplied red is 255 × 128/255 = 128, and alpha 128 is stored beside it.
  EXPECT_NEAR(at(*clear, 0, 0, 0), 128.0, 1.0);
  EXPECT_EQ(at(*clear, 0, 0, 1), 0u);
  EXPECT_EQ(at(*clear, 0, 0, 3), 128u);
  // A premultiplied source gives the same result as its straight form.
  const auto premultiplied = image8(1, 1, srgb(), AlphaInfo::premultipliedFirst, {128, 128, 0, 0});
  auto again = BitmapContext::create(1, 1, 8, srgb(), bitmapInfo::premultipliedLast8);
  ASSERT_TRUE(again->drawImage(premultiplied, whole(*again)));
  EXPECT_NEAR(at(*again, 0, 0, 0), 128.0, 1.0);
  EXPECT_EQ(at(*again, 0, 0, 3), 128u);
  // Fully transparent pixels leave the context alone.
  const auto nothing = image8(1, 1, srgb(), AlphaInfo::last, {0, 255, 0, 0});
  ASSERT_TRUE(onWhite->drawImage(nothing, whole(*onWhite)));
  EXPECT_NEAR(at(*onWhite, 0, 0, 1), 127.0, 1.0);
}

TEST(BitmapContextTest, DrawConvertsLikeLittleCms) {
  // Every source model into sRGB at 8 bits, against a LittleCMS transform made here.
  struct Row {
    std::string_view space;
    std::vector<std::uint8_t> samples;  // four pixels
    cmsUInt32Number format;
  };
  // Each row holds four pixels of the model's own sample count. In the 8-bit Lab encoding of
  // LittleCMS, L* 255 is 100 and 128 is a* or b* of 0. The Lab pixels are therefore white, L*
  // about 78 with a* = b* = 60 − 128 = −68, a mid neutral, and black.
  const Row rows[] = {
      {names::displayP3, {255, 0, 0, 0, 255, 0, 30, 60, 90, 255, 255, 255}, TYPE_RGB_8},
      {names::rommRGB, {200, 40, 10, 10, 200, 40, 128, 128, 128, 0, 0, 0}, TYPE_RGB_8},
      {names::genericGrayGamma2_2, {0, 64, 128, 255}, TYPE_GRAY_8},
      {names::genericCMYK, {0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 255, 0, 30, 30, 30, 200}, TYPE_CMYK_8},
      {names::genericLab, {255, 128, 128, 128, 200, 60, 60, 128, 128, 0, 128, 128}, TYPE_Lab_8},
  };
  // One LittleCMS context and one sRGB target profile serve every row.
  auto lcmsContext = lcms::makeContext();
  auto to = lcms::openProfile(lcmsContext.get(), *srgb());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.space);
    const auto space = ColorSpace::named(row.space);
    const auto image = image8(2, 2, space, AlphaInfo::none, row.samples);
    // The fourth byte of each context pixel is skipped, so only samples 0 to 2 are compared.
    auto context = BitmapContext::create(2, 2, 8, srgb(), bitmapInfo::noneSkipLast8);
    ASSERT_TRUE(context->drawImage(image, whole(*context)));
    auto from = lcms::openProfile(lcmsContext.get(), *space);
    // Relative colorimetric with black-point compensation; each draw result must land within 2
    // codes of this transform.
    lcms::Transform transform(cmsCreateTransformTHR(lcmsContext.get(), from.get(), row.format, to.get(), TYPE_RGB_8,
                                                    INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_BLACKPOINTCOMPENSATION));
    ASSERT_TRUE(transform);
    std::uint8_t expected[12];
    cmsDoTransform(transform.get(), row.samples.data(), expected, 4);
    // Pixel p of the 2 × 2 image is column p % 2, row p / 2. expected holds three bytes per pixel.
    for (std::size_t p = 0; p < 4; ++p)
      for (std::size_t c = 0; c < 3; ++c)
        EXPECT_NEAR(at(*context, p % 2, p / 2, c), expected[3 * p + c], 2.0) << "pixel " << p << " sample " << c;
  }
}

TEST(BitmapContextTest, DepthAndByteOrderAreKept) {
  // A 16-bit big-endian source drawn unchanged into a 16-bit little-endian context of its space.
  const std::vector<std::uint8_t> bigEndian{0x12, 0x34, 0xAB, 0xCD, 0xFF, 0xFF};
  // Big-endian 16-bit samples, 0x1234, 0xABCD and 0xFFFF, in a 6-byte row.
  const Image deep(1, 1, 16, 48, 6, srgb(), AlphaInfo::none, ByteOrder::big16,
                   std::make_shared<const tavrin::graphics::PixelVector>(bigEndian.begin(), bigEndian.end()));
  auto context = BitmapContext::create(1, 1, 16, srgb(), bitmapInfo::noneSkipLast16Little);
  ASSERT_TRUE(context->drawImage(deep, whole(*context)));
  // at() reads low byte first, so 0x1234 here shows the bytes were swapped into the context's
  // little-endian order.
  EXPECT_EQ(at(*context, 0, 0, 0), 0x1234u);
  EXPECT_EQ(at(*context, 0, 0, 1), 0xABCDu);
  EXPECT_EQ(at(*context, 0, 0, 2), 0xFFFFu);
  // The image made from the context keeps its layout and row length. The memcmp covers its single
  // row.
  const Image out = context->makeImage();
  EXPECT_EQ(out.bitmapInfo(), bitmapInfo::noneSkipLast16Little);
  EXPECT_EQ(out.bytesPerRow(), context->bytesPerRow());
  EXPECT_EQ(std::memcmp(out.data(), context->data(), context->bytesPerRow()), 0);
}

TEST(BitmapContextTest, LargeDrawsSplitIntoBandsMatchSmallOnes) {
  // 1024 × 600 is drawn in bands; each row must equal the same row drawn on its own.
  const std::size_t width = 1024, height = 600;
  std::vector<std::uint8_t> samples(width * height * 3);
  // Filler that varies along each row: i × 7919 shifted right by 3, keeping the low 8 bits.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
  const auto image = image8(width, height, ColorSpace::named(names::adobeRGB1998), AlphaInfo::none, samples);
  auto big = BitmapContext::create(width, height, 8, srgb(), bitmapInfo::noneSkipLast8);
  ASSERT_TRUE(big->drawImage(image, whole(*big)));
  // The first and last rows, and the two rows either side of the middle.
  for (std::size_t y : {0u, 299u, 300u, 599u}) {
    std::vector<std::uint8_t> row(samples.begin() + static_cast<std::ptrdiff_t>(y * width * 3),
                                  samples.begin() + static_cast<std::ptrdiff_t>((y + 1) * width * 3));
    const auto line = image8(width, 1, ColorSpace::named(names::adobeRGB1998), AlphaInfo::none, row);
    auto small = BitmapContext::create(width, 1, 8, srgb(), bitmapInfo::noneSkipLast8);
    ASSERT_TRUE(small->drawImage(line, whole(*small)));
    // Only the pixel bytes (width × 4) are compared; row padding is left out.
    EXPECT_EQ(std::memcmp(big->data() + y * big->bytesPerRow(), small->data(), width * 4), 0) << "row " << y;
  }
}


TEST(BitmapContextTest, DirectAndCompositingDrawsAgree) {
  // A blank context takes the direct LittleCMS path; one touched by a fill of alpha 0 (which
  // changes no pixel) takes the compositing path. Both must give the same pixels.
  struct Row {
    std::size_t bits;
    AlphaInfo alpha;
    std::uint32_t info;
  };
  const Row rows[] = {
      {8, AlphaInfo::none, bitmapInfo::premultipliedLast8},
      {8, AlphaInfo::last, bitmapInfo::premultipliedLast8},
      {8, AlphaInfo::premultipliedFirst, bitmapInfo::premultipliedLast8},
      {16, AlphaInfo::last, bitmapInfo::premultipliedLast16Little},
      {16, AlphaInfo::none, bitmapInfo::noneSkipLast16Little},
      {8, AlphaInfo::noneSkipLast, bitmapInfo::noneSkipLast8},
  };
  const std::size_t width = 33, height = 7;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.info);
    // A skipped fourth sample (noneSkipLast) counts as a sample just as alpha does.
    const std::size_t samples = 3 + (row.alpha == AlphaInfo::none ? 0 : 1);
    const std::size_t bytes = row.bits / 8;
    // Five extra bytes make each source row odd in length. In the 16-bit cases, every row after
    // the first therefore starts at an odd byte offset.
    const std::size_t stride = width * samples * bytes + 5;  // padded source rows
    std::vector<std::uint8_t> pixels(stride * height);
    // Byte pattern i × 37 + 11, kept to 8 bits.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 37 + 11);
    // Only the 8-bit case is premultiplied-first: alpha is byte 0 of each 4-byte pixel, and colour
    // bytes 1 to 3 are lowered to it.
    if (row.alpha == AlphaInfo::premultipliedFirst)  // keep colour at or below alpha
      for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x)
          for (std::size_t c = 1; c < 4; ++c)
            pixels[y * stride + 4 * x + c] = std::min(pixels[y * stride + 4 * x + c], pixels[y * stride + 4 * x]);
    const Image image(width, height, row.bits, samples * row.bits, stride, ColorSpace::named(names::displayP3), row.alpha,
                      row.bits == 16 ? ByteOrder::little16 : ByteOrder::byteOrderDefault,
                      std::make_shared<const tavrin::graphics::PixelVector>(pixels.begin(), pixels.end()));
    auto direct = BitmapContext::create(width, height, row.bits, srgb(), row.info);
    auto composited = BitmapContext::create(width, height, row.bits, srgb(), row.info);
    composited->setGrayFillColor(0.5, 0.0);
    composited->fillRect(whole(*composited));
    ASSERT_TRUE(direct->drawImage(image, whole(*direct)));
    ASSERT_TRUE(composited->drawImage(image, whole(*composited)));
    const std::size_t contextSamples = direct->bitsPerPixel() / direct->bitsPerComponent();
    // Two 8-bit levels scaled to 16 bits: 2 × 257 = 514.
    const double tolerance = row.bits == 16 ? 257.0 * 2 : 2.0;
    for (std::size_t y = 0; y < height; ++y)
      for (std::size_t x = 0; x < width; ++x)
        for (std::size_t c = 0; c < contextSamples; ++c) {
          // The skipped fourth sample carries no colour, so it is not compared.
          if (c == 3 && row.info == bitmapInfo::noneSkipLast8) continue;
          if (c == 3 && row.info == bitmapInfo::noneSkipLast16Little) continue;
          ASSERT_NEAR(at(*direct, x, y, c), at(*composited, x, y, c), tolerance) << x << "," << y << " sample " << c;
        }
  }
}

TEST(BitmapContextTest, RgbIntoGrayIsWithinOneLevelOfTheExactConversion) {
  // 8-bit RGB into 8-bit gray takes the table path for matrix-shaper profiles; every pixel must be
  // within one level of LittleCMS's floating-point result, and a second band drawn into the same
  // context (reusing what the first draw made) must give what a fresh context gives.
  const std::size_t width = 256, height = 64;
  std::vector<std::uint8_t> samples(width * height * 3);
  // A fixed-seed linear congruential generator gives the same pixels on every run. Only its top
  // byte is kept, since its low bits repeat with short periods.
  std::uint32_t state = 12345;
  for (auto& sample : samples) {
    state = state * 1664525u + 1013904223u;
    sample = static_cast<std::uint8_t>(state >> 24);
  }
  // With width 256, the first row holds each gray level 0 to 255 exactly once.
  for (std::size_t x = 0; x < width; ++x)  // first row: the gray ramp
    for (std::size_t c = 0; c < 3; ++c) samples[3 * x + c] = static_cast<std::uint8_t>(x);
  auto lcmsContext = lcms::makeContext();
  for (std::string_view name : {names::adobeRGB1998, names::sRGB, names::displayP3, names::rommRGB, names::linearSRGB}) {
    SCOPED_TRACE(name);
    const auto space = ColorSpace::named(name);
    const auto image = image8(width, height, space, AlphaInfo::none, samples);
    auto context = BitmapContext::create(width, height, 8, gray(), bitmapInfo::none8);
    ASSERT_TRUE(context->drawImage(image, whole(*context)));
    auto from = lcms::openProfile(lcmsContext.get(), *space);
    auto to = lcms::openProfile(lcmsContext.get(), *gray());
    // The reference is LittleCMS's double-precision transform, with the same intent and
    // black-point compensation.
    lcms::Transform exact(cmsCreateTransformTHR(lcmsContext.get(), from.get(), TYPE_RGB_DBL, to.get(), TYPE_GRAY_DBL,
                                                INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_BLACKPOINTCOMPENSATION));
    ASSERT_TRUE(exact);
    for (std::size_t y = 0; y < height; ++y)
      for (std::size_t x = 0; x < width; ++x) {
        const std::uint8_t* p = &samples[(y * width + x) * 3];
        // Double formats take samples in 0 to 1, so each byte is divided by 255.
        const double rgb[3] = {p[0] / 255.0, p[1] / 255.0, p[2] / 255.0};
        double expected = 0;
        cmsDoTransform(exact.get(), rgb, &expected, 1);
        // The reference is clamped to 0 to 1 before scaling, and the 1.5 tolerance allows one
        // level plus rounding.
        ASSERT_NEAR(at(*context, x, y, 0), std::clamp(expected, 0.0, 1.0) * 255.0, 1.5) << x << "," << y;
      }
    // The same image again into the top half, as a band; the bottom half keeps the first draw.
    const auto band = image8(width, height / 2, space, AlphaInfo::none,
                             std::vector<std::uint8_t>(samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2),
                                                       samples.end()));
    // Since y counts from the bottom, origin 32 places the band in the top half. Context row y
    // then holds source row y + 32, which the first draw already put in context row y + 32; the
    // loop below checks the two agree.
    ASSERT_TRUE(context->drawImage(band, {0, static_cast<double>(height / 2), static_cast<double>(width),
                                          static_cast<double>(height / 2)}));
    for (std::size_t y = 0; y < height / 2; ++y)
      for (std::size_t x = 0; x < width; ++x)
        ASSERT_EQ(at(*context, x, y, 0), at(*context, x, y + height / 2, 0)) << x << "," << y;
  }
}

}  // namespace
}  // namespace tavrin::graphics
