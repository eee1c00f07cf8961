// Embedded profiles whose header names a colour space or device class outside the ICC's lists:
// refused as profiles (the image falls back to its model's default), never read into an enum.
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "platform/imageio/image_destination.hpp"
#include "platform/imageio/image_source.hpp"
#include "platform/imageio/tests/test_images.hpp"

namespace tavrin::imageio {
namespace {

using graphics::ColorSpace;
namespace names = graphics::names;

void putBE32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// Where the embedded profile starts in a JPEG with one APP2 ICC segment.
std::size_t profileOffset(const Bytes& jpeg) {
  constexpr std::string_view tag{"ICC_PROFILE\0", 12};
  const auto found = std::search(jpeg.begin(), jpeg.end(), tag.begin(), tag.end());
  if (found == jpeg.end()) return 0;
  return static_cast<std::size_t>(found - jpeg.begin()) + tag.size() + 2;  // past the chunk numbers
}

TEST(IccSignature, UnknownColourSpaceOrClassSignaturesAreRefusedAsProfiles) {
  const auto p3 = ColorSpace::named(names::displayP3);
  const Bytes jpeg = encodeImage(testing::gradientImage(16, 8, 8, p3), "public.jpeg", {});
  const std::size_t profile = profileOffset(jpeg);
  ASSERT_NE(profile, 0u);
  ASSERT_EQ(ImageSource(std::make_shared<const Bytes>(jpeg), "p3.jpg")
                .createImage(0)
                .colorSpace()
                ->iccData(),
            p3->iccData());

  const struct {
    const char* what;
    std::size_t field;
    std::uint32_t signature;
  } cases[] = {
      {"colour space beyond the enumeration", 16, 0x9F5A4E42},
      {"colour space unknown to the ICC", 16, 0x51525354},
      {"device class beyond the enumeration", 12, 0xA0B0C0D0},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    Bytes damaged = jpeg;
    putBE32(damaged.data() + profile + row.field, row.signature);
    const std::span<const std::uint8_t> icc(damaged.data() + profile, p3->iccData().size());
    EXPECT_EQ(ColorSpace::fromIccData(icc), nullptr);

    const ImageSource source(std::make_shared<const Bytes>(damaged), "damaged.jpg");
    const graphics::Image image = source.createImage(0);
    EXPECT_EQ(image.colorSpace()->iccData(), ColorSpace::named(names::sRGB)->iccData());
    EXPECT_FALSE(source.properties(0).contains(keys::profileName) &&
                 source.properties(0).find(keys::profileName)->text() == p3->description());
  }
}

}  // namespace
}  // namespace tavrin::imageio
