// Owning handles for LittleCMS objects, for use inside the platform layer only (the application
// code never sees LittleCMS). Every object is made in a context of its own caller, so that threads
// share no LittleCMS state; the context also swallows LittleCMS's error messages.
#pragma once

#include <lcms2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/graphics/color_space.hpp"

namespace tavrin::graphics::lcms {

struct ContextDeleter {
  void operator()(cmsContext context) const { cmsDeleteContext(context); }
};
struct ProfileDeleter {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
struct TransformDeleter {
  void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
struct ToneCurveDeleter {
  void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};

using Context = std::unique_ptr<std::remove_pointer_t<cmsContext>, ContextDeleter>;
using Profile = std::unique_ptr<void, ProfileDeleter>;
using Transform = std::unique_ptr<void, TransformDeleter>;
using ToneCurve = std::unique_ptr<cmsToneCurve, ToneCurveDeleter>;

// A fresh context whose error handler drops LittleCMS's messages.
Context makeContext();
// The space's profile opened in `context`; null when LittleCMS refuses it.
Profile openProfile(cmsContext context, const ColorSpace& space);
// The data colour space and device class of the profile's header as numbers: a damaged header may
// hold values outside LittleCMS's enumerations, which must never be stored in one.
std::uint32_t colorSpaceSignature(cmsHPROFILE profile);
std::uint32_t deviceClassSignature(cmsHPROFILE profile);
// The data colour space for a signature LittleCMS knows; nothing for any other number.
std::optional<cmsColorSpaceSignature> knownColorSpace(std::uint32_t signature);
// The LittleCMS pixel format for samples of `bytes` bytes (1 or 2, host byte order) in the data
// colour space of `profile`, with `extra` extra (alpha or skipped) samples after the colour; 0
// when LittleCMS does not know that colour space.
cmsUInt32Number pixelFormat(cmsHPROFILE profile, int bytes, int extra = 0);
// The profile's ICC bytes with a fixed creation date, so that the same profile always gives the
// same bytes; empty when LittleCMS cannot save it.
std::vector<std::uint8_t> saveProfile(cmsHPROFILE profile);

}  // namespace tavrin::graphics::lcms
