// Colour spaces: the named spaces against independent references, spaces from ICC data, and the
// absence of shared LittleCMS state between threads.
#include "platform/graphics/color_space.hpp"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "platform/graphics/lcms.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::graphics {
namespace {

std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Largest CIEDE2000 difference between two RGB profiles over a 9×9×9 grid of device values.
double largestDifference(cmsHPROFILE first, cmsHPROFILE second, cmsContext context) {
  // Both profiles go through the same D50 Lab target, so any difference measured comes only from
  // the two RGB profiles.
  lcms::Profile lab(cmsCreateLab4ProfileTHR(context, nullptr));
  lcms::Transform a(cmsCreateTransformTHR(context, first, TYPE_RGB_DBL, lab.get(), TYPE_Lab_DBL,
                                          INTENT_RELATIVE_COLORIMETRIC, 0));
  lcms::Transform b(cmsCreateTransformTHR(context, second, TYPE_RGB_DBL, lab.get(), TYPE_Lab_DBL,
                                          INTENT_RELATIVE_COLORIMETRIC, 0));
  EXPECT_TRUE(a && b);
  // A missing transform returns a huge difference, so every caller's upper-bound check fails
  // instead of running null transforms.
  if (!a || !b) return 1e9;
  double largest = 0;
  // The inclusive bounds give 9 steps per channel (0, 0.125, … 1.0), 729 device colours in all,
  // corners included.
  for (int r = 0; r <= 8; ++r)
    for (int g = 0; g <= 8; ++g)
      for (int bl = 0; bl <= 8; ++bl) {
        const double rgb[3] = {r / 8.0, g / 8.0, bl / 8.0};
        cmsCIELab x, y;
        cmsDoTransform(a.get(), rgb, &x, 1);
        cmsDoTransform(b.get(), rgb, &y, 1);
        // The three weighting factors of CIEDE2000 are all 1, the usual reference conditions.
        largest = std::max(largest, cmsCIE2000DeltaE(&x, &y, 1, 1, 1));
      }
  return largest;
}

// Each named space must report its model, component count, name and profile description, and its
// embedded ICC data must parse back into a space of the same model.
TEST(ColorSpaceTest, NamedSpacesHaveTheirModelsAndDescriptions) {
  struct Row {
    std::string_view name;
    ColorModel model;
    int components;
    std::string_view description;
  };
  const Row rows[] = {
      {names::sRGB, ColorModel::rgb, 3, "sRGB IEC61966-2.1"},
      {names::displayP3, ColorModel::rgb, 3, "Display P3"},
      {names::adobeRGB1998, ColorModel::rgb, 3, "Adobe RGB (1998)"},
      {names::rommRGB, ColorModel::rgb, 3, "ROMM RGB"},
      {names::itur2020, ColorModel::rgb, 3, "ITU-R BT.2020"},
      {names::dciP3, ColorModel::rgb, 3, "DCI-P3"},
      {names::linearSRGB, ColorModel::rgb, 3, "Linear sRGB"},
      {names::genericGrayGamma2_2, ColorModel::monochrome, 1, "Generic Gray Gamma 2.2 Profile"},
      {names::genericCMYK, ColorModel::cmyk, 4, "Generic CMYK"},
      {names::genericLab, ColorModel::lab, 3, "Generic Lab"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto space = ColorSpace::named(row.name);
    ASSERT_TRUE(space);
    EXPECT_EQ(space->model(), row.model);
    EXPECT_EQ(space->componentCount(), row.components);
    EXPECT_EQ(space->name(), row.name);
    EXPECT_EQ(space->description(), row.description);
    // The embedded profile is itself a usable space of the same model.
    const auto reopened = ColorSpace::fromIccData(space->iccData());
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->model(), row.model);
    // Only spaces obtained through the named lookup carry a name; one rebuilt from bytes has an
    // empty name even when the bytes are identical.
    EXPECT_TRUE(reopened->name().empty());
  }
  // An unknown name yields a null pointer rather than a fallback space.
  EXPECT_FALSE(ColorSpace::named("NoSuchSpace"));
}

TEST(ColorSpaceTest, SRGBMatchesTheLittleCmsBuiltInProfile) {
  auto context = lcms::makeContext();
  // LittleCMS's built-in sRGB is the independent reference; 0.05 CIEDE2000 is far below
  // visibility, so the curves and primaries must agree closely.
  lcms::Profile reference(cmsCreate_sRGBProfileTHR(context.get()));
  auto ours = lcms::openProfile(context.get(), *ColorSpace::named(names::sRGB));
  ASSERT_TRUE(ours);
  EXPECT_LT(largestDifference(ours.get(), reference.get(), context.get()), 0.05);
}

TEST(ColorSpaceTest, RgbSpacesMatchPublishedProfiles) {
  const auto corpus = testing::corpusDirectory();
  // The reference profiles come from the shared corpus, so the test is skipped rather than failed
  // when it is not present.
  if (corpus.empty()) GTEST_SKIP() << "the shared image corpus is absent";
  const std::pair<std::string_view, const char*> rows[] = {
      {names::adobeRGB1998, "icc/AdobeRGB-compat-v4.icc"},
      {names::displayP3, "icc/DisplayP3-v4.icc"},
      {names::rommRGB, "icc/ProPhoto-v4.icc"},
      {names::itur2020, "icc/Rec2020-v4.icc"},
      {names::sRGB, "icc/sRGB-v4.icc"},
  };
  auto context = lcms::makeContext();
  for (const auto& [name, file] : rows) {
    SCOPED_TRACE(file);
    const auto bytes = readFile(corpus / file);
    lcms::Profile reference(cmsOpenProfileFromMemTHR(context.get(), bytes.data(),
                                                     static_cast<cmsUInt32Number>(bytes.size())));
    ASSERT_TRUE(reference);
    auto ours = lcms::openProfile(context.get(), *ColorSpace::named(name));
    // The compact published profiles quantise their curves; a difference of 1 is invisible.
    EXPECT_LT(largestDifference(ours.get(), reference.get(), context.get()), 1.0);
  }
}

TEST(ColorSpaceTest, GrayAndCmykSpacesMapBlackAndWhite) {
  auto context = lcms::makeContext();
  // White point nullptr makes LittleCMS use D50, so L* is relative to the profile's white.
  lcms::Profile lab(cmsCreateLab4ProfileTHR(context.get(), nullptr));
  {
    auto gray = lcms::openProfile(context.get(), *ColorSpace::named(names::genericGrayGamma2_2));
    lcms::Transform toLab(cmsCreateTransformTHR(context.get(), gray.get(), TYPE_GRAY_DBL, lab.get(),
                                                TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0));
    ASSERT_TRUE(toLab);
    const double values[] = {0.0, 0.5, 1.0};
    cmsCIELab out[3];
    cmsDoTransform(toLab.get(), values, out, 3);
    EXPECT_NEAR(out[0].L, 0.0, 0.5);
    // Gamma 2.2: Y = 0.5^2.2 = 0.2176, L* = 53.8.
    EXPECT_NEAR(out[1].L, 53.8, 0.5);
    EXPECT_NEAR(out[2].L, 100.0, 0.5);
  }
  {
    auto cmyk = lcms::openProfile(context.get(), *ColorSpace::named(names::genericCMYK));
    lcms::Transform toLab(cmsCreateTransformTHR(context.get(), cmyk.get(), TYPE_CMYK_DBL, lab.get(),
                                                TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0));
    ASSERT_TRUE(toLab);
    // LittleCMS takes floating-point CMYK as percentages.
    const double inks[] = {0, 0, 0, 0, 0, 0, 0, 100, 100, 0, 0, 0};
    cmsCIELab out[3];
    // The inks array holds three pixels of C, M, Y, K each: no ink, full black only, full cyan
    // only.
    cmsDoTransform(toLab.get(), inks, out, 3);
    EXPECT_NEAR(out[0].L, 100.0, 1.0);
    EXPECT_LT(out[1].L, 2.0);
    EXPECT_LT(out[2].a, -30.0);  // cyan is green-blue
    EXPECT_LT(out[2].b, -10.0);
  }
}

TEST(ColorSpaceTest, IccDataIsAcceptedOnlyWhenUsable) {
  const auto corpus = testing::corpusDirectory();
  if (corpus.empty()) GTEST_SKIP() << "the shared image corpus is absent";
  struct Row {
    const char* file;
    bool usable;
    ColorModel model;
  };
  const Row rows[] = {
      {"icc/sRGB-v4.icc", true, ColorModel::rgb},
      {"icc/sGrey-v4.icc", true, ColorModel::monochrome},
      // A CMYK input profile with the direction towards colour only: enough for a source.
      {"icc/CMYK-CGATS001-compat-v2.icc", true, ColorModel::cmyk},
      {"icc/ITULab-colorspace-lab.icc", true, ColorModel::lab},
      {"icc/CineLogCurve-abstract-lab.icc", false, ColorModel::unknown},
      {"icc/Crayons-namedcolor.icc", false, ColorModel::unknown},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    const auto bytes = readFile(corpus / row.file);
    const auto space = ColorSpace::fromIccData(bytes);
    // Abstract and named-colour profiles describe no device space and must be refused; input-only
    // and Lab profiles are accepted.
    ASSERT_EQ(static_cast<bool>(space), row.usable);
    if (space) {
      EXPECT_EQ(space->model(), row.model);
      // The space keeps the profile bytes exactly as given.
      EXPECT_EQ(space->iccData(), bytes);
      EXPECT_FALSE(space->description().empty());
    }
  }
}

TEST(ColorSpaceTest, DamagedIccDataIsRefused) {
  auto bytes = ColorSpace::named(names::sRGB)->iccData();
  // Empty input, a 100-byte prefix (shorter than the 128-byte ICC header), and same-length filler
  // bytes are each refused.
  EXPECT_FALSE(ColorSpace::fromIccData({}));
  EXPECT_FALSE(ColorSpace::fromIccData(std::span(bytes).first(100)));
  // The filler has the right length, so it fails on content alone, not on size.
  std::vector<std::uint8_t> garbage(bytes.size(), 0x5a);
  EXPECT_FALSE(ColorSpace::fromIccData(garbage));
  bytes.resize(bytes.size() / 2);  // tags point past the end
  EXPECT_FALSE(ColorSpace::fromIccData(bytes));
}

TEST(ColorSpaceTest, ParametricSpacesRejectNonsense) {
  // Any all-zero chromaticity set, zero gamma, or negative gray gamma yields null.
  const auto p3 = ColorSpace::rgbFromChromaticities(0.3127, 0.3290, 0.68, 0.32, 0.265, 0.69, 0.15, 0.06, 2.2);
  ASSERT_TRUE(p3);
  EXPECT_EQ(p3->model(), ColorModel::rgb);
  EXPECT_FALSE(ColorSpace::rgbFromChromaticities(0, 0, 0, 0, 0, 0, 0, 0, 2.2));
  EXPECT_FALSE(ColorSpace::rgbFromChromaticities(0.3127, 0.3290, 0.68, 0.32, 0.265, 0.69, 0.15, 0.06, 0));
  const auto gray = ColorSpace::grayWithGamma(1.0);
  ASSERT_TRUE(gray);
  EXPECT_EQ(gray->model(), ColorModel::monochrome);
  EXPECT_FALSE(ColorSpace::grayWithGamma(-1));
}

// Four threads each build 60 spaces from ICC data, a name and a gamma; any null result is counted.
TEST(ColorSpaceTest, ThreadsBuildAndParseSpacesConcurrently) {
  const auto icc = ColorSpace::named(names::displayP3)->iccData();
  std::vector<std::thread> threads;
  // The counter is atomic because all four threads increment it at once.
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        if (!ColorSpace::fromIccData(icc)) ++failures;
        if (!ColorSpace::named(names::linearSRGB)) ++failures;
        if (!ColorSpace::grayWithGamma(1.8)) ++failures;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace tavrin::graphics
