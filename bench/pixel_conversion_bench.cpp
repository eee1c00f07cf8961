// Throughput of the pixel conversions on a 24-megapixel 8-bit RGB image and a 16-bit RGBA image,
// against one bare LittleCMS transform over the same pixels in the same formats; and of the draws
// whose transforms LittleCMS's tables serve poorly.
//
// Goals: a single-threaded draw (context, fill and draw) reaches at least 70 % of the bare
// transform's pixels per second, and the banded draw on 8 threads at least 5 times its
// single-threaded speed.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/graphics/bitmap_context.hpp"
#include "platform/graphics/color_space.hpp"
#include "quickaction/engine.hpp"

namespace {

using tavrin::graphics::AlphaInfo;
using tavrin::graphics::BitmapContext;
using tavrin::graphics::ByteOrder;
using tavrin::graphics::ColorSpace;
using tavrin::graphics::Image;
using Kind = tavrin::quickaction::TavrinQuickActionKind;
namespace names = tavrin::graphics::names;

constexpr std::size_t width = 6000;
constexpr std::size_t height = 4000;

// A noisy Adobe RGB image (so that every conversion has real work to do), tight rows.
const Image& sourceImage(bool deep) {
  static const auto make = [](bool sixteen) {
    const std::size_t samples = sixteen ? 4 : 3;
    const std::size_t bytes = sixteen ? 2 : 1;
    auto pixels = std::make_shared<tavrin::graphics::PixelVector>(width * height * samples * bytes);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < pixels->size(); ++i) {
      state = state * 1664525u + 1013904223u;
      (*pixels)[i] = static_cast<std::uint8_t>(state >> 24);
    }
    if (sixteen) {  // an opaque-to-transparent ramp in the alpha samples
      for (std::size_t p = 0; p < width * height; ++p) {
        const auto alpha = static_cast<std::uint16_t>((p % width) * 65535 / (width - 1));
        (*pixels)[p * 8 + 6] = static_cast<std::uint8_t>(alpha & 0xFF);
        (*pixels)[p * 8 + 7] = static_cast<std::uint8_t>(alpha >> 8);
      }
    }
    return Image(width, height, bytes * 8, samples * bytes * 8, width * samples * bytes,
                 ColorSpace::named(names::adobeRGB1998), sixteen ? AlphaInfo::last : AlphaInfo::none,
                 sixteen ? ByteOrder::little16 : ByteOrder::byteOrderDefault, pixels);
  };
  static const Image rgb8 = make(false);
  static const Image rgba16 = make(true);
  return deep ? rgba16 : rgb8;
}

void setPixels(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(width * height));
}

// One cmsDoTransform from the source layout into the layout the sRGB conversion draws into:
// 8-bit RGB into RGB plus an ignored byte, or 16-bit RGBA into 16-bit RGBA.
void BareTransform(benchmark::State& state) {
  const bool deep = state.range(0) != 0;
  const Image& image = sourceImage(deep);
  const auto& sourceIcc = image.colorSpace()->iccData();
  const auto& targetIcc = ColorSpace::named(names::sRGB)->iccData();
  cmsHPROFILE source = cmsOpenProfileFromMem(sourceIcc.data(), static_cast<cmsUInt32Number>(sourceIcc.size()));
  cmsHPROFILE target = cmsOpenProfileFromMem(targetIcc.data(), static_cast<cmsUInt32Number>(targetIcc.size()));
  const cmsUInt32Number in = deep ? TYPE_RGBA_16 : TYPE_RGB_8;
  const cmsUInt32Number out = deep ? TYPE_RGBA_16 : (COLORSPACE_SH(PT_RGB) | CHANNELS_SH(3) | BYTES_SH(1) | EXTRA_SH(1));
  cmsHTRANSFORM transform = cmsCreateTransform(source, in, target, out, INTENT_RELATIVE_COLORIMETRIC,
                                               cmsFLAGS_BLACKPOINTCOMPENSATION | (deep ? cmsFLAGS_COPY_ALPHA : 0));
  std::vector<std::uint8_t> output(width * height * (deep ? 8 : 4));
  for (auto _ : state) {
    cmsDoTransform(transform, image.data(), output.data(), static_cast<cmsUInt32Number>(width * height));
    benchmark::DoNotOptimize(output.data());
  }
  cmsDeleteTransform(transform);
  cmsCloseProfile(source);
  cmsCloseProfile(target);
  setPixels(state);
}
BENCHMARK(BareTransform)->ArgName("deep")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The draw of the sRGB conversion alone, on a given number of threads: over white into RGB plus
// an ignored sample (8-bit), or into premultiplied 16-bit RGBA.
void Draw(benchmark::State& state) {
  const bool deep = state.range(0) != 0;
  const Image& image = sourceImage(deep);
  for (auto _ : state) {
    auto context = BitmapContext::create(width, height, deep ? 16 : 8, ColorSpace::named(names::sRGB),
                                         deep ? tavrin::graphics::bitmapInfo::premultipliedLast16Little
                                              : tavrin::graphics::bitmapInfo::noneSkipLast8);
    context->setMaximumDrawThreads(static_cast<std::size_t>(state.range(1)));
    if (!deep) {
      context->setGrayFillColor(1, 1);
      context->fillRect({0, 0, double(width), double(height)});
    }
    context->setInterpolationQuality(tavrin::graphics::InterpolationQuality::none);
    benchmark::DoNotOptimize(context->drawImage(image, {0, 0, double(width), double(height)}));
  }
  setPixels(state);
}
BENCHMARK(Draw)
    ->ArgNames({"deep", "threads"})
    ->ArgsProduct({{0, 1}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Draws whose transforms LittleCMS's 8-bit tables serve poorly or that used to go without tables
// (all cores, into 8-bit RGB plus an ignored byte, or 16-bit gray): 8-bit Lab and CMYK into sRGB
// (the floating-point transform), 8-bit sRGB into ROMM RGB and ITU-R 2020 (LittleCMS's table), and
// 16-bit linear gray into gray gamma 2.2.
struct DrawCase {
  const char* label;
  std::string_view from, to;  // empty `from`: linear gray
  std::size_t samples, bytes;
};

constexpr DrawCase drawCases[] = {
    {"8-bit Lab to sRGB", names::genericLab, names::sRGB, 3, 1},
    {"8-bit CMYK to sRGB", names::genericCMYK, names::sRGB, 4, 1},
    {"8-bit sRGB to ROMM RGB", names::sRGB, names::rommRGB, 3, 1},
    {"8-bit sRGB to ITU-R 2020", names::sRGB, names::itur2020, 3, 1},
    {"16-bit linear gray to gray 2.2", {}, names::genericGrayGamma2_2, 1, 2},
};

void DrawTransforms(benchmark::State& state) {
  const DrawCase& draw = drawCases[static_cast<std::size_t>(state.range(0))];
  std::vector<std::uint8_t> noise(width * height * draw.samples * draw.bytes);
  std::uint32_t seed = 12345;
  for (std::uint8_t& byte : noise) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(seed >> 24);
  }
  const Image image(width, height, draw.bytes * 8, draw.samples * draw.bytes * 8, width * draw.samples * draw.bytes,
                    draw.from.empty() ? ColorSpace::grayWithGamma(1.0) : ColorSpace::named(draw.from), AlphaInfo::none,
                    draw.bytes == 2 ? ByteOrder::little16 : ByteOrder::byteOrderDefault,
                    std::make_shared<tavrin::graphics::PixelVector>(noise.begin(), noise.end()));
  const bool gray = draw.to == names::genericGrayGamma2_2;
  for (auto _ : state) {
    auto context = BitmapContext::create(width, height, draw.bytes * 8, ColorSpace::named(draw.to),
                                         gray ? tavrin::graphics::bitmapInfo::none16Little
                                              : tavrin::graphics::bitmapInfo::noneSkipLast8);
    context->setInterpolationQuality(tavrin::graphics::InterpolationQuality::none);
    benchmark::DoNotOptimize(context->drawImage(image, {0, 0, double(width), double(height)}));
  }
  state.SetLabel(draw.label);
  setPixels(state);
}
BENCHMARK(DrawTransforms)->ArgName("case")->DenseRange(0, std::size(drawCases) - 1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each kind's whole pixel stage, as a conversion runs it (all cores).
void ConvertPixels(benchmark::State& state) {
  const bool deep = state.range(0) != 0;
  const Kind kind = Kind::allCases[static_cast<std::size_t>(state.range(1))];
  const Image& image = sourceImage(deep);
  const tavrin::quickaction::TavrinQuickActionEngine engine(kind, ColorSpace::named(names::displayP3), 0.9);
  const bool keepAlpha = deep && !kind.isJPEGKind();
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine.convertPixels(image, keepAlpha, "bench"));
  }
  state.SetLabel(std::string(kind.rawValue()));
  setPixels(state);
}
BENCHMARK(ConvertPixels)
    ->ArgNames({"deep", "kind"})
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3, 4, 5, 6}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
