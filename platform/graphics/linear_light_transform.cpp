// The floating-point transforms of Lab and CMYK sources: how they are built from the profiles
// (matrix, curves, black points, the CMYK grid) and the per-pixel loops.
#include "platform/graphics/linear_light_transform.hpp"

#include <lcms2_plugin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/graphics/lcms.hpp"

namespace tavrin::graphics {

namespace {

// The output curves' table: octaves of linear light from 2^-32 up to 1, each in 2^8 steps.
constexpr int stepBits = 8;
constexpr int octaves = 32;
constexpr std::size_t curveNodes = (std::size_t{octaves} << stepBits) + 2;
constexpr float smallestLinear = 0x1p-32f;
constexpr int dropBits = 23 - stepBits;  // mantissa bits below one step

// The CMYK grid has at least this many intervals a side, and at most this many nodes.
constexpr std::size_t leastNodes = 16;
constexpr std::size_t mostNodes = 25;

bool plainInterleaved(cmsUInt32Number format) {
  return T_FLOAT(format) == 0 && T_PLANAR(format) == 0 && T_FLAVOR(format) == 0 && T_DOSWAP(format) == 0 &&
         T_PREMUL(format) == 0 && (T_BYTES(format) == 1 || T_BYTES(format) == 2);
}

// The profile's three matrix columns (its colorants, D50) inverted: XYZ to linear RGB.
bool inverseColorants(cmsHPROFILE profile, std::array<float, 9>& inverse) {
  const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
  double m[9];
  for (int column = 0; column < 3; ++column) {
    const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tags[column]));
    if (xyz == nullptr) return false;
    m[column] = xyz->X;
    m[3 + column] = xyz->Y;
    m[6 + column] = xyz->Z;
  }
  const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                     m[2] * (m[3] * m[7] - m[4] * m[6]);
  if (!(std::fabs(det) > 1e-9)) return false;
  const double exact[9] = {(m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det,
                           (m[1] * m[5] - m[2] * m[4]) / det, (m[5] * m[6] - m[3] * m[8]) / det,
                           (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
                           (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det,
                           (m[0] * m[4] - m[1] * m[3]) / det};
  std::transform(std::begin(exact), std::end(exact), inverse.begin(), [](double v) { return static_cast<float>(v); });
  return true;
}

// The inverse of CIE Lab's cube root with its linear toe.
[[gnu::always_inline]] inline float labInverse(float t) {
  constexpr float limit = 6.0f / 29.0f;
  return t > limit ? t * t * t : 108.0f / 841.0f * (t - 4.0f / 29.0f);
}

// True when the Lab profile passes Lab through unchanged (to within far less than a quantum).
bool isPlainLab(cmsContext context, cmsHPROFILE from) {
  const lcms::Profile lab(cmsCreateLab4ProfileTHR(context, nullptr));
  if (!lab) return false;
  const lcms::Transform identity(cmsCreateTransformTHR(context, from, TYPE_Lab_DBL, lab.get(), TYPE_Lab_DBL,
                                                       INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE));
  if (!identity) return false;
  std::vector<cmsCIELab> in, out;
  for (double l : {0.0, 0.5, 3.0, 20.0, 50.0, 90.0, 100.0})
    for (double a : {-128.0, -40.0, 0.0, 60.0, 127.0})
      for (double b : {-128.0, -10.0, 0.0, 35.0, 127.0}) in.push_back({l, a, b});
  out.resize(in.size());
  cmsDoTransform(identity.get(), in.data(), out.data(), static_cast<cmsUInt32Number>(in.size()));
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (std::fabs(in[i].L - out[i].L) > 1e-3 || std::fabs(in[i].a - out[i].a) > 1e-3 ||
        std::fabs(in[i].b - out[i].b) > 1e-3)
      return false;
  }
  return true;
}

// Black-point compensation as LittleCMS applies it between two profiles: in XYZ, a scale and an
// offset per component that take the source's black point to the target's and keep the D50 white.
// A black point LittleCMS cannot find counts as zero, as it does in its own transforms. False when
// the compensation is undefined.
bool blackPointCompensation(cmsHPROFILE from, cmsHPROFILE to, cmsUInt32Number flags, std::array<float, 3>& scale,
                            std::array<float, 3>& offset) {
  scale = {1, 1, 1};
  offset = {0, 0, 0};
  if ((flags & cmsFLAGS_BLACKPOINTCOMPENSATION) == 0) return true;
  cmsCIEXYZ in{}, out{};
  if (!cmsDetectBlackPoint(&in, from, INTENT_RELATIVE_COLORIMETRIC, 0)) in = {0, 0, 0};
  if (!cmsDetectDestinationBlackPoint(&out, to, INTENT_RELATIVE_COLORIMETRIC, 0)) out = {0, 0, 0};
  if (in.X == out.X && in.Y == out.Y && in.Z == out.Z) return true;
  const cmsCIEXYZ* white = cmsD50_XYZ();
  const double blackIn[3] = {in.X, in.Y, in.Z}, blackOut[3] = {out.X, out.Y, out.Z};
  const double whites[3] = {white->X, white->Y, white->Z};
  for (std::size_t c = 0; c < 3; ++c) {
    const double span = blackIn[c] - whites[c];
    if (span == 0) return false;
    scale[c] = static_cast<float>((blackOut[c] - whites[c]) / span);
    offset[c] = static_cast<float>(-whites[c] * (blackOut[c] - blackIn[c]) / span);
  }
  return true;
}

// Where the source profile's own table lies: the curves in front of it and its points a side. A
// grid whose nodes fall on those curves' images of the table's nodes (and between them at even
// steps) holds the profile's interpolation exactly: every one of its tetrahedra lies within one of
// the table's.
struct SourceTable {
  std::array<const cmsToneCurve*, 4> curves{};  // null: no curves, or the profile is not of that form
  std::size_t points = 0;
};

SourceTable sourceTableOf(cmsHPROFILE from) {
  SourceTable table;
  // LittleCMS's relative colorimetric input: the A2B1 table where there is one, else A2B0.
  const cmsTagSignature tag = cmsIsTag(from, cmsSigAToB1Tag) ? cmsSigAToB1Tag : cmsSigAToB0Tag;
  auto* pipeline = static_cast<cmsPipeline*>(cmsReadTag(from, tag));
  if (pipeline == nullptr) return table;
  cmsStage* first = cmsPipelineGetPtrToFirstStage(pipeline);
  cmsStage* second = first != nullptr ? cmsStageNext(first) : nullptr;
  if (second == nullptr || cmsStageType(first) != cmsSigCurveSetElemType || cmsStageType(second) != cmsSigCLutElemType ||
      cmsStageInputChannels(first) != 4 || cmsStageInputChannels(second) != 4)
    return table;
  const auto* curves = static_cast<const _cmsStageToneCurvesData*>(cmsStageData(first));
  const auto* grid = static_cast<const _cmsStageCLutData*>(cmsStageData(second));
  if (curves == nullptr || curves->nCurves != 4 || grid == nullptr || grid->Params == nullptr) return table;
  const cmsUInt32Number points = grid->Params->nSamples[0];
  for (std::size_t c = 0; c < 4; ++c) {
    if (grid->Params->nSamples[c] != points) return table;
    // The node positions are found by inverting the curve, which must rise throughout.
    if (!cmsIsToneCurveMonotonic(curves->TheCurves[c]) || cmsIsToneCurveDescending(curves->TheCurves[c])) return table;
    table.curves[c] = curves->TheCurves[c];
  }
  table.points = points;
  return table;
}

// The grid's nodes a side for a source table of `points` a side (none known: 0): its intervals a
// multiple of the table's.
std::size_t gridNodes(std::size_t points) {
  if (points < 2) return leastNodes + 1;
  std::size_t intervals = points - 1;
  while (intervals < leastNodes) intervals += points - 1;
  return intervals + 1 <= mostNodes ? intervals + 1 : leastNodes + 1;
}

// The ink (0..1) at which a rising curve reaches `target`, by bisection.
double inkReaching(const cmsToneCurve* curve, double target) {
  double low = 0, high = 1;
  if (cmsEvalToneCurveFloat(curve, 0) >= target) return 0;
  if (cmsEvalToneCurveFloat(curve, 1) <= target) return 1;
  for (int step = 0; step < 48; ++step) {
    const double middle = (low + high) / 2;
    (cmsEvalToneCurveFloat(curve, static_cast<cmsFloat32Number>(middle)) < target ? low : high) = middle;
  }
  return (low + high) / 2;
}

// A linear-light value (clipped to 0..1) through an output curve's table (see curve_), not rounded.
[[gnu::always_inline]] inline float encodedBy(const float* curve, float atZero, float linear) {
  // Written so that NaN becomes 0.
  const float x = linear > 0.0f ? (linear < 1.0f ? linear : 1.0f) : 0.0f;
  if (x < smallestLinear) return atZero + (curve[0] - atZero) * (x / smallestLinear);
  const std::uint32_t offset = std::bit_cast<std::uint32_t>(x) - std::bit_cast<std::uint32_t>(smallestLinear);
  const std::size_t node = offset >> dropBits;
  const float within = static_cast<float>(offset & ((1u << dropBits) - 1)) * (1.0f / (1u << dropBits));
  return curve[node] + within * (curve[node + 1] - curve[node]);
}

// A Lab sample as LittleCMS encodes it: L* 0..100, a* and b* −128..127.
float labUnits(std::uint32_t sample, std::size_t channel, float maximum) {
  const float unit = static_cast<float>(sample) / maximum;
  return channel == 0 ? unit * 100.0f : unit * 255.0f - 128.0f;
}

std::uint32_t readSample(const std::uint8_t* at, std::size_t bytes, bool bigEndian) {
  if (bytes == 1) return *at;
  return bigEndian ? (std::uint32_t{at[0]} << 8 | at[1]) : (std::uint32_t{at[1]} << 8 | at[0]);
}

}  // namespace

std::unique_ptr<LinearLightTransform> LinearLightTransform::make(cmsContext context, cmsHPROFILE from,
                                                                 cmsUInt32Number inFormat, cmsHPROFILE to,
                                                                 cmsUInt32Number outFormat, cmsUInt32Number intent,
                                                                 cmsUInt32Number flags) {
  if (intent != INTENT_RELATIVE_COLORIMETRIC || (flags & cmsFLAGS_COPY_ALPHA) != 0 || !plainInterleaved(inFormat) || !plainInterleaved(outFormat)) return nullptr;
  const auto inSpace = T_COLORSPACE(inFormat);
  if (!((inSpace == PT_Lab && T_CHANNELS(inFormat) == 3 && cmsGetColorSpace(from) == cmsSigLabData) ||
        (inSpace == PT_CMYK && T_CHANNELS(inFormat) == 4 && cmsGetColorSpace(from) == cmsSigCmykData)))
    return nullptr;
  const bool rgb = T_COLORSPACE(outFormat) == PT_RGB && T_CHANNELS(outFormat) == 3 && cmsGetColorSpace(to) == cmsSigRgbData;
  // A gray target's curve takes the luminance Y of an XYZ connection space.
  const bool gray = T_COLORSPACE(outFormat) == PT_GRAY && T_CHANNELS(outFormat) == 1 &&
                    cmsGetColorSpace(to) == cmsSigGrayData && cmsGetPCS(to) == cmsSigXYZData;
  if (!(rgb || gray) || T_SWAPFIRST(outFormat) != 0 || T_ENDIAN16(outFormat) != 0 || !cmsIsMatrixShaper(to))
    return nullptr;

  std::unique_ptr<LinearLightTransform> transform(new LinearLightTransform);
  LinearLightTransform& t = *transform;
  t.lab_ = inSpace == PT_Lab;
  t.inBytes_ = T_BYTES(inFormat);
  t.inSamples_ = T_CHANNELS(inFormat) + T_EXTRA(inFormat);
  t.inColourStart_ = T_SWAPFIRST(inFormat) != 0 ? T_EXTRA(inFormat) : 0;
  t.inBigEndian_ = T_ENDIAN16(inFormat) != 0;
  t.outBytes_ = T_BYTES(outFormat);
  t.outChannels_ = T_CHANNELS(outFormat);
  t.outSamples_ = T_CHANNELS(outFormat) + T_EXTRA(outFormat);
  if (t.lab_) {
    t.chooseRows<true>();
  } else {
    t.chooseRows<false>();
  }
  if (gray) {
    t.fromXYZ_ = {0, 1, 0, 0, 0, 0, 0, 0, 0};
  } else if (!inverseColorants(to, t.fromXYZ_)) {
    return nullptr;
  }

  // The output curves, the inverses of the target's, as LittleCMS's own pipeline inverts them.
  const cmsTagSignature curveTags[3] = {gray ? cmsSigGrayTRCTag : cmsSigRedTRCTag, cmsSigGreenTRCTag,
                                        cmsSigBlueTRCTag};
  const float maximum = t.outBytes_ == 1 ? 255.0f : 65535.0f;
  for (std::size_t c = 0; c < t.outChannels_; ++c) {
    const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(to, curveTags[c]));
    if (curve == nullptr) return nullptr;
    const lcms::ToneCurve inverse(cmsReverseToneCurve(curve));
    if (!inverse) return nullptr;
    const auto encode = [&](float linear) {
      return std::clamp(cmsEvalToneCurveFloat(inverse.get(), linear), 0.0f, 1.0f) * maximum;
    };
    t.curveAtZero_[c] = encode(0.0f);
    t.curve_[c].resize(curveNodes);
    const auto firstBits = std::bit_cast<std::uint32_t>(smallestLinear);
    for (std::size_t node = 0; node < curveNodes; ++node)
      t.curve_[c][node] = encode(std::bit_cast<float>(firstBits + static_cast<std::uint32_t>(node << dropBits)));
  }

  if (!blackPointCompensation(from, to, flags, t.blackScale_, t.blackOffset_)) return nullptr;
  if (t.lab_) {
    if (!isPlainLab(context, from)) return nullptr;
    if (t.inBytes_ == 1) {
      // X depends on L* and a* alone, Z on L* and b*, Y on L*: tables of every 8-bit pair.
      t.xOfLa_.resize(256 * 256);
      t.yOfL_.resize(256);
      t.zOfLb_.resize(256 * 256);
      for (std::uint32_t l = 0; l < 256; ++l) {
        for (std::uint32_t v = 0; v < 256; ++v) {
          float xyz[3];
          const float withA[3] = {labUnits(l, 0, 255.0f), labUnits(v, 1, 255.0f), 0.0f};
          t.labToXYZ(withA, xyz);
          t.xOfLa_[l << 8 | v] = xyz[0];
          t.yOfL_[l] = xyz[1];
          const float withB[3] = {labUnits(l, 0, 255.0f), 0.0f, labUnits(v, 2, 255.0f)};
          t.labToXYZ(withB, xyz);
          t.zOfLb_[l << 8 | v] = xyz[2];
        }
      }
    }
    return transform;
  }

  // CMYK: LittleCMS's floating-point transform into CIE Lab at every node of the grid. The
  // profile's own table is interpolated in Lab, so the grid is too; nothing is clipped.
  const lcms::Profile lab(cmsCreateLab4ProfileTHR(context, nullptr));
  if (!lab) return nullptr;
  const lcms::Transform toLab(cmsCreateTransformTHR(context, from, TYPE_CMYK_DBL, lab.get(), TYPE_Lab_DBL, intent,
                                                    cmsFLAGS_NOCACHE));
  if (!toLab) return nullptr;
  const SourceTable table = sourceTableOf(from);
  const bool shaped = table.points != 0;
  const std::size_t n = shaped ? gridNodes(table.points) : gridNodes(0);
  t.nodes_ = n;
  t.stride_ = {3, 3 * n, 3 * n * n, 3 * n * n * n};
  // Each channel's sample to its position in the grid, and the inks of the grid's nodes.
  const std::size_t levels = t.inBytes_ == 1 ? 256 : 65536;
  std::array<std::vector<double>, 4> nodeInks;
  for (std::size_t c = 0; c < 4; ++c) {
    t.position_[c].resize(levels);
    for (std::size_t v = 0; v < levels; ++v) {
      const auto ink = static_cast<cmsFloat32Number>(static_cast<double>(v) / static_cast<double>(levels - 1));
      const double along = shaped ? cmsEvalToneCurveFloat(table.curves[c], ink) : ink;
      t.position_[c][v] = static_cast<float>(std::clamp(along, 0.0, 1.0) * static_cast<double>(n - 1));
    }
    for (std::size_t k = 0; k < n; ++k) {
      const double along = static_cast<double>(k) / static_cast<double>(n - 1);
      nodeInks[c].push_back(100.0 * (shaped ? inkReaching(table.curves[c], along) : along));
    }
  }
  const std::size_t count = n * n * n * n;
  std::vector<double> inks(count * 4);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t rest = i;
    for (std::size_t c = 0; c < 4; ++c) {
      inks[i * 4 + c] = nodeInks[c][rest % n];
      rest /= n;
    }
  }
  std::vector<cmsCIELab> labValues(count);
  cmsDoTransform(toLab.get(), inks.data(), labValues.data(), static_cast<cmsUInt32Number>(count));
  t.grid_.resize(count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    t.grid_[i * 3] = static_cast<float>(labValues[i].L);
    t.grid_[i * 3 + 1] = static_cast<float>(labValues[i].a);
    t.grid_[i * 3 + 2] = static_cast<float>(labValues[i].b);
  }
  return transform;
}

[[gnu::always_inline]] inline void LinearLightTransform::labToXYZ(const float* lab, float* xyz) const {
  const float fy = (lab[0] + 16.0f) / 116.0f;
  const float fx = fy + lab[1] / 500.0f;
  const float fz = fy - lab[2] / 200.0f;
  const float plain[3] = {0.9642f * labInverse(fx), labInverse(fy), 0.8249f * labInverse(fz)};
  for (std::size_t c = 0; c < 3; ++c) xyz[c] = blackScale_[c] * plain[c] + blackOffset_[c];
}

[[gnu::always_inline]] inline void LinearLightTransform::xyzToLinear(const float* xyz, float* rgb) const {
  for (std::size_t c = 0; c < 3; ++c)
    rgb[c] = fromXYZ_[3 * c] * xyz[0] + fromXYZ_[3 * c + 1] * xyz[1] + fromXYZ_[3 * c + 2] * xyz[2];
}

[[gnu::always_inline]] inline void LinearLightTransform::cmykToLinear(const std::uint32_t* samples, float* rgb) const {
  std::size_t offset = 0;
  float fraction[4];
  for (std::size_t c = 0; c < 4; ++c) {
    const float position = position_[c][samples[c]];
    const auto index = std::min(static_cast<std::size_t>(position), nodes_ - 2);
    fraction[c] = position - static_cast<float>(index);
    offset += index * stride_[c];
  }
  // As LittleCMS interpolates four inputs: linearly along the first (C) between two cubes of the
  // other three, each interpolated tetrahedrally, from the cube's first corner along its axes in
  // the order of their fractions, largest first.
  std::size_t axes[3] = {1, 2, 3};
  if (fraction[axes[0]] < fraction[axes[1]]) std::swap(axes[0], axes[1]);
  if (fraction[axes[1]] < fraction[axes[2]]) std::swap(axes[1], axes[2]);
  if (fraction[axes[0]] < fraction[axes[1]]) std::swap(axes[0], axes[1]);
  const std::size_t step1 = stride_[axes[0]], step2 = step1 + stride_[axes[1]], step3 = step2 + stride_[axes[2]];
  const float f1 = fraction[axes[0]], f2 = fraction[axes[1]], f3 = fraction[axes[2]];
  const float* cube[2] = {grid_.data() + offset, grid_.data() + offset + stride_[0]};
  float inCube[2][3];
  for (int side = 0; side < 2; ++side) {
    const float* p = cube[side];
    for (std::size_t c = 0; c < 3; ++c) {
      inCube[side][c] = p[c] + f1 * (p[step1 + c] - p[c]) + f2 * (p[step2 + c] - p[step1 + c]) +
                        f3 * (p[step3 + c] - p[step2 + c]);
    }
  }
  float lab[3], xyz[3];
  for (std::size_t c = 0; c < 3; ++c) lab[c] = inCube[0][c] + fraction[0] * (inCube[1][c] - inCube[0][c]);
  labToXYZ(lab, xyz);
  xyzToLinear(xyz, rgb);
}


template <bool Lab, std::size_t InBytes, std::size_t OutBytes, std::size_t OutChannels>
void LinearLightTransform::convertRows(const std::uint8_t* in, std::uint8_t* out, std::size_t count, std::size_t rows,
                                       std::size_t inStride, std::size_t outStride) const {
  constexpr std::size_t channels = Lab ? 3 : 4;
  constexpr float maximum = InBytes == 1 ? 255.0f : 65535.0f;
  const std::size_t inPixel = inSamples_ * InBytes, outPixel = outSamples_ * OutBytes;
  const std::size_t start = inColourStart_ * InBytes;
  // Locals, so that the compiler need not reload them after every stored sample.
  const std::array<float, 9> m = fromXYZ_;
  const float* curves[3] = {curve_[0].data(), curve_[1].data(), curve_[2].data()};
  const std::array<float, 3> atZero = curveAtZero_;
  const float *xOfLa = xOfLa_.data(), *yOfL = yOfL_.data(), *zOfLb = zOfLb_.data();
  const bool bigEndian = inBigEndian_;
  for (std::size_t row = 0; row < rows; ++row, in += inStride, out += outStride) {
    const std::uint8_t* source = in + start;
    std::uint8_t* target = out;
    for (std::size_t i = 0; i < count; ++i, source += inPixel, target += outPixel) {
      std::uint32_t samples[channels];
      for (std::size_t c = 0; c < channels; ++c) samples[c] = readSample(source + c * InBytes, InBytes, bigEndian);
      float linear[3];
      if constexpr (Lab && InBytes == 1) {
        const float x = xOfLa[samples[0] << 8 | samples[1]], y = yOfL[samples[0]], z = zOfLb[samples[0] << 8 | samples[2]];
        for (std::size_t c = 0; c < 3; ++c) linear[c] = m[3 * c] * x + m[3 * c + 1] * y + m[3 * c + 2] * z;
      } else if constexpr (Lab) {
        const float lab[3] = {labUnits(samples[0], 0, maximum), labUnits(samples[1], 1, maximum),
                              labUnits(samples[2], 2, maximum)};
        float xyz[3];
        labToXYZ(lab, xyz);
        xyzToLinear(xyz, linear);
      } else {
        cmykToLinear(samples, linear);
      }
      for (std::size_t c = 0; c < OutChannels; ++c) {
        const auto value = static_cast<std::uint32_t>(encodedBy(curves[c], atZero[c], linear[c]) + 0.5f);
        if constexpr (OutBytes == 1) {
          target[c] = static_cast<std::uint8_t>(value);
        } else {
          const auto sample = static_cast<std::uint16_t>(value);
          std::memcpy(target + 2 * c, &sample, 2);
        }
      }
    }
  }
}

template <bool Lab>
void LinearLightTransform::chooseRows() {
  if (inBytes_ == 1) {
    if (outBytes_ == 1) {
      rows_ = outChannels_ == 1 ? &LinearLightTransform::convertRows<Lab, 1, 1, 1>
                                : &LinearLightTransform::convertRows<Lab, 1, 1, 3>;
    } else {
      rows_ = outChannels_ == 1 ? &LinearLightTransform::convertRows<Lab, 1, 2, 1>
                                : &LinearLightTransform::convertRows<Lab, 1, 2, 3>;
    }
  } else if (outBytes_ == 1) {
    rows_ = outChannels_ == 1 ? &LinearLightTransform::convertRows<Lab, 2, 1, 1>
                              : &LinearLightTransform::convertRows<Lab, 2, 1, 3>;
  } else {
    rows_ = outChannels_ == 1 ? &LinearLightTransform::convertRows<Lab, 2, 2, 1>
                              : &LinearLightTransform::convertRows<Lab, 2, 2, 3>;
  }
}

void LinearLightTransform::convert(const std::uint8_t* in, std::uint8_t* out, std::size_t count, std::size_t rows,
                                   std::size_t inStride, std::size_t outStride) const {
  (this->*rows_)(in, out, count, rows, inStride, outStride);
}

}  // namespace tavrin::graphics
