// A HEIF's rotation, mirror and clean aperture through every kind: the output, rewritten HEIC or
// JPEG sibling, displays at the source's size and the right way round.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/imageio/image_source.hpp"
#include "platform/imageio/tests/heif_fixtures.hpp"
#include "quickaction/engine.hpp"
#include "testing/support/process.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::quickaction {
namespace {

namespace heif = tavrin::testing::heif;
using Kind = TavrinQuickActionKind;

std::vector<std::uint8_t> contentsOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The Exif orientation of a file as exiftool reads it (1 when it has none).
int exifOrientation(const std::filesystem::path& path) {
  const auto result = tavrin::testing::runProcess("/usr/bin/exiftool", {"-n", "-s3", "-Orientation", path.string()});
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  return result.standardOutput.empty() ? 1 : std::stoi(result.standardOutput);
}

// What a viewer displays of an output: a HEIF as libheif shows it, a JPEG or PNG as decoded, turned
// by its Exif orientation.
heif::Displayed displayedOutput(const std::filesystem::path& path) {
  const imageio::ImageSource source(path);
  if (source.typeIdentifier() == "public.heic") return heif::displayedByLibheif(contentsOf(path));
  const graphics::Image image = source.createImage(0);
  const std::size_t pixelBytes = image.bitsPerPixel() / 8;
  EXPECT_EQ(image.bitsPerComponent(), 8u) << path;
  return heif::displayedFromCoded(static_cast<int>(image.width()), static_cast<int>(image.height()),
                                  exifOrientation(path), [&](int x, int y) {
                                    return image.row(static_cast<std::size_t>(y))[static_cast<std::size_t>(x) * pixelBytes];
                                  });
}

TavrinQuickActionEngine engineFor(Kind kind) {
  return TavrinQuickActionEngine(kind, graphics::ColorSpace::named(graphics::names::displayP3), 0.9);
}

// Runs `kinds` on a copy of `source` and checks that each output displays as the source does: the
// same size, the same picture the same way round (negative for invert), and for the quadrant
// fixtures the quadrants in the same order.
void expectKindsDisplayAsTheSource(const std::filesystem::path& source, const heif::Displayed& shown,
                                   std::span<const Kind> kinds, bool quadrantFixture) {
  for (Kind kind : kinds) {
    SCOPED_TRACE(std::string(kind.rawValue()));
    const tavrin::testing::TemporaryDirectory folder;
    const auto copy = folder.path() / source.filename();
    std::filesystem::copy_file(source, copy);
    const auto outcome = engineFor(kind).convertFile(Url::fileURL(copy));
    EXPECT_EQ(outcome.inPlace, !kind.isJPEGKind());
    const heif::Displayed output = displayedOutput(outcome.destination.path());
    EXPECT_EQ(std::pair(output.width, output.height), std::pair(shown.width, shown.height));
    EXPECT_GT(heif::correlation(output, shown) * (kind == Kind::invert ? -1 : 1), 0.9);
    if (quadrantFixture) {
      auto expectedOrder = shown.order();
      // Inverted, the brightest quadrant is the darkest.
      if (kind == Kind::invert) std::reverse(expectedOrder.begin(), expectedOrder.end());
      EXPECT_EQ(output.order(), expectedOrder);
    }
    // The Exif orientation of a HEIF output stays as the source's was.
    if (!kind.isJPEGKind()) {
      EXPECT_EQ(exifOrientation(outcome.destination.path()), exifOrientation(source));
    }
  }
}

TEST(HeifOrientation, EveryKindKeepsTheDisplayedSizeAndOrientation) {
  const tavrin::testing::TemporaryDirectory folder;
  for (const heif::Fixture& fixture : heif::fixtures()) {
    SCOPED_TRACE(fixture.name);
    const auto file = heif::makeHeic(fixture.width, fixture.height, fixture.orientation, fixture.exifOrientation);
    const auto path = folder.path() / (fixture.name + ".heic");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    expectKindsDisplayAsTheSource(path, heif::displayedByLibheif(file), Kind::allCases, true);
  }
}

// A 12-megapixel file: one kind that rewrites it in place, one that writes a JPEG beside it.
TEST(HeifOrientation, ThePhoneFileStaysPortraitInPlaceAndAsJpeg) {
  const auto corpus = tavrin::testing::corpusDirectory();
  if (corpus.empty()) GTEST_SKIP() << "the image corpus is absent";
  const auto source = corpus / "heic-icc-displayp3-iphone.heic";
  const heif::Displayed shown = heif::displayedByLibheif(contentsOf(source));
  ASSERT_EQ(std::pair(shown.width, shown.height), std::pair(3024, 4032));
  const Kind kinds[] = {Kind::sRGB, Kind::jpeg};
  expectKindsDisplayAsTheSource(source, shown, kinds, false);
}

}  // namespace
}  // namespace tavrin::quickaction
