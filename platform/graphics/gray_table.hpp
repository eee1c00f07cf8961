// RGB to gray for 8-bit samples by table. Luminance is a sum of the three channels' shares of
// linear light when the RGB profile is a matrix-shaper, so three 256-entry tables of those shares
// and the gray levels' thresholds in luminance give the conversion in a few operations a pixel,
// where LittleCMS's general 8-bit pipeline interpolates a colour lookup table. The tables come
// from LittleCMS's own floating-point transforms, and are checked against one before use.
#pragma once

#include <lcms2.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tavrin::graphics {

class GrayTable {
 public:
  // The table for `rgb` into `gray` (relative colorimetric with black-point compensation, as the
  // draw converts), or nothing when the profiles are not of that kind or the table would differ
  // from LittleCMS's exact result by more than one level anywhere it is checked.
  static std::optional<GrayTable> make(cmsContext context, cmsHPROFILE rgb, cmsHPROFILE gray);

  // `count` pixels of red, green, blue bytes (`inStep` bytes apart) into gray bytes (`outStep`
  // bytes apart).
  void convert(const std::uint8_t* in, std::size_t inStep, std::uint8_t* out, std::size_t outStep,
               std::size_t count) const {
    for (std::size_t i = 0; i < count; ++i, in += inStep, out += outStep) *out = levelOf(luminance(in));
  }

 private:
  static constexpr int fractionBits = 24;  // luminance of white is 1 << fractionBits
  static constexpr int coarseBits = 12;    // luminance buckets of the first guess

  std::uint32_t luminance(const std::uint8_t* rgb) const {
    return shares_[0][rgb[0]] + shares_[1][rgb[1]] + shares_[2][rgb[2]];
  }
  std::uint8_t levelOf(std::uint32_t y) const {
    const std::size_t bucket = std::min<std::size_t>(y >> (fractionBits - coarseBits), firstGuess_.size() - 1);
    unsigned level = firstGuess_[bucket];
    while (level < 255 && y >= thresholds_[level + 1]) ++level;
    return static_cast<std::uint8_t>(level);
  }

  std::array<std::array<std::uint32_t, 256>, 3> shares_{};
  // thresholds_[g]: the least luminance that gives level g (thresholds_[0] = 0).
  std::array<std::uint32_t, 256> thresholds_{};
  // The level of the least luminance of each bucket; a bucket's other levels are found by steps.
  std::array<std::uint8_t, (std::size_t{1} << coarseBits) + 1> firstGuess_{};
};

}  // namespace tavrin::graphics
