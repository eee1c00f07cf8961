// HEIF alpha items with transformations of their own through the conversions that rewrite a HEIF
// in place: the rewritten file shows the alpha the source showed, and a file whose alpha cannot be
// laid over its image is refused with the source left as it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/imageio/tests/heif_alpha_fixtures.hpp"
#include "platform/imageio/tests/test_images.hpp"
#include "quickaction/engine.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::quickaction {
namespace {

namespace heif = tavrin::testing::heif;
using Kind = TavrinQuickActionKind;

using tavrin::imageio::testing::readBytes;
using tavrin::imageio::testing::writeBytes;

TEST(HeifAlphaConversion, TheRewrittenFileShowsTheSourcesAlpha) {
  const tavrin::testing::TemporaryDirectory folder;
  for (const heif::AlphaFixture& fixture : heif::alphaFixtures()) {
    if (fixture.refused) continue;
    const auto [colour, alpha] = heif::picturesOf(fixture);
    const heif::Bytes source = heif::fileOf(fixture, colour, alpha);
    for (const Kind kind : {Kind::sRGB, Kind::grayscale, Kind::invert}) {
      SCOPED_TRACE(fixture.name + " " + std::string(kind.rawValue()));
      const auto path = folder.path() / heif::fileNameOf(fixture);
      writeBytes(path, source);
      const auto outcome = TavrinQuickActionEngine(kind, nullptr, 0.9).convertFile(Url::fileURL(path));
      ASSERT_TRUE(outcome.inPlace);
      // libheif shows the rewritten file's alpha as the source's, quadrant by quadrant.
      const auto image = heif::decodedByLibheif(readBytes(path), heif_colorspace_RGB, heif_chroma_interleaved_RGBA);
      int stride = 0;
      const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
      const auto [shownWidth, shownHeight] = heif::shownSize(fixture);
      ASSERT_EQ(std::pair(heif_image_get_width(image.get(), heif_channel_interleaved),
                          heif_image_get_height(image.get(), heif_channel_interleaved)),
                std::pair(shownWidth, shownHeight));
      for (const int dy : {shownHeight / 4, 3 * shownHeight / 4})
        for (const int dx : {shownWidth / 4, 3 * shownWidth / 4})
          EXPECT_NEAR(plane[dy * stride + 4 * dx + 3], heif::shownAlpha(fixture, alpha, dx, dy), 6)
              << "at " << dx << "," << dy;
    }
  }
}

TEST(HeifAlphaConversion, AnAlphaThatDoesNotFitIsRefusedAndTheSourceKept) {
  const tavrin::testing::TemporaryDirectory folder;
  for (const heif::AlphaFixture& fixture : heif::alphaFixtures()) {
    if (!fixture.refused) continue;
    const auto [colour, alpha] = heif::picturesOf(fixture);
    const heif::Bytes source = heif::fileOf(fixture, colour, alpha);
    for (const Kind kind : {Kind::sRGB, Kind::jpeg}) {
      SCOPED_TRACE(fixture.name + " " + std::string(kind.rawValue()));
      const auto path = folder.path() / heif::fileNameOf(fixture);
      writeBytes(path, source);
      try {
        (void)TavrinQuickActionEngine(kind, nullptr, 0.9).convertFile(Url::fileURL(path));
        ADD_FAILURE() << "converted";
      } catch (const TavrinQuickActionError& error) {
        EXPECT_EQ(error.reason(), "the image could not be decoded.");
      }
      EXPECT_EQ(readBytes(path), source);
      EXPECT_FALSE(std::filesystem::exists(folder.path() / (fixture.name + ".jpg")));
    }
  }
}

}  // namespace
}  // namespace tavrin::quickaction
