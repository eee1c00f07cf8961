// HEIF rotation, mirror and clean aperture: the decoder crops to the aperture and reports the
// rotation and mirror as the Orientation; the encoder writes the Orientation back as irot/imir.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "platform/imageio/image_destination.hpp"
#include "platform/imageio/image_source.hpp"
#include "platform/imageio/tests/heif_fixtures.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::imageio {
namespace {

namespace heif = tavrin::testing::heif;

std::shared_ptr<const Bytes> shared(std::vector<std::uint8_t> bytes) {
  return std::make_shared<const Bytes>(bytes.begin(), bytes.end());
}

int orientationOf(const Properties& properties) {
  const Value* orientation = properties.find(keys::orientation);
  return orientation == nullptr ? 1 : static_cast<int>(orientation->integer());
}

// What a viewer shows of a decoded image (pixels as coded) under `orientation`.
heif::Displayed displayedFromDecoded(const graphics::Image& image, int orientation) {
  const std::size_t sampleBytes = image.bitsPerComponent() / 8;
  const std::size_t pixelBytes = image.bitsPerPixel() / 8;
  const bool little16 = image.byteOrder() == graphics::ByteOrder::little16;
  return heif::displayedFromCoded(static_cast<int>(image.width()), static_cast<int>(image.height()), orientation,
                                  [&](int x, int y) {
                                    const std::uint8_t* sample = image.row(static_cast<std::size_t>(y)).data() +
                                                                 static_cast<std::size_t>(x) * pixelBytes;
                                    if (sampleBytes == 1) return static_cast<int>(sample[0]);
                                    return static_cast<int>(little16 ? sample[1] : sample[0]);
                                  });
}

TEST(HeifTransformations, PixelsAreTheCleanApertureAndTheTurnIsTheOrientation) {
  for (const heif::Fixture& fixture : heif::fixtures()) {
    SCOPED_TRACE(fixture.name);
    const auto file = heif::makeHeic(fixture.width, fixture.height, fixture.orientation, fixture.exifOrientation);
    const heif::Displayed shown = heif::displayedByLibheif(file);
    // The fixture is what it claims: libheif displays the quadrants turned by its orientation.
    const heif::Displayed expected = heif::displayedFromCoded(
        fixture.width, fixture.height, fixture.orientation,
        [&](int x, int y) { return heif::quadrantLevel(x, y, fixture.width, fixture.height); });
    ASSERT_EQ(shown.order(), expected.order());
    ASSERT_EQ(std::pair(shown.width, shown.height), std::pair(expected.width, expected.height));

    const ImageSource source(shared(file), fixture.name + ".heic");
    const Properties properties = source.properties(0);
    EXPECT_EQ(properties.find(keys::pixelWidth)->integer(), fixture.width);
    EXPECT_EQ(properties.find(keys::pixelHeight)->integer(), fixture.height);
    // Where the Exif disagrees, the rotation wins: it is what HEIF readers display.
    EXPECT_EQ(orientationOf(properties), fixture.orientation);
    EXPECT_EQ(properties.contains(keys::orientation), fixture.orientation != 1 || fixture.exifOrientation)
        << "an Orientation was added to a file that had none";

    const graphics::Image image = source.createImage(0);
    EXPECT_EQ(image.width(), static_cast<std::size_t>(fixture.width));
    EXPECT_EQ(image.height(), static_cast<std::size_t>(fixture.height));
    const heif::Displayed decoded = displayedFromDecoded(image, orientationOf(properties));
    EXPECT_EQ(decoded.order(), shown.order());
    for (int q = 0; q < 4; ++q) EXPECT_NEAR(decoded.quadrants[q], shown.quadrants[q], 6.0) << "quadrant " << q;
  }
}

// HEIF associates the aperture first; one associated after the rotation is given in the turned
// frame, and what is displayed is the same.
TEST(HeifTransformations, AnApertureAfterTheTurnIsTakenInTheTurnedFrame) {
  // Coded 64 × 64: the aperture 63 × 47 at the top left, then a quarter turn clockwise.
  auto file = heif::makeHeic(63, 47, 6);
  const auto at = [&](std::initializer_list<std::uint8_t> bytes) {
    const auto found = std::search(file.begin(), file.end(), bytes.begin(), bytes.end());
    EXPECT_NE(found, file.end());
    return found;
  };
  // The same aperture in the turned frame: 47 × 63 from (17, 0), offsets 17/2 and -1/2.
  const std::uint32_t turned[8] = {47, 1, 63, 1, 17, 2, 0xFFFFFFFF, 2};
  auto clap = at({'c', 'l', 'a', 'p'}) + 4;
  for (std::uint32_t value : turned)
    for (int shift = 24; shift >= 0; shift -= 8) *clap++ = static_cast<std::uint8_t>(value >> shift);
  // The item's associations hvcC, clap, irot become hvcC, irot, clap.
  auto order = at({0x81, 0x82, 0x03});
  order[1] = 0x03;
  order[2] = 0x82;

  const heif::Displayed shown = heif::displayedByLibheif(file);
  const heif::Displayed expected =
      heif::displayedFromCoded(63, 47, 6, [](int x, int y) { return heif::quadrantLevel(x, y, 63, 47); });
  ASSERT_EQ(std::pair(shown.width, shown.height), std::pair(47, 63));
  ASSERT_EQ(shown.order(), expected.order());
  const ImageSource source(shared(file), "turned-aperture.heic");
  EXPECT_EQ(orientationOf(source.properties(0)), 6);
  const graphics::Image image = source.createImage(0);
  EXPECT_EQ(std::pair(image.width(), image.height()), std::pair(std::size_t{63}, std::size_t{47}));
  EXPECT_EQ(displayedFromDecoded(image, 6).order(), shown.order());
}

TEST(HeifTransformations, TheOrientationIsWrittenAsRotationAndMirror) {
  for (const char* type : {"public.heic", "public.avif"}) {
    for (int orientation = 1; orientation <= 8; ++orientation) {
      SCOPED_TRACE(std::string(type) + " orientation " + std::to_string(orientation));
      const auto file = heif::makeHeic(64, 48, 1);
      const ImageSource source(shared(file), "plain.heic");
      Properties properties;
      properties.set(std::string(keys::orientation), orientation);
      const Bytes written = encodeImage(source.createImage(0), type, properties);
      const heif::Displayed shown = heif::displayedByLibheif(std::vector<std::uint8_t>(written.begin(), written.end()));
      const heif::Displayed expected = heif::displayedFromCoded(
          64, 48, orientation, [](int x, int y) { return heif::quadrantLevel(x, y, 64, 48); });
      EXPECT_EQ(std::pair(shown.width, shown.height), std::pair(expected.width, expected.height));
      EXPECT_EQ(shown.order(), expected.order());
      // The spatial extent is the size before the turn, as in files from phones.
      std::unique_ptr<heif_context, heif::ContextFree> context(heif_context_alloc());
      ASSERT_EQ(heif_context_read_from_memory(context.get(), written.data(), written.size(), nullptr).code, heif_error_Ok);
      heif_image_handle* rawHandle = nullptr;
      ASSERT_EQ(heif_context_get_primary_image_handle(context.get(), &rawHandle).code, heif_error_Ok);
      std::unique_ptr<heif_image_handle, heif::HandleRelease> handle(rawHandle);
      EXPECT_EQ(std::pair(heif_image_handle_get_ispe_width(handle.get()), heif_image_handle_get_ispe_height(handle.get())),
                std::pair(64, 48));
      // Read back, the file says the same: pixels as coded, the turn as its Orientation.
      const ImageSource back(std::make_shared<const Bytes>(written), "written");
      EXPECT_EQ(orientationOf(back.properties(0)), orientation);
      EXPECT_EQ(back.properties(0).find(keys::pixelWidth)->integer(), 64);
    }
  }
}

TEST(HeifTransformations, AnOrientationOutsideOneToEightIsRefused) {
  const ImageSource source(shared(heif::makeHeic(16, 16, 1)), "plain.heic");
  Properties properties;
  properties.set(std::string(keys::orientation), 9);
  EXPECT_THROW((void)encodeImage(source.createImage(0), "public.heic", properties), ImageIOError);
}

TEST(HeifTransformations, ThePhoneFileIsStoredLandscapeAndShownPortrait) {
  const auto corpus = tavrin::testing::corpusDirectory();
  if (corpus.empty()) GTEST_SKIP() << "the image corpus is absent";
  const ImageSource source((corpus / "heic-icc-displayp3-iphone.heic").string());
  const Properties properties = source.properties(0);
  EXPECT_EQ(properties.find(keys::pixelWidth)->integer(), 4032);
  EXPECT_EQ(properties.find(keys::pixelHeight)->integer(), 3024);
  EXPECT_EQ(orientationOf(properties), 6);
  EXPECT_EQ(properties.dictionary(keys::tiffDictionary)->find(keys::orientation)->integer(), 6);
}

}  // namespace
}  // namespace tavrin::imageio
