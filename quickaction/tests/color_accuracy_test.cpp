// Colour accuracy of the pixel conversions on real ICC-tagged images: the sRGB and gray results
// against a LittleCMS transform computed directly, and alpha against the source's.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tavrin::quickaction
