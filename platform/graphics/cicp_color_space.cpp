// CICP colour information as ICC profiles: primaries and white point from the H.273 tables, the
// transfer as a parametric curve where it is one, else as a table of its decoding function.
#include "platform/graphics/cicp_color_space.hpp"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "platform/graphics/lcms.hpp"

namespace tavrin::graphics {
namespace {

struct Primaries {
  cmsCIExyY white;
  cmsCIExyYTRIPLE rgb;
  const char* name;
};

constexpr cmsCIExyY d65{0.3127, 0.3290, 1.0};

// H.273 colour primaries; nothing for code points without primaries of their own (unspecified,
// reserved, CIE XYZ).
std::optional<Primaries> primariesOf(std::uint8_t code) {
  switch (code) {
    case 1: return Primaries{d65, {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}}, "BT.709"};
    case 4: return Primaries{{0.310, 0.316, 1}, {{0.67, 0.33, 1}, {0.21, 0.71, 1}, {0.14, 0.08, 1}}, "BT.470 M"};
    case 5: return Primaries{d65, {{0.64, 0.33, 1}, {0.29, 0.60, 1}, {0.15, 0.06, 1}}, "BT.470 B/G"};
    case 6:
    case 7: return Primaries{d65, {{0.630, 0.340, 1}, {0.310, 0.595, 1}, {0.155, 0.070, 1}}, "BT.601"};
    case 8: return Primaries{{0.310, 0.316, 1}, {{0.681, 0.319, 1}, {0.243, 0.692, 1}, {0.145, 0.049, 1}}, "film"};
    case 9: return Primaries{d65, {{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}}, "BT.2020"};
    case 11: return Primaries{{0.314, 0.351, 1}, {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}}, "DCI-P3"};
    case 12: return Primaries{d65, {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}}, "Display P3"};
    case 22: return Primaries{d65, {{0.630, 0.340, 1}, {0.295, 0.605, 1}, {0.155, 0.077, 1}}, "EBU 3213"};
    default: return std::nullopt;
  }
}

// The transfer a picture of these primaries has when it names none (or one unknown here).
std::uint8_t standardTransferOf(std::uint8_t primaries) {
  switch (primaries) {
    case 4: case 5: case 6: case 7: case 8: case 9: case 22: return 1;  // BT.709 / BT.2020
    case 11: return 17;                                                 // gamma 2.6
    default: return 13;                                                 // sRGB
  }
}

// Scene or display light relative to reference white for a code value of the tabulated transfers.
double pqToRelative(double code) {
  constexpr double m1 = 2610.0 / 16384.0, m2 = 2523.0 / 4096.0 * 128.0;
  constexpr double c1 = 3424.0 / 4096.0, c2 = 2413.0 / 4096.0 * 32.0, c3 = 2392.0 / 4096.0 * 32.0;
  const double p = std::pow(code, 1.0 / m2);
  const double luminance = 10000.0 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1.0 / m1);
  return luminance / referenceWhiteLuminance;
}

// HLG on a 1000 cd/m² display (system gamma 1.2), applied to each channel alike: exact for
// neutral colours, where reference white (a signal of 0.75) gives 203 cd/m².
double hlgToRelative(double code) {
  constexpr double a = 0.17883277, b = 0.28466892, c = 0.55991073;
  const double scene = code <= 0.5 ? code * code / 3.0 : (std::exp((code - c) / a) + b) / 12.0;
  return 1000.0 * std::pow(scene, 1.2) / referenceWhiteLuminance;
}

double logToLinear(double code, double decades) { return code <= 0 ? 0.0 : std::pow(10.0, decades * (code - 1.0)); }

double smpte428ToLinear(double code) { return std::pow(code, 2.6) * 52.37 / 48.0; }

lcms::ToneCurve tabulated(cmsContext context, double (*decode)(double)) {
  constexpr std::size_t entries = 4096;
  std::vector<cmsUInt16Number> table(entries);
  for (std::size_t i = 0; i < entries; ++i) {
    const double light = std::clamp(decode(static_cast<double>(i) / (entries - 1)), 0.0, 1.0);
    table[i] = static_cast<cmsUInt16Number>(std::lround(light * 65535.0));
  }
  return lcms::ToneCurve(cmsBuildTabulatedToneCurve16(context, entries, table.data()));
}

lcms::ToneCurve parametric(cmsContext context, double gamma, double a, double b, double c, double d) {
  const cmsFloat64Number parameters[5] = {gamma, a, b, c, d};
  return lcms::ToneCurve(cmsBuildParametricToneCurve(context, 4, parameters));
}

// The decoding curve of an H.273 transfer and its name; a null curve for one unknown here.
std::pair<lcms::ToneCurve, const char*> transferCurve(cmsContext context, std::uint8_t code) {
  switch (code) {
    case 1: case 6: case 11: case 12: case 14: case 15:
      return {parametric(context, 1.0 / 0.45, 1.0 / 1.099, 0.099 / 1.099, 1.0 / 4.5, 0.081), "BT.709"};
    case 4: return {lcms::ToneCurve(cmsBuildGamma(context, 2.2)), "gamma 2.2"};
    case 5: return {lcms::ToneCurve(cmsBuildGamma(context, 2.8)), "gamma 2.8"};
    case 7: return {parametric(context, 1.0 / 0.45, 1.0 / 1.1115, 0.1115 / 1.1115, 1.0 / 4.0, 0.0913), "SMPTE 240M"};
    case 8: return {lcms::ToneCurve(cmsBuildGamma(context, 1.0)), "linear"};
    case 9: return {tabulated(context, [](double v) { return logToLinear(v, 2.0); }), "log 100:1"};
    case 10: return {tabulated(context, [](double v) { return logToLinear(v, 2.5); }), "log 316:1"};
    case 13: return {parametric(context, 2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045), "sRGB"};
    case 16: return {tabulated(context, pqToRelative), "PQ"};
    case 17: return {tabulated(context, smpte428ToLinear), "gamma 2.6"};
    case 18: return {tabulated(context, hlgToRelative), "HLG"};
    default: return {nullptr, nullptr};
  }
}

// A named space that is exactly these primaries and transfer, if there is one.
ColorSpacePtr namedSpaceFor(std::uint8_t primaries, std::uint8_t transfer) {
  const auto is709Curve = [](std::uint8_t t) { return t == 1 || t == 6 || t == 14 || t == 15; };
  if (primaries == 1 && transfer == 13) return ColorSpace::named(names::sRGB);
  if (primaries == 1 && transfer == 8) return ColorSpace::named(names::linearSRGB);
  if (primaries == 12 && transfer == 13) return ColorSpace::named(names::displayP3);
  if (primaries == 9 && is709Curve(transfer)) return ColorSpace::named(names::itur2020);
  if (primaries == 11 && transfer == 17) return ColorSpace::named(names::dciP3);
  return nullptr;
}

bool writeDescription(cmsContext context, cmsHPROFILE profile, const std::string& text) {
  cmsMLU* mlu = cmsMLUalloc(context, 1);
  if (mlu == nullptr) return false;
  const bool ok = cmsMLUsetASCII(mlu, "en", "US", text.c_str()) && cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
  cmsMLUfree(mlu);
  return ok;
}

}  // namespace

CicpColorSpace colorSpaceFromCicp(const Cicp& cicp) {
  const std::optional<Primaries> primaries = primariesOf(cicp.primaries);
  const std::uint8_t primariesCode = primaries ? cicp.primaries : 1;
  const Primaries chosen = primaries ? *primaries : *primariesOf(1);
  const lcms::Context context = lcms::makeContext();
  auto [curve, transferName] = transferCurve(context.get(), cicp.transfer);
  // Unspecified is no fault: the primaries' standard curve is what it means.
  const bool known = curve != nullptr || cicp.transfer == 2;
  std::uint8_t transfer = cicp.transfer;
  if (!curve) {
    transfer = standardTransferOf(primariesCode);
    std::tie(curve, transferName) = transferCurve(context.get(), transfer);
  }
  if (ColorSpacePtr named = namedSpaceFor(primariesCode, transfer)) return {std::move(named), known};
  if (!curve) return {nullptr, known};
  cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
  const lcms::Profile profile(cmsCreateRGBProfileTHR(context.get(), &chosen.white, &chosen.rgb, curves));
  if (!profile) return {nullptr, known};
  // The code points the profile stands for (the matrix is zero for RGB data).
  cmsSetProfileVersion(profile.get(), 4.4);
  cmsVideoSignalType signal{primariesCode, transfer, 0, 1};
  const std::string description = std::string(chosen.name) + " " + transferName;
  if (!cmsWriteTag(profile.get(), cmsSigcicpTag, &signal) || !writeDescription(context.get(), profile.get(), description))
    return {nullptr, known};
  return {ColorSpace::fromIccData(lcms::saveProfile(profile.get())), known};
}

std::optional<Cicp> cicpOf(const ColorSpace& space) {
  const lcms::Context context = lcms::makeContext();
  const lcms::Profile profile = lcms::openProfile(context.get(), space);
  if (!profile) return std::nullopt;
  const auto* signal = static_cast<const cmsVideoSignalType*>(cmsReadTag(profile.get(), cmsSigcicpTag));
  if (signal == nullptr) return std::nullopt;
  return Cicp{signal->ColourPrimaries, signal->TransferCharacteristics, signal->MatrixCoefficients,
              signal->VideoFullRangeFlag != 0};
}

}  // namespace tavrin::graphics
