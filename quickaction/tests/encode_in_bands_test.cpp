// Converting band by band must give exactly the bytes of the whole-image way, for every kind and
// for band heights that do and do not divide the image; where it cannot go that way it says so.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/graphics/color_space.hpp"
#include "platform/imageio/image_destination.hpp"
#include "platform/imageio/image_source.hpp"
#include "quickaction/engine.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::quickaction {
namespace {

using graphics::ColorSpace;
using Kind = TavrinQuickActionKind;
namespace names = graphics::names;

// A source file: its type and the layout of the pattern encoded into it.
struct Source {
  std::string_view type;
  std::string_view space;
  std::size_t bits;
  graphics::AlphaInfo alpha;
};

// A smooth, busy pattern (so that colour conversion and compression both have work) with an alpha
// ramp from clear to opaque where there is alpha, encoded as the source says, with a little
// metadata.
imageio::Bytes patternFile(const Source& source, std::size_t width, std::size_t height) {
  const auto colorSpace = ColorSpace::named(source.space);
  const std::size_t colours = static_cast<std::size_t>(colorSpace->componentCount());
  const std::size_t channels = colours + (source.alpha == graphics::AlphaInfo::none ? 0 : 1);
  const std::size_t bytes = source.bits / 8;
  auto pixels = std::make_shared<graphics::PixelVector>(width * height * channels * bytes);
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x)
      for (std::size_t c = 0; c < channels; ++c) {
        const double wave = 0.5 + 0.5 * std::sin(0.05 * static_cast<double>(x * (c + 1)) + 0.07 * static_cast<double>(y) +
                                                 static_cast<double>(c));
        const double value = c == colours ? static_cast<double>(x) / static_cast<double>(width - 1) : wave;
        const auto sample = static_cast<std::uint32_t>(std::lround(value * (source.bits == 8 ? 255.0 : 65535.0)));
        std::uint8_t* at = pixels->data() + ((y * width + x) * channels + c) * bytes;
        at[0] = static_cast<std::uint8_t>(sample);
        if (bytes == 2) at[1] = static_cast<std::uint8_t>(sample >> 8);
      }
  const graphics::Image image(width, height, source.bits, source.bits * channels, width * channels * bytes, colorSpace,
                              source.alpha, source.bits == 16 ? graphics::ByteOrder::little16 : graphics::ByteOrder::byteOrderDefault,
                              pixels);
  imageio::Properties properties;
  properties.set(std::string(imageio::keys::orientation), 6);
  return imageio::encodeImage(image, source.type, properties);
}

imageio::Bytes patternJpeg(std::string_view space, std::size_t width, std::size_t height) {
  return patternFile({"public.jpeg", space, 8, graphics::AlphaInfo::none}, width, height);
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
  using graphics::AlphaInfo;
  const Source sources[] = {
      {"public.jpeg", names::adobeRGB1998, 8, AlphaInfo::none},
      {"public.jpeg", names::genericGrayGamma2_2, 8, AlphaInfo::none},
      {"public.jpeg", names::genericCMYK, 8, AlphaInfo::none},
      {"public.png", names::adobeRGB1998, 16, AlphaInfo::last},
      {"public.png", names::displayP3, 8, AlphaInfo::last},
      {"public.png", names::sRGB, 8, AlphaInfo::none},
      {"public.png", names::genericGrayGamma2_2, 8, AlphaInfo::last},
      {"public.png", names::genericGrayGamma2_2, 16, AlphaInfo::none},
      {"public.tiff", names::adobeRGB1998, 16, AlphaInfo::last},
      {"public.tiff", names::sRGB, 8, AlphaInfo::premultipliedLast},
      {"public.tiff", names::genericGrayGamma2_2, 8, AlphaInfo::none},
      {"public.tiff", names::genericCMYK, 8, AlphaInfo::none},
      {"public.tiff", names::genericLab, 16, AlphaInfo::none},
  };
  // 70 rows: bands of 16 leave a short last band, 7 divide it, 1000 cover it whole.
  for (const Source& format : sources) {
    const imageio::Bytes file = patternFile(format, 97, 70);
    const std::string name = format.type == "public.png"    ? "pattern.png"
                             : format.type == "public.tiff" ? "pattern.tif"
                                                            : "pattern.jpg";
    for (const Case& c : cases) {
      const TavrinQuickActionEngine engine(c.kind, c.target.empty() ? nullptr : ColorSpace::named(c.target), 0.9);
      const auto source = sourceOf(file, name);
      const Plan plan = engine.makePlan(Url::fileURL("/p/" + name), source.typeIdentifier(), 1);
      const imageio::Properties properties = engine.destinationProperties(source, plan.uti);
      const imageio::Bytes whole = engine.encodeWhole(source, plan, properties, name);
      for (std::size_t bandRows : {16u, 7u, 1000u}) {
        SCOPED_TRACE(std::string(format.type) + " " + std::string(format.space) + " " + std::to_string(format.bits) +
                     "-bit alpha " + std::to_string(static_cast<int>(format.alpha)) + ", " +
                     std::string(engine.kind.rawValue()) + " " + std::string(c.target) + ", bands of " +
                     std::to_string(bandRows));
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

TEST(EncodeInBands, WritesStraightIntoAFileAndPassesTheFilesWriteErrorsOn) {
  const TavrinQuickActionEngine engine(Kind::invert, nullptr, 0.9);
  imageio::Properties properties;
  properties.set(std::string(imageio::keys::orientation), 6);
  properties.set(std::string(imageio::keys::xmp), std::string("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>"));
  for (const Source& layout : {Source{"public.png", names::sRGB, 16, graphics::AlphaInfo::last},
                               Source{"public.jpeg", names::adobeRGB1998, 8, graphics::AlphaInfo::none}}) {
    SCOPED_TRACE(layout.type);
    const auto source = sourceOf(patternFile(layout, 300, 200), "pattern");
    const Plan plan = engine.makePlan(Url::fileURL("/p/pattern"), source.typeIdentifier(), 1);
    ASSERT_TRUE(engine.bandsAvailable(source, plan, properties));

    // Into a file, in bands small enough that the writer passes its output on many times.
    const tavrin::testing::TemporaryDirectory folder;
    const std::filesystem::path file = folder.path() / "out";
    {
      const foundation::FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
      ASSERT_GE(fd.get(), 0);
      imageio::FileSink sink(fd.get());
      engine.encodeInBands(source, plan, properties, sink, 7);
    }
    std::ifstream written(file, std::ios::binary);
    const imageio::Bytes bytes{std::istreambuf_iterator<char>(written), {}};
    EXPECT_EQ(bytes, engine.encodeWhole(source, plan, properties, "pattern"));

    // A full disk is the file's own error, never taken for an image the band way cannot do.
    const foundation::FileDescriptor full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_GE(full.get(), 0);
    imageio::FileSink fullSink(full.get());
    try {
      engine.encodeInBands(source, plan, properties, fullSink, 7);
      ADD_FAILURE() << "wrote to a full device";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), ENOSPC);
    }
  }
}

}  // namespace
}  // namespace tavrin::quickaction
