// The check of LittleCMS's optimised transforms: it sees the coarse tables near black (linear gray
// into gamma-encoded spaces, Lab into RGB) and replaces them, and keeps LittleCMS's own transform
// wherever its tables are accurate.
#include "platform/graphics/checked_transform.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "platform/graphics/color_space.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::graphics {
namespace {

constexpr cmsUInt32Number flags = cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE;
constexpr cmsUInt32Number rgbSkip8 = COLORSPACE_SH(PT_RGB) | CHANNELS_SH(3) | BYTES_SH(1) | EXTRA_SH(1);

struct Pair {
  const char* what;
  ColorSpacePtr from, to;
  cmsUInt32Number in, out;
  bool accurate;  // LittleCMS's optimised transform passes the check
};

std::vector<std::uint8_t> noise(std::size_t bytes) {
  std::vector<std::uint8_t> samples(bytes);
  std::uint32_t state = 2463534242u;
  for (std::uint8_t& byte : samples) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<std::uint8_t>(state);
  }
  return samples;
}

TEST(CheckedTransformTest, CoarseTablesAreReplacedAndAccurateOnesKept) {
  const ColorSpacePtr linearGray = ColorSpace::grayWithGamma(1.0);
  const ColorSpacePtr gray = ColorSpace::named(names::genericGrayGamma2_2);
  const ColorSpacePtr srgb = ColorSpace::named(names::sRGB);
  const Pair pairs[] = {
      {"8-bit linear gray to gray 2.2", linearGray, gray, TYPE_GRAY_8, TYPE_GRAY_8, false},
      {"16-bit linear gray to sRGB", linearGray, srgb, TYPE_GRAY_16, TYPE_RGBA_16, false},
      {"8-bit Lab to sRGB", ColorSpace::named(names::genericLab), srgb, TYPE_Lab_8, rgbSkip8, false},
      {"16-bit ITU-R 2020 to sRGB", ColorSpace::named(names::itur2020), srgb, TYPE_RGB_16, TYPE_RGB_16, false},
      {"8-bit Adobe RGB to sRGB", ColorSpace::named(names::adobeRGB1998), srgb, TYPE_RGB_8, rgbSkip8, true},
      {"16-bit Display P3 to sRGB", ColorSpace::named(names::displayP3), srgb, TYPE_RGB_16, TYPE_RGB_16, true},
      {"8-bit sRGB to gray 2.2", srgb, gray, TYPE_RGB_8, TYPE_GRAY_8, true},
      // One code near black is worth more than a CIEDE2000 unit in these targets; LittleCMS's table
      // is one code off only at rounding edges, which is as good as the samples allow.
      {"8-bit sRGB to ROMM RGB", srgb, ColorSpace::named(names::rommRGB), TYPE_RGB_8, rgbSkip8, true},
      {"8-bit sRGB to ITU-R 2020", srgb, ColorSpace::named(names::itur2020), TYPE_RGB_8, rgbSkip8, true},
  };
  const auto context = lcms::makeContext();
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(pair.what);
    const auto from = lcms::openProfile(context.get(), *pair.from);
    const auto to = lcms::openProfile(context.get(), *pair.to);
    ASSERT_TRUE(from && to);
    const lcms::Transform optimised(cmsCreateTransformTHR(context.get(), from.get(), pair.in, to.get(), pair.out,
                                                          INTENT_RELATIVE_COLORIMETRIC, flags));
    const lcms::Transform checked = makeCheckedTransform(context.get(), from.get(), pair.in, to.get(), pair.out,
                                                         INTENT_RELATIVE_COLORIMETRIC, flags);
    ASSERT_TRUE(optimised && checked);
    const double before = probedTransformError(context.get(), optimised.get(), from.get(), pair.in, to.get(), pair.out,
                                               INTENT_RELATIVE_COLORIMETRIC, flags);
    const double after = probedTransformError(context.get(), checked.get(), from.get(), pair.in, to.get(), pair.out,
                                              INTENT_RELATIVE_COLORIMETRIC, flags);
    ASSERT_GE(before, 0.0);
    EXPECT_LE(after, optimisedTransformTolerance);
    if (!pair.accurate) {
      // The tables were off by a few CIEDE2000 units near black.
      EXPECT_GT(before, 2.0);
      continue;
    }
    EXPECT_LE(before, optimisedTransformTolerance);
    // The fast transform is kept: the same results, sample for sample.
    const std::size_t pixels = 4096;
    const std::vector<std::uint8_t> input = noise(pixels * T_BYTES(pair.in) * (T_CHANNELS(pair.in) + T_EXTRA(pair.in)));
    const std::size_t outBytes = pixels * T_BYTES(pair.out) * (T_CHANNELS(pair.out) + T_EXTRA(pair.out));
    std::vector<std::uint8_t> fast(outBytes), kept(outBytes);
    cmsDoTransform(optimised.get(), input.data(), fast.data(), pixels);
    cmsDoTransform(checked.get(), input.data(), kept.data(), pixels);
    EXPECT_EQ(fast, kept);
  }
}

ColorSpacePtr corpusSpace(const char* file) {
  const auto corpus = tavrin::testing::corpusDirectory();
  if (corpus.empty()) return nullptr;
  std::ifstream in(corpus / file, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return ColorSpace::fromIccData(bytes);
}

// Lab and CMYK into matrix/curve RGB go through the floating-point transform, which stays within
// the samples either side of the exact result where LittleCMS's tables are far off; other sources
// and targets keep LittleCMS's.
TEST(CheckedTransformTest, LabAndCmykIntoMatrixRgbGoInFloatingPoint) {
  struct Row {
    const char* what;
    ColorSpacePtr from, to;
    cmsUInt32Number in, out;
    bool linear;
  };
  const ColorSpacePtr srgb = ColorSpace::named(names::sRGB);
  const ColorSpacePtr lab = ColorSpace::named(names::genericLab);
  const ColorSpacePtr cmyk = ColorSpace::named(names::genericCMYK);
  const ColorSpacePtr cgats = corpusSpace("icc/CMYK-CGATS001-compat-v2.icc");
  const ColorSpacePtr ituLab = corpusSpace("icc/ITULab-colorspace-lab.icc");
  std::vector<Row> rows{
      {"8-bit Lab to sRGB", lab, srgb, TYPE_Lab_8, rgbSkip8, true},
      {"16-bit Lab to sRGB", lab, srgb, TYPE_Lab_16, TYPE_RGBA_16, true},
      {"8-bit Lab to ROMM RGB", lab, ColorSpace::named(names::rommRGB), TYPE_Lab_8, TYPE_RGB_8, true},
      {"8-bit CMYK to sRGB", cmyk, srgb, TYPE_CMYK_8, rgbSkip8, true},
      {"16-bit CMYK to ITU-R 2020", cmyk, ColorSpace::named(names::itur2020), TYPE_CMYK_16, TYPE_RGB_16, true},
      {"8-bit sRGB to Display P3", srgb, ColorSpace::named(names::displayP3), TYPE_RGB_8, rgbSkip8, false},
      {"8-bit CMYK to gray 2.2", cmyk, ColorSpace::named(names::genericGrayGamma2_2), TYPE_CMYK_8, TYPE_GRAY_8, true},
      {"16-bit Lab to gray 2.2", lab, ColorSpace::named(names::genericGrayGamma2_2), TYPE_Lab_16, TYPE_GRAY_16, true},
  };
  if (cgats) {
    rows.push_back({"8-bit input-only CMYK to sRGB", cgats, srgb, TYPE_CMYK_8, rgbSkip8, true});
    rows.push_back({"16-bit input-only CMYK to ITU-R 2020", cgats, ColorSpace::named(names::itur2020), TYPE_CMYK_16,
                    TYPE_RGB_16, true});
  }
  // Lab data of a profile that is not plain CIE Lab is not taken for it.
  if (ituLab) rows.push_back({"8-bit ITU Lab to sRGB", ituLab, srgb, TYPE_Lab_8, rgbSkip8, false});
  const auto context = lcms::makeContext();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto from = lcms::openProfile(context.get(), *row.from);
    const auto to = lcms::openProfile(context.get(), *row.to);
    ASSERT_TRUE(from && to);
    const DrawTransform transform = makeDrawTransform(context.get(), from.get(), row.in, to.get(), row.out,
                                                      INTENT_RELATIVE_COLORIMETRIC, flags);
    ASSERT_TRUE(transform);
    EXPECT_EQ(transform.isLinearLight(), row.linear);
    const double error = probedTransformError(context.get(), transform, from.get(), row.in, to.get(), row.out,
                                              INTENT_RELATIVE_COLORIMETRIC, flags);
    ASSERT_GE(error, 0.0);
    EXPECT_LE(error, optimisedTransformTolerance);
  }
  if (!cgats) GTEST_SKIP() << "the corpus's CMYK profile is absent; its rows were left out";
}

}  // namespace
}  // namespace tavrin::graphics
