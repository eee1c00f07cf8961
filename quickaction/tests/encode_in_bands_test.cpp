// Converting band by band must give exactly the bytes of the whole-image way, for every kind and
// for band heights that do and do not divide the image; where it cannot go that way it says so.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/graphics/color_space.hpp"
#include "platform/imageio/image_destination.hpp"
#include "platform/imageio/image_source.hpp"
#include "quickaction/engine.hpp"

namespace tavrin::quickaction {
namespace {

using graphics::ColorSpace;
using Kind = TavrinQuickActionKind;
namespace names = graphics::names;

// A smooth, busy pattern of `channels` samples per pixel (so that colour conversion and
// compression both have work), encoded as a JPEG in `space` with a little metadata.
imageio::Bytes patternJpeg(std::string_view space, std::size_t width, std::size_t height) {
  const auto colorSpace = ColorSpace::named(space);
  const std::size_t channels = static_cast<std::size_t>(colorSpace->componentCount());
  auto pixels = std::make_shared<graphics::PixelVector>(width * height * channels);
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x)
      for (std::size_t c = 0; c < channels; ++c)
        (*pixels)[(y * width + x) * channels + c] =
            static_cast<std::uint8_t>(127.5 + 127.5 * std::sin(0.05 * static_cast<double>(x * (c + 1)) +
                                                               0.07 * static_cast<double>(y) + static_cast<double>(c)));
  const graphics::Image image(width, height, 8, 8 * channels, width * channels, colorSpace, graphics::AlphaInfo::none,
                              graphics::ByteOrder::byteOrderDefault, pixels);
  imageio::Properties properties;
  properties.set(std::string(imageio::keys::orientation), 6);
  return imageio::encodeImage(image, "public.jpeg", properties);
}

imageio::ImageSource sourceOf(imageio::Bytes bytes, std::string name) {
  return imageio::ImageSource(std::make_shared<const imageio::Bytes>(std::move(bytes)), std::move(name));
}

struct Case {
  Kind kind;
  std::string_view target;  // the chosen profile of the colour-profile kind
};

TEST(EncodeInBands, GivesTheBytesOfTheWholeImageWayForEveryKindAndBandHeight) {
  const Case cases[] = {{Kind::grayscale, {}},  {Kind::grayscaleJPEG, {}},
                        {Kind::jpeg, {}},       {Kind::sRGB, {}},
                        {Kind::sRGBJPEG, {}},   {Kind::invert, {}},
                        {Kind::convertColorProfile, names::displayP3},
                        {Kind::convertColorProfile, names::genericGrayGamma2_2}};
  // 70 rows: bands of 16 leave a short last band, 7 divide it, 1000 cover it whole.
  for (std::string_view space : {names::adobeRGB1998, names::genericGrayGamma2_2, names::genericCMYK}) {
    const imageio::Bytes file = patternJpeg(space, 97, 70);
    for (const Case& c : cases) {
      const TavrinQuickActionEngine engine(c.kind, c.target.empty() ? nullptr : ColorSpace::named(c.target), 0.9);
      const auto source = sourceOf(file, "pattern.jpg");
      const Plan plan = engine.makePlan(Url::fileURL("/p/pattern.jpg"), source.typeIdentifier(), 1);
      const imageio::Properties properties = engine.destinationProperties(source, plan.uti);
      const imageio::Bytes whole = engine.encodeWhole(source, plan, properties, "pattern.jpg");
      for (std::size_t bandRows : {16u, 7u, 1000u}) {
        SCOPED_TRACE(std::string(space) + " " + std::string(engine.kind.rawValue()) + " " + std::string(c.target) +
                     ", bands of " + std::to_string(bandRows));
        const std::optional<imageio::Bytes> banded = engine.encodeInBands(source, plan, properties, bandRows);
        ASSERT_TRUE(banded.has_value());
        EXPECT_TRUE(*banded == whole) << "banded " << banded->size() << " bytes, whole " << whole.size();
      }
    }
  }
}

TEST(EncodeInBands, LeavesToTheWholeImageWayWhatItCannotDo) {
  const TavrinQuickActionEngine engine(Kind::sRGB, nullptr, 0.9);
  // A damaged file: the whole-image way reports it.
  imageio::Bytes truncated = patternJpeg(names::adobeRGB1998, 64, 64);
  truncated.resize(truncated.size() * 2 / 3);
  const auto damaged = sourceOf(truncated, "cut.jpg");
  const Plan plan = engine.makePlan(Url::fileURL("/p/cut.jpg"), damaged.typeIdentifier(), 1);
  EXPECT_FALSE(engine.encodeInBands(damaged, plan, {}, 16).has_value());
  try {
    (void)engine.encodeWhole(damaged, plan, {}, "cut.jpg");
    FAIL() << "a truncated JPEG was converted";
  } catch (const TavrinQuickActionError& error) {
    EXPECT_EQ(error.errorDescription(), "cut.jpg: the image could not be decoded.");
  }

  // No chosen profile: refused the whole-image way, with its reason.
  const TavrinQuickActionEngine noTarget(Kind::convertColorProfile, nullptr, 0.9);
  const auto good = sourceOf(patternJpeg(names::sRGB, 32, 32), "good.jpg");
  const Plan goodPlan = noTarget.makePlan(Url::fileURL("/p/good.jpg"), good.typeIdentifier(), 1);
  EXPECT_FALSE(noTarget.encodeInBands(good, goodPlan, {}, 16).has_value());

  // Metadata the writer refuses: the whole-image way's second attempt writes without it.
  imageio::Properties refused;
  refused.set(std::string(imageio::keys::xmp), 42);
  EXPECT_FALSE(engine.encodeInBands(good, goodPlan, refused, 16).has_value());
  EXPECT_FALSE(engine.encodeWhole(good, goodPlan, refused, "good.jpg").empty());
}

}  // namespace
}  // namespace tavrin::quickaction
