/*
 * Measures how far a converted image's colours lie from a LittleCMS reference conversion of its
 * source, in CIEDE2000 differences. Both entry points open the ICC profiles carried by the two
 * images and build a source-to-target transform (relative colorimetric with black-point
 * compensation) plus a target-to-Lab transform. Each row is then passed through these, and each
 * pixel's difference is added to a running maximum and total. The direct variant feeds raw samples
 * in the images' own layouts. The float variant works in doubles, can skip rows, and also reports
 * how much of each difference lies beyond rounding to the target's sample size.
 */
#include "testing/support/color_difference.hpp"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tavrin::testing {
namespace {

// How far past the exact value, in samples, a sample still counts as one of the two either side.
constexpr double quantisationMargin = 1.0 / 16.0;

// The deleters close LittleCMS handles on every exit, including the throws that come after a
// profile has been opened.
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
  // Throws when LittleCMS cannot parse the image's ICC data, so neither entry point runs without
  // both profiles.
  if (!profile) throw std::runtime_error("the image's colour space has no readable profile");
  return profile;
}

// LittleCMS's pixel type of an image's space.
int pixelTypeOf(const graphics::Image& image) {
  switch (image.colorSpace()->model()) {
    case graphics::ColorModel::monochrome: return PT_GRAY;
    case graphics::ColorModel::rgb: return PT_RGB;
    case graphics::ColorModel::cmyk: return PT_CMYK;
    // Any model other than gray, RGB or CMYK is treated as Lab.
    default: return PT_Lab;
  }
}

// The alpha (or ignored) sample comes before the colour.
bool alphaFirst(const graphics::Image& image) {
  // Skip-first counts too: the ignored sample also sits before the colour, and LittleCMS must step
  // over it.
  return image.alphaInfo() == graphics::AlphaInfo::first || image.alphaInfo() == graphics::AlphaInfo::premultipliedFirst ||
         image.alphaInfo() == graphics::AlphaInfo::noneSkipFirst;
}

bool bigEndian16(const graphics::Image& image) {
  // 16-bit samples are taken as big-endian for big16 and for the default byte order; 8-bit images
  // never get this flag.
  return image.bitsPerComponent() == 16 && (image.byteOrder() == graphics::ByteOrder::big16 ||
                                            image.byteOrder() == graphics::ByteOrder::byteOrderDefault);
}

// The LittleCMS pixel format of an image's layout.
cmsUInt32Number formatOf(const graphics::Image& image) {
  const int channels = image.colorSpace()->componentCount();
  // Extra samples are those beyond the colour components. For example, RGBA has 4 − 3 = 1.
  const auto extra = static_cast<int>(image.samplesPerPixel()) - channels;
  cmsUInt32Number format = COLORSPACE_SH(pixelTypeOf(image)) | CHANNELS_SH(channels) | EXTRA_SH(extra) |
                           BYTES_SH(image.bitsPerComponent() / 8);
  if (alphaFirst(image)) format |= SWAPFIRST_SH(1);
  if (bigEndian16(image)) format |= ENDIAN16_SH(1);
  return format;
}

cmsUInt32Number doubleFormatOf(const graphics::Image& image) {
  // BYTES_SH(0) together with FLOAT_SH means 8-byte doubles to LittleCMS. No extra channels are
  // declared, because doublesOfRow returns only the colour samples.
  return COLORSPACE_SH(pixelTypeOf(image)) | CHANNELS_SH(image.colorSpace()->componentCount()) | BYTES_SH(0) |
         FLOAT_SH(1);
}

// The colour samples of one row as LittleCMS's doubles: 0..1 for gray and RGB, 0..100 for CMYK,
// L* 0..100 and a*, b* −128..127 for Lab (stored offset by half the range).
std::vector<double> doublesOfRow(const graphics::Image& image, std::size_t y) {
  const std::size_t colours = static_cast<std::size_t>(image.colorSpace()->componentCount());
  const std::size_t samples = image.samplesPerPixel();
  const std::size_t bytes = image.bitsPerComponent() / 8;
  // Only an alpha that comes first shifts the colour samples. A trailing alpha is stepped over by
  // the per-pixel stride of `samples`.
  const std::size_t skipped = alphaFirst(image) ? 1 : 0;
  const bool big = bigEndian16(image);
  const double maximum = bytes == 1 ? 255.0 : 65535.0;
  const int type = pixelTypeOf(image);
  const std::uint8_t* row = image.row(y).data();
  std::vector<double> values(image.width() * colours);
  for (std::size_t x = 0; x < image.width(); ++x) {
    for (std::size_t c = 0; c < colours; ++c) {
      const std::uint8_t* p = row + (x * samples + skipped + c) * bytes;
      // A 16-bit big-endian pair 0x12 0x34 gives 0x1234; the little-endian order takes the same
      // bytes the other way round.
      const unsigned raw = bytes == 1 ? p[0] : big ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
      const double unit = raw / maximum;
      double& value = values[x * colours + c];
      if (type == PT_Lab) {
        // Lab L* is unit × 100, while a* and b* are unit × 255 − 128. For example, an 8-bit 128
        // gives a* = 0.
        value = c == 0 ? unit * 100.0 : unit * 255.0 - 128.0;
      } else {
        // LittleCMS's double CMYK runs 0..100, whereas gray and RGB stay in 0..1.
        value = type == PT_CMYK ? unit * 100.0 : unit;
      }
    }
  }
  return values;
}

// Adds the CIEDE2000 differences of two rows of Lab colours.
void addDifferences(const std::vector<cmsCIELab>& expected, const std::vector<cmsCIELab>& actual,
                    ColorDifference& difference, double& total) {
  for (std::size_t x = 0; x < expected.size(); ++x) {
    cmsCIELab a = expected[x], b = actual[x];
    // The weighting factors are all 1, so lightness, chroma and hue count equally.
    const double delta = cmsCIE2000DeltaE(&a, &b, 1, 1, 1);
    difference.maximum = std::max(difference.maximum, delta);
    total += delta;
  }
}

}  // namespace

ColorDifference differenceFromDirectTransform(const graphics::Image& source, const graphics::Image& converted) {
  // Sizes must match because the rows are compared pixel for pixel.
  if (source.width() != converted.width() || source.height() != converted.height()) {
    throw std::invalid_argument("the images differ in size");
  }
  const Profile sourceProfile = profileOf(source);
  const Profile targetProfile = profileOf(converted);
  const Profile lab(cmsCreateLab4Profile(nullptr));
  const cmsUInt32Number sourceFormat = formatOf(source);
  const cmsUInt32Number targetFormat = formatOf(converted);
  // The reference output uses the converted image's own format, so it is rounded to the same
  // sample size as the result it is compared with.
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
    // Each row is converted into the target layout, and then both that reference and the actual
    // row go to Lab through the same transform.
    cmsDoTransform(direct.get(), source.row(y).data(), expectedRow.data(), static_cast<cmsUInt32Number>(width));
    cmsDoTransform(toLab.get(), expectedRow.data(), expectedLab.data(), static_cast<cmsUInt32Number>(width));
    cmsDoTransform(toLab.get(), converted.row(y).data(), actualLab.data(), static_cast<cmsUInt32Number>(width));
    addDifferences(expectedLab, actualLab, difference, total);
  }
  difference.pixels = width * source.height();
  // An empty image gives a mean of 0 instead of dividing by zero.
  difference.mean = difference.pixels > 0 ? total / static_cast<double>(difference.pixels) : 0;
  return difference;
}

ColorDifference differenceFromFloatTransform(const graphics::Image& source, const graphics::Image& converted,
                                             std::size_t rowStep) {
  if (source.width() != converted.width() || source.height() != converted.height()) {
    throw std::invalid_argument("the images differ in size");
  }
  // Only gray and RGB are allowed, because the 0..1 clamp and the scaling by the sample maximum
  // below fit only their double ranges.
  if (pixelTypeOf(converted) != PT_GRAY && pixelTypeOf(converted) != PT_RGB) {
    throw std::invalid_argument("the converted image is neither gray nor RGB");
  }
  const Profile sourceProfile = profileOf(source);
  const Profile targetProfile = profileOf(converted);
  const Profile lab(cmsCreateLab4Profile(nullptr));
  const cmsUInt32Number targetFormat = doubleFormatOf(converted);
  const Transform direct(cmsCreateTransform(sourceProfile.get(), doubleFormatOf(source), targetProfile.get(),
                                            targetFormat, INTENT_RELATIVE_COLORIMETRIC,
                                            cmsFLAGS_BLACKPOINTCOMPENSATION));
  const Transform toLab(cmsCreateTransform(targetProfile.get(), targetFormat, lab.get(), TYPE_Lab_DBL,
                                           INTENT_RELATIVE_COLORIMETRIC, 0));
  if (!direct || !toLab) throw std::runtime_error("LittleCMS could not build the reference transforms");

  const std::size_t width = source.width();
  std::vector<double> expected(width * static_cast<std::size_t>(converted.colorSpace()->componentCount()));
  std::vector<cmsCIELab> expectedLab(width), actualLab(width), withinLab(width);
  // A 16-bit target is scaled by 65535, so the span below is measured in 16-bit codes.
  const double maximum = converted.bitsPerComponent() == 8 ? 255.0 : 65535.0;
  ColorDifference difference;
  double total = 0;
  std::size_t rows = 0;
  // A rowStep of 0 counts as 1. For example, a height of 10 with a step of 3 visits rows 0, 3, 6
  // and 9, so `rows` is 4.
  for (std::size_t y = 0; y < source.height(); y += std::max<std::size_t>(1, rowStep), ++rows) {
    const std::vector<double> input = doublesOfRow(source, y);
    cmsDoTransform(direct.get(), input.data(), expected.data(), static_cast<cmsUInt32Number>(width));
    // The reference is clamped to 0..1, the range that the converted samples can hold.
    for (double& value : expected) value = std::clamp(value, 0.0, 1.0);
    const std::vector<double> actual = doublesOfRow(converted, y);
    // Each sample moved into the span of the two samples either side of the exact value.
    std::vector<double> within(actual.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
      const double code = expected[i] * maximum;
      // Example at 8 bits: an expected 0.5 is code 127.5, so the span is 127..128. An actual 130
      // is clamped to 128, giving a within value of 128/255.
      within[i] = std::clamp(actual[i] * maximum, std::floor(code - quantisationMargin),
                             std::ceil(code + quantisationMargin)) / maximum;
    }
    cmsDoTransform(toLab.get(), expected.data(), expectedLab.data(), static_cast<cmsUInt32Number>(width));
    cmsDoTransform(toLab.get(), actual.data(), actualLab.data(), static_cast<cmsUInt32Number>(width));
    cmsDoTransform(toLab.get(), within.data(), withinLab.data(), static_cast<cmsUInt32Number>(width));
    addDifferences(expectedLab, actualLab, difference, total);
    for (std::size_t x = 0; x < width; ++x) {
      // The difference of the actual pixel minus that of its within-span copy. It is 0 when every
      // sample already lies within the span, and otherwise it is the part that rounding alone does
      // not explain.
      const double beyond = cmsCIE2000DeltaE(&expectedLab[x], &actualLab[x], 1, 1, 1) -
                            cmsCIE2000DeltaE(&expectedLab[x], &withinLab[x], 1, 1, 1);
      difference.beyondQuantisation = std::max(difference.beyondQuantisation, beyond);
    }
  }
  // The pixel count covers only the rows visited, so the mean averages over the sampled rows.
  difference.pixels = width * rows;
  difference.mean = difference.pixels > 0 ? total / static_cast<double>(difference.pixels) : 0;
  return difference;
}

}  // namespace tavrin::testing
