// The check of an optimised LittleCMS transform: probe colours written in the transform's input
// format, its results read back, and both compared in CIE Lab with a floating-point transform whose
// results are clipped and rounded to the output's samples as the optimised one's are.
#include "platform/graphics/checked_transform.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace tavrin::graphics {

namespace {

// How the samples of one pixel format are laid out and what they mean.
struct SampleLayout {
  int type = 0;  // PT_GRAY, PT_RGB, PT_CMYK or PT_Lab
  std::size_t channels = 0;
  std::size_t extra = 0;
  std::size_t bytes = 0;
  bool extraFirst = false;
  bool bigEndian = false;
  double maximum = 0;

  std::size_t pixelBytes() const { return (channels + extra) * bytes; }
  std::size_t offsetOf(std::size_t channel) const { return (channel + (extraFirst ? extra : 0)) * bytes; }
};

bool checkableType(int type) { return type == PT_GRAY || type == PT_RGB || type == PT_CMYK || type == PT_Lab; }

// The layout of an 8- or 16-bit interleaved format of a checkable space; nothing for the others.
std::optional<SampleLayout> layoutOf(cmsUInt32Number format) {
  SampleLayout layout;
  layout.type = static_cast<int>(T_COLORSPACE(format));
  layout.channels = T_CHANNELS(format);
  layout.extra = T_EXTRA(format);
  layout.bytes = T_BYTES(format);
  layout.extraFirst = T_SWAPFIRST(format) != 0;
  layout.bigEndian = T_ENDIAN16(format) != 0;
  if (!checkableType(layout.type) || (layout.bytes != 1 && layout.bytes != 2) || T_FLOAT(format) != 0 ||
      T_PLANAR(format) != 0 || T_FLAVOR(format) != 0 || T_DOSWAP(format) != 0 || layout.channels == 0 ||
      layout.channels > 4 || (T_SWAPFIRST(format) != 0 && layout.extra == 0)) {
    return std::nullopt;
  }
  layout.maximum = layout.bytes == 1 ? 255.0 : 65535.0;
  return layout;
}

// The floating-point format LittleCMS uses for the same space.
cmsUInt32Number doubleFormatOf(const SampleLayout& layout) {
  return COLORSPACE_SH(static_cast<cmsUInt32Number>(layout.type)) |
         CHANNELS_SH(static_cast<cmsUInt32Number>(layout.channels)) | BYTES_SH(0) | FLOAT_SH(1);
}

// A sample in LittleCMS's floating-point encoding: 0..1 for gray and RGB, 0..100 for inks, L*
// 0..100 and a*, b* −128..127 for Lab.
double unitsOf(const SampleLayout& layout, std::size_t channel, std::uint32_t sample) {
  const double unit = sample / layout.maximum;
  if (layout.type == PT_Lab) return channel == 0 ? unit * 100.0 : unit * 255.0 - 128.0;
  return layout.type == PT_CMYK ? unit * 100.0 : unit;
}

// A floating-point value in the output's sample units (not rounded), clipped to the sample's range.
double exactCodeOf(const SampleLayout& layout, std::size_t channel, double value) {
  double unit = value;
  if (layout.type == PT_Lab) {
    unit = channel == 0 ? value / 100.0 : (value + 128.0) / 255.0;
  } else if (layout.type == PT_CMYK) {
    unit = value / 100.0;
  }
  return std::clamp(unit, 0.0, 1.0) * layout.maximum;
}

// How far beyond the exact result, in samples, a result still counts as one of its two nearest.
constexpr double quantisationMargin = 1.0 / 16.0;

std::uint32_t readSample(const SampleLayout& layout, const std::uint8_t* at) {
  if (layout.bytes == 1) return *at;
  if (layout.bigEndian) return static_cast<std::uint32_t>(at[0] << 8 | at[1]);
  std::uint16_t value = 0;
  std::memcpy(&value, at, 2);
  return value;
}

void writeSample(const SampleLayout& layout, std::uint8_t* at, std::uint32_t value) {
  if (layout.bytes == 1) {
    *at = static_cast<std::uint8_t>(value);
  } else if (layout.bigEndian) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
  } else {
    const auto sample = static_cast<std::uint16_t>(value);
    std::memcpy(at, &sample, 2);
  }
}

// The values each channel takes in the probe, as samples of the input: every level of an 8-bit
// single channel; else levels dense near zero (black for gray, RGB and L*), near the middle (neutral
// a* and b*) and near the top (full ink), finer still for 16-bit samples.
std::vector<std::uint32_t> probeLevels(const SampleLayout& layout) {
  std::vector<std::uint32_t> levels;
  if (layout.channels == 1) {
    if (layout.bytes == 1) {
      for (std::uint32_t v = 0; v < 256; ++v) levels.push_back(v);
    } else {
      for (std::uint32_t v = 0; v < 2048; v += 2) levels.push_back(v);
      for (std::uint32_t v = 2048; v < 65535; v += 512) levels.push_back(v);
      levels.push_back(65535);
    }
    return levels;
  }
  const std::vector<std::uint32_t> eightBit =
      layout.channels == 3 ? std::vector<std::uint32_t>{0, 1, 3, 6, 12, 24, 64, 124, 128, 132, 192, 255}
                           : std::vector<std::uint32_t>{0, 2, 8, 32, 96, 160, 224, 255};
  const std::uint32_t scale = layout.bytes == 1 ? 1 : 257;
  if (layout.bytes == 2) levels = {32, 128};
  for (std::uint32_t v : eightBit) levels.push_back(v * scale);
  std::sort(levels.begin(), levels.end());
  return levels;
}

// Every combination of the levels over the channels, written in the input's layout (extra samples
// opaque), and the same colours in floating point.
struct Probe {
  std::vector<std::uint8_t> samples;
  std::vector<double> units;
  std::size_t pixels = 0;
};

Probe probeFor(const SampleLayout& layout) {
  const std::vector<std::uint32_t> levels = probeLevels(layout);
  Probe probe;
  probe.pixels = 1;
  for (std::size_t c = 0; c < layout.channels; ++c) probe.pixels *= levels.size();
  probe.samples.assign(probe.pixels * layout.pixelBytes(), 0);
  probe.units.resize(probe.pixels * layout.channels);
  for (std::size_t i = 0; i < probe.pixels; ++i) {
    std::uint8_t* pixel = probe.samples.data() + i * layout.pixelBytes();
    const std::size_t firstExtra = layout.extraFirst ? 0 : layout.channels;
    for (std::size_t e = 0; e < layout.extra; ++e)
      writeSample(layout, pixel + (firstExtra + e) * layout.bytes, static_cast<std::uint32_t>(layout.maximum));
    std::size_t rest = i;
    for (std::size_t c = 0; c < layout.channels; ++c) {
      const std::uint32_t value = levels[rest % levels.size()];
      rest /= levels.size();
      writeSample(layout, pixel + layout.offsetOf(c), value);
      probe.units[i * layout.channels + c] = unitsOf(layout, c, value);
    }
  }
  return probe;
}

using ConvertProbe = std::function<void(const std::uint8_t* in, std::uint8_t* out, std::size_t count)>;

double probedError(cmsContext context, const ConvertProbe& convert, cmsHPROFILE from, cmsUInt32Number inFormat,
                   cmsHPROFILE to, cmsUInt32Number outFormat, cmsUInt32Number intent, cmsUInt32Number flags) {
  const auto in = layoutOf(inFormat);
  const auto out = layoutOf(outFormat);
  if (!in || !out) return -1;
  const lcms::Profile lab(cmsCreateLab4ProfileTHR(context, nullptr));
  const cmsUInt32Number outDouble = doubleFormatOf(*out);
  const lcms::Transform exactTransform(cmsCreateTransformTHR(context, from, doubleFormatOf(*in), to, outDouble, intent,
                                                    (flags & cmsFLAGS_BLACKPOINTCOMPENSATION) | cmsFLAGS_NOCACHE));
  const lcms::Transform toLab(cmsCreateTransformTHR(context, to, outDouble, lab.get(), TYPE_Lab_DBL,
                                                    INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE));
  if (!lab || !exactTransform || !toLab) return -1;

  const Probe probe = probeFor(*in);
  const auto count = static_cast<cmsUInt32Number>(probe.pixels);
  std::vector<std::uint8_t> results(probe.pixels * out->pixelBytes(), 0);
  convert(probe.samples.data(), results.data(), probe.pixels);
  // Where the transform's samples lie outside the two samples either side of the exact result (clipped
  // to the output's range, widened by a small margin), how much further from it they lie than the
  // nearest sample within those two: a result one code off at a rounding edge costs nothing.
  std::vector<double> exact(probe.pixels * out->channels);
  cmsDoTransform(exactTransform.get(), probe.units.data(), exact.data(), count);
  std::vector<double> exactOutside, withinOutside, actualOutside;
  for (std::size_t i = 0; i < probe.pixels; ++i) {
    bool outside = false;
    std::vector<double> within(out->channels);
    for (std::size_t c = 0; c < out->channels; ++c) {
      const double code = exactCodeOf(*out, c, exact[i * out->channels + c]);
      const double low = std::max(0.0, std::floor(code - quantisationMargin));
      const double high = std::min(out->maximum, std::ceil(code + quantisationMargin));
      const double actual = readSample(*out, results.data() + i * out->pixelBytes() + out->offsetOf(c));
      within[c] = std::clamp(actual, low, high);
      outside = outside || within[c] != actual;
    }
    if (!outside) continue;
    for (std::size_t c = 0; c < out->channels; ++c) {
      const double value = exact[i * out->channels + c];
      exactOutside.push_back(
          std::clamp(value, unitsOf(*out, c, 0), unitsOf(*out, c, static_cast<std::uint32_t>(out->maximum))));
      withinOutside.push_back(unitsOf(*out, c, static_cast<std::uint32_t>(within[c])));
      actualOutside.push_back(
          unitsOf(*out, c, readSample(*out, results.data() + i * out->pixelBytes() + out->offsetOf(c))));
    }
  }
  const std::size_t differing = exactOutside.size() / out->channels;
  const auto differingCount = static_cast<cmsUInt32Number>(differing);
  std::vector<cmsCIELab> exactLab(differing), withinLab(differing), actualLab(differing);
  cmsDoTransform(toLab.get(), exactOutside.data(), exactLab.data(), differingCount);
  cmsDoTransform(toLab.get(), withinOutside.data(), withinLab.data(), differingCount);
  cmsDoTransform(toLab.get(), actualOutside.data(), actualLab.data(), differingCount);
  double worst = 0;
  for (std::size_t i = 0; i < differing; ++i) {
    const double floor = cmsCIE2000DeltaE(&exactLab[i], &withinLab[i], 1, 1, 1);
    worst = std::max(worst, cmsCIE2000DeltaE(&exactLab[i], &actualLab[i], 1, 1, 1) - floor);
  }
  return worst;
}

}  // namespace

double probedTransformError(cmsContext context, cmsHTRANSFORM transform, cmsHPROFILE from, cmsUInt32Number inFormat,
                            cmsHPROFILE to, cmsUInt32Number outFormat, cmsUInt32Number intent, cmsUInt32Number flags) {
  if (transform == nullptr) return -1;
  const auto convert = [transform](const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
    cmsDoTransform(transform, in, out, static_cast<cmsUInt32Number>(count));
  };
  return probedError(context, convert, from, inFormat, to, outFormat, intent, flags);
}

double probedTransformError(cmsContext context, const DrawTransform& transform, cmsHPROFILE from,
                            cmsUInt32Number inFormat, cmsHPROFILE to, cmsUInt32Number outFormat,
                            cmsUInt32Number intent, cmsUInt32Number flags) {
  if (!transform) return -1;
  const auto convert = [&transform](const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
    transform.convert(in, out, count, 1, 0, 0);
  };
  return probedError(context, convert, from, inFormat, to, outFormat, intent, flags);
}

lcms::Transform makeCheckedTransform(cmsContext context, cmsHPROFILE from, cmsUInt32Number inFormat, cmsHPROFILE to,
                                     cmsUInt32Number outFormat, cmsUInt32Number intent, cmsUInt32Number flags) {
  if ((flags & cmsFLAGS_NOOPTIMIZE) != 0)
    return lcms::Transform(cmsCreateTransformTHR(context, from, inFormat, to, outFormat, intent, flags));
  // LittleCMS's own tables first; for one or two input channels a table of the most points
  // LittleCMS allows, still cheap to build and to use; then no tables at all.
  std::vector<cmsUInt32Number> tables{0};
  if (T_CHANNELS(inFormat) <= 2) tables.push_back(cmsFLAGS_GRIDPOINTS(255));
  lcms::Transform fallback;
  for (const cmsUInt32Number table : tables) {
    lcms::Transform candidate(cmsCreateTransformTHR(context, from, inFormat, to, outFormat, intent, flags | table));
    if (!candidate) continue;
    const double error = probedTransformError(context, candidate.get(), from, inFormat, to, outFormat, intent, flags);
    if (error <= optimisedTransformTolerance) return candidate;
    if (!fallback) fallback = std::move(candidate);
  }
  lcms::Transform exact(cmsCreateTransformTHR(context, from, inFormat, to, outFormat, intent, flags | cmsFLAGS_NOOPTIMIZE));
  return exact ? std::move(exact) : std::move(fallback);
}

void DrawTransform::convert(const void* in, void* out, std::size_t count, std::size_t rows, std::size_t inStride,
                            std::size_t outStride) const {
  if (linear_) {
    linear_->convert(static_cast<const std::uint8_t*>(in), static_cast<std::uint8_t*>(out), count, rows, inStride,
                     outStride);
  } else if (lcms_) {
    cmsDoTransformLineStride(lcms_.get(), in, out, static_cast<cmsUInt32Number>(count),
                             static_cast<cmsUInt32Number>(rows), static_cast<cmsUInt32Number>(inStride),
                             static_cast<cmsUInt32Number>(outStride), 0, 0);
  }
}

DrawTransform makeDrawTransform(cmsContext context, cmsHPROFILE from, cmsUInt32Number inFormat, cmsHPROFILE to,
                                cmsUInt32Number outFormat, cmsUInt32Number intent, cmsUInt32Number flags) {
  if (auto linear = LinearLightTransform::make(context, from, inFormat, to, outFormat, intent, flags))
    return DrawTransform(std::move(linear));
  return DrawTransform(makeCheckedTransform(context, from, inFormat, to, outFormat, intent, flags));
}

}  // namespace tavrin::graphics
