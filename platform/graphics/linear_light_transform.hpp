// Colour conversions that LittleCMS's 8- and 16-bit tables serve poorly, done in floating point:
// CIE Lab or CMYK into a matrix/curve RGB (or curve gray) profile. LittleCMS's tables for these
// hold gamma-encoded results clipped at every grid point, so colours between grid points near the
// gamut's edge come out many codes off. Here Lab goes by plain arithmetic (the cube, black-point
// compensation, the target's 3×3 matrix); CMYK through a grid of the CIE Lab values that
// LittleCMS's floating-point transform gives, laid over the profile's own table and interpolated
// as LittleCMS interpolates it, then the same arithmetic. Nothing is clipped until the target's
// linear light, which then goes through the target's curves by a fine 1-D table.
#pragma once

#include <lcms2.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tavrin::graphics {

class LinearLightTransform {
 public:
  // The transform from `from` (interleaved 8- or 16-bit Lab or CMYK, extra samples skipped) into
  // `to` (interleaved 8- or 16-bit RGB or gray, host byte order; extra samples are left as they are),
  // relative colorimetric, with black-point compensation when `flags` asks for it. Null for other
  // layouts, spaces or intents, a Lab profile that is not plain CIE Lab, a target that is not a
  // matrix/curve RGB profile or a gray one with an XYZ connection space, or when LittleCMS cannot
  // make the transforms it starts from.
  [[nodiscard]] static std::unique_ptr<LinearLightTransform> make(cmsContext context, cmsHPROFILE from,
                                                                  cmsUInt32Number inFormat, cmsHPROFILE to,
                                                                  cmsUInt32Number outFormat, cmsUInt32Number intent,
                                                                  cmsUInt32Number flags);

  // `rows` rows of `count` pixels, rows `inStride` and `outStride` bytes apart.
  void convert(const std::uint8_t* in, std::uint8_t* out, std::size_t count, std::size_t rows, std::size_t inStride,
               std::size_t outStride) const;

 private:
  LinearLightTransform() = default;

  // CIE Lab to PCS XYZ, black-point compensated; XYZ to the target's linear light, unclipped.
  void labToXYZ(const float* lab, float* xyz) const;
  void xyzToLinear(const float* xyz, float* rgb) const;
  // One CMYK pixel's colour in linear light of the target, unclipped.
  void cmykToLinear(const std::uint32_t* samples, float* rgb) const;
  // The conversion of rows for one source space and layout, chosen once.
  template <bool Lab, std::size_t InBytes, std::size_t OutBytes, std::size_t OutChannels>
  void convertRows(const std::uint8_t* in, std::uint8_t* out, std::size_t count, std::size_t rows,
                   std::size_t inStride, std::size_t outStride) const;
  template <bool Lab>
  void chooseRows();
  void (LinearLightTransform::*rows_)(const std::uint8_t*, std::uint8_t*, std::size_t, std::size_t, std::size_t,
                                      std::size_t) const = nullptr;

  // Source layout.
  bool lab_ = false;
  std::size_t inBytes_ = 1, inSamples_ = 3, inColourStart_ = 0;
  bool inBigEndian_ = false;
  // Target layout.
  std::size_t outBytes_ = 1, outChannels_ = 3, outSamples_ = 3;

  // PCS XYZ (D50, Y of white 1): black-point compensation, then to linear RGB.
  std::array<float, 3> blackScale_{1, 1, 1}, blackOffset_{};
  std::array<float, 9> fromXYZ_{};
  // 8-bit Lab: X of every L*, a* pair, Y of every L*, Z of every L*, b* pair (index L* << 8 | a*).
  std::vector<float> xOfLa_, yOfL_, zOfLb_;

  // CMYK: the grid, nodes_ points a side, CIE Lab per node; strides in floats. position_: each
  // sample's place along its axis, in nodes.
  std::array<std::vector<float>, 4> position_;
  std::size_t nodes_ = 0;
  std::array<std::size_t, 4> stride_{};
  std::vector<float> grid_;

  // Output curves: per channel, the encoded value at linear-light values spaced evenly within each
  // octave from the smallest one up to 1, and the encoded value of 0.
  std::array<std::vector<float>, 3> curve_;
  std::array<float, 3> curveAtZero_{};
};

}  // namespace tavrin::graphics
