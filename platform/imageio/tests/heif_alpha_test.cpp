// HEIF alpha items with transformations of their own (rotation, mirror, clean aperture) or no
// spatial extent: the alpha is found from the file's boxes, decoded as its own item with its own
// transformations and laid over the colour as the colour item's transformations show it; what
// cannot be laid over the colour is refused, never dropped. Files are written box by box from
// pictures libheif codes, and the expected alpha is libheif's own decoding of the alpha picture.
#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <memory>
#include <string>

#include "platform/imageio/error.hpp"
#include "platform/imageio/image_destination.hpp"
#include "platform/imageio/image_source.hpp"
#include "platform/imageio/tests/heif_alpha_fixtures.hpp"

namespace tavrin::imageio {
namespace {

namespace heif = tavrin::testing::heif;
using heif::Bytes;

// The alpha libheif shows for a file when it shows one: every transformation applied.
std::optional<std::vector<std::uint8_t>> alphaShownByLibheif(const Bytes& file) {
  std::unique_ptr<heif_context, heif::ContextFree> context(heif_context_alloc());
  heif::check(heif_context_read_from_memory(context.get(), file.data(), file.size(), nullptr), "reading");
  heif_image_handle* rawHandle = nullptr;
  heif::check(heif_context_get_primary_image_handle(context.get(), &rawHandle), "the primary image");
  std::unique_ptr<heif_image_handle, heif::HandleRelease> handle(rawHandle);
  if (heif_image_handle_has_alpha_channel(handle.get()) == 0) return std::nullopt;
  heif_image* rawImage = nullptr;
  heif::check(heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr),
              "decoding");
  std::unique_ptr<heif_image, heif::ImageRelease> image(rawImage);
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
  std::vector<std::uint8_t> alpha;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) alpha.push_back(plane[y * stride + 4 * x + 3]);
  return alpha;
}

TEST(HeifAlphaItems, TheAlphaIsLaidOverTheColourAsEachItemSays) {
  for (const heif::AlphaFixture& fixture : heif::alphaFixtures()) {
    SCOPED_TRACE(fixture.name);
    const auto [colour, alpha] = heif::picturesOf(fixture);
    const Bytes file = heif::fileOf(fixture, colour, alpha);
    const ImageSource source(std::make_shared<const imageio::Bytes>(file.begin(), file.end()), heif::fileNameOf(fixture));
    const Properties properties = source.properties(0);
    const Value* hasAlpha = properties.find(keys::hasAlpha);
    EXPECT_TRUE(hasAlpha != nullptr && hasAlpha->isFlag() && hasAlpha->flag());
    if (fixture.refused) {
      // The alpha as shown is not the image's size: refused, never decoded without it.
      EXPECT_THROW((void)source.createImage(0), ImageIOError);
      continue;
    }
    const graphics::Image image = source.createImage(0);
    ASSERT_EQ(image.alphaInfo(), graphics::AlphaInfo::last) << "the alpha was dropped";
    ASSERT_EQ(std::pair(image.width(), image.height()), std::pair(std::size_t(fixture.width), std::size_t(fixture.height)));
    // Where libheif shows the alpha (with every transformation applied), it shows what is expected.
    const std::optional<std::vector<std::uint8_t>> shownByLibheif = alphaShownByLibheif(file);
    // Every displayed pixel: where the colour item shows it and what alpha the alpha item shows there.
    const auto [shownWidth, shownHeight] = heif::shownSize(fixture);
    int wrong = 0, libheifDiffers = 0;
    for (int dy = 0; dy < shownHeight; ++dy)
      for (int dx = 0; dx < shownWidth; ++dx) {
        const auto [x, y] = heif::codedPosition(fixture.width, fixture.height, fixture.colourOrientation, dx, dy);
        const int expected = heif::shownAlpha(fixture, alpha, dx, dy);
        if (shownByLibheif && std::abs((*shownByLibheif)[std::size_t(dy * shownWidth + dx)] - expected) > 1)
          ++libheifDiffers;
        const int got = image.row(std::size_t(y))[std::size_t(x) * 4 + 3];
        if (std::abs(got - expected) > 1 && wrong++ < 3)
          ADD_FAILURE() << "alpha at coded " << x << "," << y << " is " << got << ", libheif shows " << expected;
      }
    EXPECT_EQ(libheifDiffers, 0) << "the fixture is not what libheif shows";
    EXPECT_EQ(wrong, 0);
  }
}

// What this codec writes: a turned image with alpha (libheif gives the alpha item the rotation
// too; an odd size makes both a grid cropped by a clean aperture) reads back with its alpha where
// it was.
TEST(HeifAlphaItems, ATurnedImageWithAlphaReadsBack) {
  for (const auto& [width, height] : {std::pair<std::size_t, std::size_t>(128, 64), std::pair<std::size_t, std::size_t>(99, 61)}) {
    graphics::PixelVector pixels(width * height * 4);
    for (std::size_t y = 0; y < height; ++y)
      for (std::size_t x = 0; x < width; ++x) {
        std::uint8_t* pixel = &pixels[(y * width + x) * 4];
        std::fill_n(pixel, 3, 128);
        pixel[3] = heif::quadrantLevel(int(x), int(y), int(width), int(height));
      }
    const graphics::Image image(width, height, 8, 32, width * 4, graphics::ColorSpace::named(graphics::names::sRGB),
                                graphics::AlphaInfo::last, graphics::ByteOrder::byteOrderDefault,
                                std::make_shared<const graphics::PixelVector>(std::move(pixels)));
    for (const int orientation : {6, 2, 5, 3}) {
      SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + ", orientation " + std::to_string(orientation));
      Properties properties;
      properties.set(std::string(keys::orientation), orientation);
      const imageio::Bytes written = encodeImage(image, "public.heic", properties);
      const ImageSource source(std::make_shared<const imageio::Bytes>(written), "turned.heic");
      const graphics::Image read = source.createImage(0);
      ASSERT_EQ(read.alphaInfo(), graphics::AlphaInfo::last);
      ASSERT_EQ(std::pair(read.width(), read.height()), std::pair(width, height));
      for (const std::size_t qy : {height / 4, 3 * height / 4})
        for (const std::size_t qx : {width / 4, 3 * width / 4})
          EXPECT_NEAR(read.row(qy)[qx * 4 + 3], heif::quadrantLevel(int(qx), int(qy), int(width), int(height)), 4)
              << "at " << qx << "," << qy;
    }
  }
}

}  // namespace
}  // namespace tavrin::imageio
