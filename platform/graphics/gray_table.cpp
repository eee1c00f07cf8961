/*
 * Builds and checks the tables that GrayTable::convert uses to turn 8-bit RGB into 8-bit gray.
 * make uses LittleCMS floating-point transforms to measure each channel's luminance share at every
 * level and the luminance at which each gray level begins, all in 8.24 fixed point. From those it
 * derives a first-guess level for each coarse luminance bucket. The finished table then runs
 * through convert on a fixed set of pixels and is compared with LittleCMS's exact RGB-to-gray
 * transform, and any pixel off by more than one level rejects the table.
 */
#include "platform/graphics/gray_table.hpp"

#include <algorithm>
#include <cmath>

#include "platform/graphics/lcms.hpp"

namespace tavrin::graphics {

namespace {

// Fixed-point unit: white's luminance 1.0 becomes 2^24, matching fractionBits.
constexpr double fixedOne = double(std::uint32_t{1} << 24);

// Rounds up and clamps to 0..4.0, so a sum of three shares stays within 32 bits; for example, Y =
// 0.5 gives 2^23.
std::uint32_t toFixed(double y) { return static_cast<std::uint32_t>(std::clamp(std::ceil(y * fixedOne), 0.0, 4.0 * fixedOne)); }

// Pixels on which a table is checked: every gray, every channel alone, and a spread of others.
std::vector<std::array<std::uint8_t, 3>> checkPixels() {
  std::vector<std::array<std::uint8_t, 3>> pixels;
  for (unsigned v = 0; v < 256; ++v) {
    const auto b = static_cast<std::uint8_t>(v);
    pixels.push_back({b, b, b});
    pixels.push_back({b, 0, 0});
    pixels.push_back({0, b, 0});
    pixels.push_back({0, 0, b});
  }
  // A fixed xorshift seed means the same pixels are checked on every run, so the verdict for a
  // pair of profiles does not vary.
  std::uint32_t state = 2463534242u;
  for (int i = 0; i < 4096; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    pixels.push_back({static_cast<std::uint8_t>(state), static_cast<std::uint8_t>(state >> 8),
                      static_cast<std::uint8_t>(state >> 16)});
  }
  return pixels;
}

}  // namespace

std::optional<GrayTable> GrayTable::make(cmsContext context, cmsHPROFILE rgb, cmsHPROFILE gray) {
  if (cmsGetColorSpace(rgb) != cmsSigRgbData || cmsGetColorSpace(gray) != cmsSigGrayData) return std::nullopt;
  if (!cmsIsMatrixShaper(rgb) || !cmsIsMatrixShaper(gray)) return std::nullopt;
  const lcms::Profile xyz(cmsCreateXYZProfileTHR(context));
  if (!xyz) return std::nullopt;
  constexpr cmsUInt32Number plain = cmsFLAGS_NOCACHE;
  const lcms::Transform toXYZ(cmsCreateTransformTHR(context, rgb, TYPE_RGB_DBL, xyz.get(), TYPE_XYZ_DBL,
                                                    INTENT_RELATIVE_COLORIMETRIC, plain));
  const lcms::Transform grayToXYZ(cmsCreateTransformTHR(context, gray, TYPE_GRAY_DBL, xyz.get(), TYPE_XYZ_DBL,
                                                        INTENT_RELATIVE_COLORIMETRIC, plain));
  const lcms::Transform exact(cmsCreateTransformTHR(context, rgb, TYPE_RGB_DBL, gray, TYPE_GRAY_DBL,
                                                    INTENT_RELATIVE_COLORIMETRIC,
                                                    plain | cmsFLAGS_BLACKPOINTCOMPENSATION));
  if (!toXYZ || !grayToXYZ || !exact) return std::nullopt;

  GrayTable table;
  for (int channel = 0; channel < 3; ++channel) {
    for (unsigned v = 0; v < 256; ++v) {
      double rgbValue[3] = {0, 0, 0};
      // One channel alone at level v. With a matrix-shaper, luminance adds across channels, so
      // luminance() can sum these three shares.
      rgbValue[channel] = v / 255.0;
      cmsCIEXYZ xyzValue{};
      cmsDoTransform(toXYZ.get(), rgbValue, &xyzValue, 1);
      table.shares_[static_cast<std::size_t>(channel)][v] = toFixed(std::max(0.0, xyzValue.Y));
    }
  }
  for (unsigned level = 1; level < 256; ++level) {
    // The midpoint between levels level-1 and level, so any luminance at or above it maps to level
    // or higher; level 1 uses gray 0.5/255.
    const double grayValue = (level - 0.5) / 255.0;
    cmsCIEXYZ xyzValue{};
    cmsDoTransform(grayToXYZ.get(), &grayValue, &xyzValue, 1);
    table.thresholds_[level] = toFixed(std::max(0.0, xyzValue.Y));
    // levelOf only steps upward from its guess, so the thresholds must never fall.
    if (table.thresholds_[level] < table.thresholds_[level - 1]) return std::nullopt;
  }
  for (std::size_t bucket = 0; bucket < table.firstGuess_.size(); ++bucket) {
    // The least luminance of the bucket; bucket 4096 gives 4096 << 12 = 2^24, which is white.
    const std::uint32_t y = static_cast<std::uint32_t>(bucket << (fractionBits - coarseBits));
    const auto above = std::upper_bound(table.thresholds_.begin() + 1, table.thresholds_.end(), y);
    // The count of thresholds 1..255 at or below y, which is the level for that luminance; it is 0
    // when even thresholds_[1] lies above y.
    table.firstGuess_[bucket] = static_cast<std::uint8_t>(above - table.thresholds_.begin() - 1);
  }

  for (const auto& pixel : checkPixels()) {
    const double rgbValue[3] = {pixel[0] / 255.0, pixel[1] / 255.0, pixel[2] / 255.0};
    double grayValue = 0;
    cmsDoTransform(exact.get(), rgbValue, &grayValue, 1);
    // Rounds LittleCMS's gray to a level; 0.5 gives 127.5, which rounds to 128.
    const long expected = std::lround(std::clamp(grayValue, 0.0, 1.0) * 255.0);
    std::uint8_t ours = 0;
    table.convert(pixel.data(), 3, &ours, 1, 1);
    if (std::abs(ours - expected) > 1) return std::nullopt;
  }
  return table;
}

}  // namespace tavrin::graphics
