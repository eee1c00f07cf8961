// LittleCMS transforms checked before use. LittleCMS's optimised 8- and 16-bit transforms replace
// the profiles' curves and matrices by tables; for most pairs of profiles they stay within a small
// fraction of a CIEDE2000 unit of the exact result, but for some (linear-light gray into a
// gamma-encoded space, CIE Lab into RGB) a coarse table is several units off near black. Here the
// optimised transform's results on a probe of colours, dense near black, are compared with a
// floating-point transform of the same colours; when they stray, a gray source's transform is
// made again with the finest table LittleCMS builds, and if that strays too (or the source has
// more channels, whose finer tables would take too long to build) without optimisation, so that
// each pixel goes through the curves and matrices themselves.
#pragma once

#include <lcms2.h>

#include "platform/graphics/lcms.hpp"

namespace tavrin::graphics {

// How much further (CIEDE2000) than the nearest output samples the optimised transform may lie from
// the floating-point result, at worst over the probe.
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
// profiles, intent and flags than the samples nearest to that exact result, at worst over the
// probe; negative when it cannot be measured. For the check above and its tests.
[[nodiscard]] double probedTransformError(cmsContext context, cmsHTRANSFORM transform, cmsHPROFILE from,
                                          cmsUInt32Number inFormat, cmsHPROFILE to, cmsUInt32Number outFormat,
                                          cmsUInt32Number intent, cmsUInt32Number flags);

}  // namespace tavrin::graphics
