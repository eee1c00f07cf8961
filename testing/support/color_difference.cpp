#include "testing/support/color_difference.hpp"

#include <lcms2.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace tavrin::testing {
namespace {

struct ProfileCloser {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
struct TransformDeleter {
  void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;
using Transform = std::unique_ptr<void, TransformDeleter>;

Profile profileOf(const graphics::Image& image) {
  const auto& icc = image.colorSpace()->iccData();
  Profile profile(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
  if (!profile) throw std::runtime_error("the image's colour space has no readable profile");
  return profile;
}

// The LittleCMS pixel format of an image's layout.
cmsUInt32Number formatOf(const graphics::Image& image) {
  const auto model = image.colorSpace()->model();
  const int channels = image.colorSpace()->componentCount();
  const int space = model == graphics::ColorModel::monochrome ? PT_GRAY
                    : model == graphics::ColorModel::rgb      ? PT_RGB
                    : model == graphics::ColorModel::cmyk     ? PT_CMYK
                                                              : PT_Lab;
  const auto extra = static_cast<int>(image.samplesPerPixel()) - channels;
  const bool first = image.alphaInfo() == graphics::AlphaInfo::first ||
                     image.alphaInfo() == graphics::AlphaInfo::premultipliedFirst ||
                     image.alphaInfo() == graphics::AlphaInfo::noneSkipFirst;
  cmsUInt32Number format = COLORSPACE_SH(space) | CHANNELS_SH(channels) | EXTRA_SH(extra) |
                           BYTES_SH(image.bitsPerComponent() / 8);
  if (first) format |= SWAPFIRST_SH(1);
  if (image.bitsPerComponent() == 16 && (image.byteOrder() == graphics::ByteOrder::big16 ||
                                         image.byteOrder() == graphics::ByteOrder::byteOrderDefault)) {
    format |= ENDIAN16_SH(1);
  }
  return format;
}

}  // namespace

ColorDifference differenceFromDirectTransform(const graphics::Image& source, const graphics::Image& converted) {
  if (source.width() != converted.width() || source.height() != converted.height()) {
    throw std::invalid_argument("the images differ in size");
  }
  const Profile sourceProfile = profileOf(source);
  const Profile targetProfile = profileOf(converted);
  const Profile lab(cmsCreateLab4Profile(nullptr));
  const cmsUInt32Number sourceFormat = formatOf(source);
  const cmsUInt32Number targetFormat = formatOf(converted);
  const Transform direct(cmsCreateTransform(sourceProfile.get(), sourceFormat, targetProfile.get(), targetFormat,
                                            INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_BLACKPOINTCOMPENSATION));
  const Transform toLab(cmsCreateTransform(targetProfile.get(), targetFormat, lab.get(), TYPE_Lab_DBL,
                                           INTENT_RELATIVE_COLORIMETRIC, 0));
  if (!direct || !toLab) throw std::runtime_error("LittleCMS could not build the reference transforms");

  const std::size_t width = source.width();
  std::vector<std::uint8_t> expectedRow(converted.bytesPerRow());
  std::vector<cmsCIELab> expectedLab(width), actualLab(width);
  ColorDifference difference;
  double total = 0;
  for (std::size_t y = 0; y < source.height(); ++y) {
    cmsDoTransform(direct.get(), source.row(y).data(), expectedRow.data(), static_cast<cmsUInt32Number>(width));
    cmsDoTransform(toLab.get(), expectedRow.data(), expectedLab.data(), static_cast<cmsUInt32Number>(width));
    cmsDoTransform(toLab.get(), converted.row(y).data(), actualLab.data(), static_cast<cmsUInt32Number>(width));
    for (std::size_t x = 0; x < width; ++x) {
      const double delta = cmsCIE2000DeltaE(&expectedLab[x], &actualLab[x], 1, 1, 1);
      difference.maximum = std::max(difference.maximum, delta);
      total += delta;
    }
  }
  difference.pixels = width * source.height();
  difference.mean = difference.pixels > 0 ? total / static_cast<double>(difference.pixels) : 0;
  return difference;
}

}  // namespace tavrin::testing
