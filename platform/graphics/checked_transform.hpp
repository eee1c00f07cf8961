// LittleCMS transforms checked before use. LittleCMS's optimised 8- and 16-bit transforms replace
// the profiles' curves and matrices by tables; for most pairs of profiles they stay within a small
// fraction of a CIEDE2000 unit of the exact result, but for some (linear-light gray into a
// gamma-encoded space, CIE Lab into RGB) a coarse table is several units off near black. Here the
// optimised transform's results on a probe of colours, dense near black, are compared with a
// floating-point transform of the same colours; when they stray, a gray source's transform is
// made again with the finest table LittleCMS builds, and if that strays too (or the source has
// more channels, whose finer tables would take too long to build) without optimisation, so that
// each pixel goes through the curves and matrices themselves. A result counts as exact when each
// sample is one of the two either side of the floating-point value. A draw's transform for a Lab or
// CMYK source into a matrix/curve target is the floating-point one of linear_light_transform.hpp
// instead (makeDrawTransform).
#pragma once

#include <lcms2.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/graphics/lcms.hpp"
#include "platform/graphics/linear_light_transform.hpp"

namespace tavrin::graphics {

// How much further (CIEDE2000) than the nearer of the two output samples either side of the
// floating-point result the optimised transform may lie from it, at worst over the probe. A table
// that rounds the wrong way at a rounding edge passes, even where one sample near black is worth
// more than a unit.
inline constexpr double optimisedTransformTolerance = 1.0;

// A transform from `from` to `to` with the given formats, intent and flags: the first of
// LittleCMS's optimised one, the finer table (one or two input channels) and one made with
// cmsFLAGS_NOOPTIMIZE added that passes the check (the last is not checked); null when LittleCMS
// makes none. Formats the probe cannot write (planar, floating-point, inverted samples) are not
// checked.
[[nodiscard]] lcms::Transform makeCheckedTransform(cmsContext context, cmsHPROFILE from, cmsUInt32Number inFormat,
                                                   cmsHPROFILE to, cmsUInt32Number outFormat, cmsUInt32Number intent,
                                                   cmsUInt32Number flags);

// How much further (CIEDE2000) `transform`'s results lie from a floating-point transform of the same
// profiles, intent and flags than the nearest sample between the two either side of that exact
// result (0 where every channel is one of those two), at worst over the probe; negative when it
// cannot be measured. For the check above and its tests.
[[nodiscard]] double probedTransformError(cmsContext context, cmsHTRANSFORM transform, cmsHPROFILE from,
                                          cmsUInt32Number inFormat, cmsHPROFILE to, cmsUInt32Number outFormat,
                                          cmsUInt32Number intent, cmsUInt32Number flags);

// The colour transform a draw uses: the floating-point one (linear_light_transform.hpp) where it
// applies, otherwise the checked LittleCMS transform above.
class DrawTransform {
 public:
  DrawTransform() = default;
  explicit DrawTransform(lcms::Transform transform) : lcms_(std::move(transform)) {}
  explicit DrawTransform(std::unique_ptr<LinearLightTransform> transform) : linear_(std::move(transform)) {}

  explicit operator bool() const { return lcms_ != nullptr || linear_ != nullptr; }
  // True when this is the floating-point transform rather than LittleCMS's.
  bool isLinearLight() const { return linear_ != nullptr; }
  // `rows` rows of `count` pixels, rows `inStride` and `outStride` bytes apart.
  void convert(const void* in, void* out, std::size_t count, std::size_t rows, std::size_t inStride,
               std::size_t outStride) const;

 private:
  lcms::Transform lcms_;
  std::unique_ptr<LinearLightTransform> linear_;
};

// As probedTransformError above, for a draw's transform.
[[nodiscard]] double probedTransformError(cmsContext context, const DrawTransform& transform, cmsHPROFILE from,
                                          cmsUInt32Number inFormat, cmsHPROFILE to, cmsUInt32Number outFormat,
                                          cmsUInt32Number intent, cmsUInt32Number flags);

[[nodiscard]] DrawTransform makeDrawTransform(cmsContext context, cmsHPROFILE from, cmsUInt32Number inFormat,
                                              cmsHPROFILE to, cmsUInt32Number outFormat, cmsUInt32Number intent,
                                              cmsUInt32Number flags);

}  // namespace tavrin::graphics
