// Colour spaces built with LittleCMS: the named spaces from their published parameters, spaces
// from ICC data after checking that LittleCMS can transform from and to them.
#include "platform/graphics/color_space.hpp"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/graphics/lcms.hpp"

namespace tavrin::graphics {

namespace lcms {

// Each colour space operation makes its own context through this. The empty log handler keeps
// LittleCMS from reporting errors on its own, so a failure shows only as a null handle or false
// result returned to the caller.
Context makeContext() {
  Context context(cmsCreateContext(nullptr, nullptr));
  if (context) cmsSetLogErrorHandlerTHR(context.get(), [](cmsContext, cmsUInt32Number, const char*) {});
  return context;
}

// Opens the space's stored ICC bytes in the given context. The profile is null when LittleCMS
// rejects them.
Profile openProfile(cmsContext context, const ColorSpace& space) {
  const auto& icc = space.iccData();
  return Profile(cmsOpenProfileFromMemTHR(context, icc.data(), static_cast<cmsUInt32Number>(icc.size())));
}

std::uint32_t colorSpaceSignature(cmsHPROFILE profile) { return static_cast<std::uint32_t>(cmsGetColorSpace(profile)); }
std::uint32_t deviceClassSignature(cmsHPROFILE profile) { return static_cast<std::uint32_t>(cmsGetDeviceClass(profile)); }

// Lets through only the colour space signatures LittleCMS defines. Any other value read from a
// profile header yields nothing, so callers stop before passing it to cmsChannelsOf or
// _cmsLCMScolorSpace.
std::optional<cmsColorSpaceSignature> knownColorSpace(std::uint32_t signature) {
  switch (signature) {
    case cmsSigXYZData: case cmsSigLabData: case cmsSigLuvData: case cmsSigYCbCrData: case cmsSigYxyData:
    case cmsSigRgbData: case cmsSigGrayData: case cmsSigHsvData: case cmsSigHlsData: case cmsSigCmykData:
    case cmsSigCmyData: case cmsSigLuvKData:
    case cmsSigMCH1Data: case cmsSigMCH2Data: case cmsSigMCH3Data: case cmsSigMCH4Data: case cmsSigMCH5Data:
    case cmsSigMCH6Data: case cmsSigMCH7Data: case cmsSigMCH8Data: case cmsSigMCH9Data: case cmsSigMCHAData:
    case cmsSigMCHBData: case cmsSigMCHCData: case cmsSigMCHDData: case cmsSigMCHEData: case cmsSigMCHFData:
    case cmsSig1colorData: case cmsSig2colorData: case cmsSig3colorData: case cmsSig4colorData:
    case cmsSig5colorData: case cmsSig6colorData: case cmsSig7colorData: case cmsSig8colorData:
    case cmsSig9colorData: case cmsSig10colorData: case cmsSig11colorData: case cmsSig12colorData:
    case cmsSig13colorData: case cmsSig14colorData: case cmsSig15colorData:
      return static_cast<cmsColorSpaceSignature>(signature);
    default: return std::nullopt;
  }
}

// Packs a LittleCMS format word: colour space, channel count, bytes per sample and extra channels.
// For example, an RGB profile with bytes 2 and extra 0 gives PT_RGB, 3 channels and 2 bytes, the
// layout of TYPE_RGB_16. An unknown signature gives 0.
cmsUInt32Number pixelFormat(cmsHPROFILE profile, int bytes, int extra) {
  const std::optional<cmsColorSpaceSignature> signature = knownColorSpace(colorSpaceSignature(profile));
  if (!signature) return 0;
  const auto channels = cmsChannelsOf(*signature);
  const auto space = static_cast<cmsUInt32Number>(_cmsLCMScolorSpace(*signature));
  return COLORSPACE_SH(space) | CHANNELS_SH(channels) | BYTES_SH(static_cast<cmsUInt32Number>(bytes)) |
         EXTRA_SH(static_cast<cmsUInt32Number>(extra));
}

// Saving takes two calls: the first, with no buffer, asks for the size and the second writes. A
// failure or zero size gives an empty vector, which makeFromProfile treats as failure.
std::vector<std::uint8_t> saveProfile(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  if (!cmsSaveProfileToMem(profile, nullptr, &size) || size == 0) return {};
  std::vector<std::uint8_t> bytes(size);
  if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) return {};
  // Trims to the size reported by the writing call.
  bytes.resize(size);
  // A fixed creation date (2024-01-01) instead of the current time, so that the same conversion
  // writes the same bytes whenever it runs.
  constexpr std::uint8_t creationDate[12] = {0x07, 0xE8, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
  // In the ICC header the 12 bytes from offset 24 are the creation date. The size check keeps the
  // copy inside a too-short buffer.
  if (bytes.size() >= 36) std::copy(std::begin(creationDate), std::end(creationDate), bytes.begin() + 24);
  return bytes;
}

}  // namespace lcms

namespace {

// CMY and the 2- to 15-channel MCH signatures count as deviceN. MCH1, the n-colour signatures and
// the other signatures knownColorSpace accepts fall to unknown.
ColorModel modelOf(std::uint32_t signature) {
  switch (signature) {
    case cmsSigGrayData: return ColorModel::monochrome;
    case cmsSigRgbData: return ColorModel::rgb;
    case cmsSigCmykData: return ColorModel::cmyk;
    case cmsSigLabData: return ColorModel::lab;
    case cmsSigXYZData: return ColorModel::xyz;
    case cmsSigCmyData:
    case cmsSigMCH2Data: case cmsSigMCH3Data: case cmsSigMCH4Data: case cmsSigMCH5Data:
    case cmsSigMCH6Data: case cmsSigMCH7Data: case cmsSigMCH8Data: case cmsSigMCH9Data:
    case cmsSigMCHAData: case cmsSigMCHBData: case cmsSigMCHCData: case cmsSigMCHDData:
    case cmsSigMCHEData: case cmsSigMCHFData:
      return ColorModel::deviceN;
    default: return ColorModel::unknown;
  }
}

// Asked with a null buffer, LittleCMS returns the length including the terminator, so a size of 0
// or 1 means no description and gives an empty string.
std::string descriptionOf(cmsHPROFILE profile) {
  const cmsUInt32Number size = cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", nullptr, 0);
  if (size <= 1) return {};
  std::string text(size, '\0');
  cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text.data(), size);
  // Cuts the string at the first NUL, dropping the terminator that the sized buffer also holds.
  text.resize(std::strlen(text.c_str()));
  return text;
}

// Stores the text as an en-US multi-localised string under `tag`. The MLU is freed whether or not
// the write succeeded.
bool writeText(cmsContext context, cmsHPROFILE profile, cmsTagSignature tag, const char* text) {
  cmsMLU* mlu = cmsMLUalloc(context, 1);
  if (mlu == nullptr) return false;
  const bool ok = cmsMLUsetASCII(mlu, "en", "US", text) && cmsWriteTag(profile, tag, mlu);
  cmsMLUfree(mlu);
  return ok;
}

bool setDescription(cmsContext context, cmsHPROFILE profile, const char* text) {
  return writeText(context, profile, cmsSigProfileDescriptionTag, text) &&
         writeText(context, profile, cmsSigCopyrightTag, "No copyright, use freely");
}

// Parametric curve helpers (LittleCMS types 1 and 4).
lcms::ToneCurve gammaCurve(cmsContext context, double gamma) {
  // LittleCMS type 1: Y = X^gamma over the whole range.
  return lcms::ToneCurve(cmsBuildGamma(context, gamma));
}
lcms::ToneCurve sRGBCurve(cmsContext context) {
  // Type 4: Y = (aX + b)^2.4 from X = 0.04045 up, Y = X/12.92 below it. At X = 0.04045 the linear
  // part gives about 0.00313.
  const cmsFloat64Number parameters[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  return lcms::ToneCurve(cmsBuildParametricToneCurve(context, 4, parameters));
}
lcms::ToneCurve rommCurve(cmsContext context) {
  // Y = X^1.8 above 16/512, X/16 below.
  const cmsFloat64Number parameters[5] = {1.8, 1.0, 0.0, 1.0 / 16.0, 1.0 / 32.0};
  return lcms::ToneCurve(cmsBuildParametricToneCurve(context, 4, parameters));
}
// Inverse of the BT.709 encoding: values below 0.081 are divided by 4.5, and above it Y = ((X +
// 0.099)/1.099)^(1/0.45).
lcms::ToneCurve bt709Curve(cmsContext context) {
  const cmsFloat64Number parameters[5] = {1.0 / 0.45, 1.0 / 1.099, 0.099 / 1.099, 1.0 / 4.5, 0.081};
  return lcms::ToneCurve(cmsBuildParametricToneCurve(context, 4, parameters));
}

struct Primaries {
  cmsCIExyY white;
  cmsCIExyYTRIPLE rgb;
};

constexpr cmsCIExyY d65{0.3127, 0.3290, 1.0};
constexpr cmsCIExyY d50{0.3457, 0.3585, 1.0};
constexpr cmsCIExyYTRIPLE srgbPrimaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
constexpr cmsCIExyYTRIPLE p3Primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};

// The one curve serves all three channels. The profile only borrows it, and the caller's ToneCurve
// must outlive this call; a temporary does, since it lasts to the end of the full expression. A
// null curve, from a failed build, gives a null profile.
lcms::Profile rgbProfile(cmsContext context, const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries,
                         cmsToneCurve* curve) {
  if (curve == nullptr) return nullptr;
  cmsToneCurve* curves[3] = {curve, curve, curve};
  return lcms::Profile(cmsCreateRGBProfileTHR(context, &white, &primaries, curves));
}

// The naive CMYK model of the built-in CMYK space: RGB = (1 − C)(1 − K) etc. in sRGB, with full
// grey-component replacement on the way back.
struct CmykCargo {
  cmsHTRANSFORM toLab;
  cmsHTRANSFORM fromLab;
};

// Sampler for the 4-in, 3-out grid. Each node's CMYK becomes the RGB (1 − C)(1 − K) etc. and is
// taken to Lab through sRGB, then stored as 16-bit encoded Lab. For example, K at 65535 gives RGB
// 0, 0, 0 whatever C, M and Y are. Returning 1 lets sampling go on.
int sampleCmykToLab(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  const auto* transforms = static_cast<const CmykCargo*>(cargo);
  const double k = in[3] / 65535.0;
  const double rgb[3] = {(1.0 - in[0] / 65535.0) * (1.0 - k), (1.0 - in[1] / 65535.0) * (1.0 - k),
                         (1.0 - in[2] / 65535.0) * (1.0 - k)};
  cmsCIELab lab;
  cmsDoTransform(transforms->toLab, rgb, &lab, 1);
  cmsFloat2LabEncoded(out, &lab);
  return 1;
}

// Back from Lab: the clamped sRGB's largest channel sets K = 1 − max, and each ink is the rest
// scaled by 1/(1 − K). For example, RGB (0.2, 0.5, 0.8) gives K 0.2, C 0.75, M 0.375, Y 0, which
// the forward model maps back to 0.2, 0.5, 0.8. At pure black K is 1, and the inks are set to 0
// rather than divided by zero.
int sampleLabToCmyk(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  const auto* transforms = static_cast<const CmykCargo*>(cargo);
  cmsCIELab lab;
  cmsLabEncoded2Float(&lab, in);
  double rgb[3];
  cmsDoTransform(transforms->fromLab, &lab, rgb, 1);
  for (double& value : rgb) value = std::clamp(value, 0.0, 1.0);
  const double k = 1.0 - std::max({rgb[0], rgb[1], rgb[2]});
  const auto ink = [k](double channel) { return k >= 1.0 ? 0.0 : (1.0 - channel - k) / (1.0 - k); };
  const double cmyk[4] = {ink(rgb[0]), ink(rgb[1]), ink(rgb[2]), k};
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<cmsUInt16Number>(std::lround(std::clamp(cmyk[i], 0.0, 1.0) * 65535.0));
  return 1;
}

// Builds an output-class CMYK profile whose AToB0 and BToA0 grids are sampled from the naive model
// above. Null comes back if any step fails.
lcms::Profile cmykProfile(cmsContext context) {
  auto curve = sRGBCurve(context);
  auto srgb = rgbProfile(context, d65, srgbPrimaries, curve.get());
  lcms::Profile lab(cmsCreateLab4ProfileTHR(context, nullptr));
  if (!srgb || !lab) return nullptr;
  lcms::Transform toLab(cmsCreateTransformTHR(context, srgb.get(), TYPE_RGB_DBL, lab.get(), TYPE_Lab_DBL,
                                              INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE));
  lcms::Transform fromLab(cmsCreateTransformTHR(context, lab.get(), TYPE_Lab_DBL, srgb.get(), TYPE_RGB_DBL,
                                                INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE));
  if (!toLab || !fromLab) return nullptr;
  // The cargo borrows both transforms. They must stay alive until the two sampling calls below
  // finish, and they do, being locals freed at return.
  CmykCargo cargo{toLab.get(), fromLab.get()};

  lcms::Profile profile(cmsCreateProfilePlaceholder(context));
  if (!profile) return nullptr;
  // Version 4.3 header for CMYK data with a Lab connection space, as LUT-based AToB/BToA tags use.
  cmsSetProfileVersion(profile.get(), 4.3);
  cmsSetDeviceClass(profile.get(), cmsSigOutputClass);
  cmsSetColorSpace(profile.get(), cmsSigCmykData);
  cmsSetPCS(profile.get(), cmsSigLabData);
  cmsSetHeaderRenderingIntent(profile.get(), INTENT_RELATIVE_COLORIMETRIC);

  auto pipelineDeleter = [](cmsPipeline* pipeline) { cmsPipelineFree(pipeline); };
  std::unique_ptr<cmsPipeline, decltype(pipelineDeleter)> aToB(cmsPipelineAlloc(context, 4, 3), pipelineDeleter);
  std::unique_ptr<cmsPipeline, decltype(pipelineDeleter)> bToA(cmsPipelineAlloc(context, 3, 4), pipelineDeleter);
  if (!aToB || !bToA) return nullptr;
  // The LUT tags need curves around the grid (A curves, grid, B curves); identity curves do.
  const auto appendStage = [](cmsPipeline* pipeline, cmsStage* stage) {
    return stage != nullptr && cmsPipelineInsertStage(pipeline, cmsAT_END, stage);
  };
  // 9 points per input channel: 9^4 = 6561 nodes.
  cmsStage* forward = cmsStageAllocCLut16bit(context, 9, 4, 3, nullptr);
  if (forward == nullptr || !cmsStageSampleCLut16bit(forward, sampleCmykToLab, &cargo, 0)) {
    // The stage is not yet in a pipeline, so it is freed here.
    if (forward != nullptr) cmsStageFree(forward);
    return nullptr;
  }
  // appendStage fails on a null stage, so a failed curve allocation stops the build too. Curves
  // given as nullptr are identity curves.
  if (!appendStage(aToB.get(), cmsStageAllocToneCurves(context, 4, nullptr)) || !appendStage(aToB.get(), forward) ||
      !appendStage(aToB.get(), cmsStageAllocToneCurves(context, 3, nullptr)))
    return nullptr;
  // 17 points per Lab channel: 17^3 = 4913 nodes, finer because the inverse bends more.
  cmsStage* backward = cmsStageAllocCLut16bit(context, 17, 3, 4, nullptr);
  if (backward == nullptr || !cmsStageSampleCLut16bit(backward, sampleLabToCmyk, &cargo, 0)) {
    if (backward != nullptr) cmsStageFree(backward);
    return nullptr;
  }
  if (!appendStage(bToA.get(), cmsStageAllocToneCurves(context, 3, nullptr)) || !appendStage(bToA.get(), backward) ||
      !appendStage(bToA.get(), cmsStageAllocToneCurves(context, 4, nullptr)))
    return nullptr;
  // Media white is D50, the connection space white, as relative colorimetric needs.
  const cmsCIEXYZ* white = cmsD50_XYZ();
  if (!cmsWriteTag(profile.get(), cmsSigAToB0Tag, aToB.get()) ||
      !cmsWriteTag(profile.get(), cmsSigBToA0Tag, bToA.get()) ||
      !cmsWriteTag(profile.get(), cmsSigMediaWhitePointTag, white))
    return nullptr;
  return profile;
}

// A row of the table of spaces ColorSpace::named builds. The description is written into the built
// profile.
struct NamedSpace {
  std::string_view name;
  const char* description;
};

constexpr std::array namedSpaces{
    NamedSpace{names::sRGB, "sRGB IEC61966-2.1"},
    NamedSpace{names::displayP3, "Display P3"},
    NamedSpace{names::adobeRGB1998, "Adobe RGB (1998)"},
    NamedSpace{names::rommRGB, "ROMM RGB"},
    NamedSpace{names::itur2020, "ITU-R BT.2020"},
    NamedSpace{names::dciP3, "DCI-P3"},
    NamedSpace{names::linearSRGB, "Linear sRGB"},
    NamedSpace{names::genericGrayGamma2_2, "Generic Gray Gamma 2.2 Profile"},
    NamedSpace{names::genericCMYK, "Generic CMYK"},
    NamedSpace{names::genericLab, "Generic Lab"},
};

// Builds the profile for one listed name, and null for any other. Adobe RGB's gamma is 563/256 =
// 2.19921875. Gray and ROMM use D50 white, DCI-P3 its own white with gamma 2.6, and the rest D65.
lcms::Profile buildNamed(cmsContext context, std::string_view name) {
  if (name == names::sRGB) return rgbProfile(context, d65, srgbPrimaries, sRGBCurve(context).get());
  if (name == names::displayP3) return rgbProfile(context, d65, p3Primaries, sRGBCurve(context).get());
  if (name == names::adobeRGB1998) {
    constexpr cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    return rgbProfile(context, d65, primaries, gammaCurve(context, 563.0 / 256.0).get());
  }
  if (name == names::rommRGB) {
    constexpr cmsCIExyYTRIPLE primaries{{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}};
    return rgbProfile(context, d50, primaries, rommCurve(context).get());
  }
  if (name == names::itur2020) {
    constexpr cmsCIExyYTRIPLE primaries{{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}};
    return rgbProfile(context, d65, primaries, bt709Curve(context).get());
  }
  if (name == names::dciP3) {
    constexpr cmsCIExyY white{0.314, 0.351, 1.0};
    return rgbProfile(context, white, p3Primaries, gammaCurve(context, 2.6).get());
  }
  if (name == names::linearSRGB) return rgbProfile(context, d65, srgbPrimaries, gammaCurve(context, 1.0).get());
  if (name == names::genericGrayGamma2_2) {
    auto curve = gammaCurve(context, 2.2);
    return lcms::Profile(curve ? cmsCreateGrayProfileTHR(context, &d50, curve.get()) : nullptr);
  }
  if (name == names::genericCMYK) return cmykProfile(context);
  if (name == names::genericLab) {
    lcms::Profile profile(cmsCreateLab4ProfileTHR(context, nullptr));
    if (!profile) return nullptr;
    // LittleCMS makes its Lab identity an abstract profile with one direction only; a colour
    // space of Lab data needs both directions.
    cmsSetDeviceClass(profile.get(), cmsSigColorSpaceClass);
    // A 3-to-3 pipeline of identity curves, stored as the Lab-to-Lab direction the created profile
    // lacks.
    cmsPipeline* identity = cmsPipelineAlloc(context, 3, 3);
    if (identity == nullptr) return nullptr;
    const bool ok =
        cmsPipelineInsertStage(identity, cmsAT_END, cmsStageAllocToneCurves(context, 3, nullptr)) &&
        cmsWriteTag(profile.get(), cmsSigBToA0Tag, identity);
    cmsPipelineFree(identity);
    return ok ? std::move(profile) : nullptr;
  }
  return nullptr;
}

ColorSpacePtr makeFromProfile(cmsContext context, cmsHPROFILE profile, std::string name, const char* description) {
  if (description != nullptr && !setDescription(context, profile, description)) return nullptr;
  auto icc = lcms::saveProfile(profile);
  if (icc.empty()) return nullptr;
  const std::optional<cmsColorSpaceSignature> signature = lcms::knownColorSpace(lcms::colorSpaceSignature(profile));
  if (!signature) return nullptr;
  return std::make_shared<const ColorSpace>(ColorSpace::Private{}, std::move(name), std::move(icc),
                                            modelOf(*signature),
                                            static_cast<int>(cmsChannelsOf(*signature)), descriptionOf(profile));
}

// True when LittleCMS can transform from the profile to Lab and, where the space may be converted
// into, back. An RGB or gray space may be chosen as a conversion's target, so it needs both
// directions; any other space is only ever a source, which needs the profile's direction towards
// colour alone (a CMYK input profile often has nothing else). The pipelines are built and checked
// but not optimised into lookup tables, which a yes-or-no answer does not need.
bool isUsable(cmsContext context, cmsHPROFILE profile) {
  if (!lcms::knownColorSpace(lcms::colorSpaceSignature(profile))) return false;
  const std::uint32_t profileClass = lcms::deviceClassSignature(profile);
  // These classes do not map one device space to and from the connection space, which the
  // transforms below need.
  if (profileClass == cmsSigLinkClass || profileClass == cmsSigAbstractClass ||
      profileClass == cmsSigNamedColorClass)
    return false;
  lcms::Profile lab(cmsCreateLab4ProfileTHR(context, nullptr));
  if (!lab) return false;
  // Two bytes per sample, matching the TYPE_Lab_16 side.
  const cmsUInt32Number format = lcms::pixelFormat(profile, 2);
  constexpr cmsUInt32Number flags = cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE;
  lcms::Transform forward(cmsCreateTransformTHR(context, profile, format, lab.get(), TYPE_Lab_16,
                                                INTENT_RELATIVE_COLORIMETRIC, flags));
  if (!forward) return false;
  const ColorModel model = modelOf(lcms::colorSpaceSignature(profile));
  // CMYK, Lab, deviceN and other sources are accepted on the forward direction alone.
  if (model != ColorModel::rgb && model != ColorModel::monochrome) return true;
  lcms::Transform backward(cmsCreateTransformTHR(context, lab.get(), TYPE_Lab_16, profile, format,
                                                 INTENT_RELATIVE_COLORIMETRIC, flags));
  return backward != nullptr;
}

}  // namespace

ColorSpace::ColorSpace(Private, std::string name, std::vector<std::uint8_t> icc, ColorModel model,
                       int componentCount, std::string description)
    : name_(std::move(name)),
      icc_(std::move(icc)),
      model_(model),
      componentCount_(componentCount),
      description_(std::move(description)) {}

// Names not in the table give null without taking the lock. The cache's string_view keys point
// into the table's names, which live as long as the program.
ColorSpacePtr ColorSpace::named(std::string_view name) {
  const auto row = std::find_if(namedSpaces.begin(), namedSpaces.end(),
                                [name](const NamedSpace& space) { return space.name == name; });
  if (row == namedSpaces.end()) return nullptr;
  // Built once per name; the spaces are immutable, so sharing them is safe.
  static std::mutex mutex;
  static std::map<std::string_view, ColorSpacePtr> built;
  // The lock is held while building, so concurrent first calls for one name build it once.
  std::lock_guard lock(mutex);
  // operator[] makes an empty slot. A failed build leaves it null, so a later call tries again.
  auto& slot = built[row->name];
  if (!slot) {
    auto context = lcms::makeContext();
    if (!context) return nullptr;
    auto profile = buildNamed(context.get(), row->name);
    if (!profile) return nullptr;
    slot = makeFromProfile(context.get(), profile.get(), std::string(row->name), row->description);
  }
  return slot;
}

ColorSpacePtr ColorSpace::fromIccData(std::span<const std::uint8_t> icc) {
  // 132 bytes is the 128-byte ICC header plus the 4-byte tag count, the least a profile can be.
  if (icc.size() < 132) return nullptr;
  auto context = lcms::makeContext();
  if (!context) return nullptr;
  lcms::Profile profile(
      cmsOpenProfileFromMemTHR(context.get(), icc.data(), static_cast<cmsUInt32Number>(icc.size())));
  if (!profile || !isUsable(context.get(), profile.get())) return nullptr;
  // This cannot be empty: isUsable returned false for unknown signatures.
  const cmsColorSpaceSignature signature = *lcms::knownColorSpace(lcms::colorSpaceSignature(profile.get()));
  // The caller's bytes are kept as given, not re-saved, and the space has no name.
  return std::make_shared<const ColorSpace>(Private{}, std::string(),
                                            std::vector<std::uint8_t>(icc.begin(), icc.end()),
                                            modelOf(signature),
                                            static_cast<int>(cmsChannelsOf(signature)),
                                            descriptionOf(profile.get()));
}

ColorSpacePtr ColorSpace::rgbFromChromaticities(double whiteX, double whiteY, double redX, double redY,
                                                double greenX, double greenY, double blueX, double blueY,
                                                double gamma) {
  const double values[] = {whiteX, whiteY, redX, redY, greenX, greenY, blueX, blueY};
  // The negated test also rejects NaN. Each coordinate must lie strictly between 0 and 1, and the
  // gamma between 0.05 and 20.
  for (double value : values)
    if (!(value > 0.0 && value < 1.0)) return nullptr;
  if (!(gamma > 0.05 && gamma < 20.0)) return nullptr;
  auto context = lcms::makeContext();
  if (!context) return nullptr;
  const cmsCIExyY white{whiteX, whiteY, 1.0};
  const cmsCIExyYTRIPLE primaries{{redX, redY, 1.0}, {greenX, greenY, 1.0}, {blueX, blueY, 1.0}};
  auto profile = rgbProfile(context.get(), white, primaries, gammaCurve(context.get(), gamma).get());
  if (!profile || !isUsable(context.get(), profile.get())) return nullptr;
  // Unlike fromIccData, the profile is re-saved with a description.
  return makeFromProfile(context.get(), profile.get(), {}, "RGB from chromaticities");
}

ColorSpacePtr ColorSpace::grayWithGamma(double gamma) {
  // The same gamma range as rgbFromChromaticities. The profile uses a D50 white and has no name.
  if (!(gamma > 0.05 && gamma < 20.0)) return nullptr;
  auto context = lcms::makeContext();
  if (!context) return nullptr;
  auto curve = gammaCurve(context.get(), gamma);
  if (!curve) return nullptr;
  lcms::Profile profile(cmsCreateGrayProfileTHR(context.get(), &d50, curve.get()));
  if (!profile) return nullptr;
  return makeFromProfile(context.get(), profile.get(), {}, "Gray with gamma");
}

}  // namespace tavrin::graphics
