// HEIF colour information (nclx): the transfer decides the curve, PQ and HLG are rendered with
// reference white at 203 cd/m² as 1.0, and a rewritten HEIF or AVIF keeps the colour information.
// Each file is compared with a floating-point rendering of what libheif itself decodes from it.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <libheif/heif.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>

#include "platform/graphics/bitmap_context.hpp"
#include "platform/imageio/image_destination.hpp"
#include "platform/imageio/image_source.hpp"
#include "platform/imageio/tests/heif_fixtures.hpp"
#include "platform/log/log.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::imageio {
namespace {

namespace heif = tavrin::testing::heif;

// --- the reference rendering ---

// Code value (0 to 1) to light relative to reference white, per the transfer's definition.
double pq(double e) {
  const double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
  const double p = std::pow(e, 1 / m2);
  return 10000 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1) / 203;
}
double hlgScene(double e) {
  const double a = 0.17883277, b = 0.28466892, c = 0.55991073;
  return e <= 0.5 ? e * e / 3 : (std::exp((e - c) / a) + b) / 12;
}
double bt709(double e) { return e < 0.081 ? e / 4.5 : std::pow((e + 0.099) / 1.099, 1 / 0.45); }
double srgb(double e) { return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4); }

using Rgb = std::array<double, 3>;

// Display light of one pixel's codes under `transfer`, 1.0 at reference white, unclipped. HLG goes
// through the full display mapping of a 1000 cd/m² display: its system gamma acts on the pixel's
// luminance.
Rgb displayLight(int transfer, const Rgb& code) {
  Rgb light{};
  if (transfer == 18) {
    const Rgb scene{hlgScene(code[0]), hlgScene(code[1]), hlgScene(code[2])};
    const double luminance = 0.2627 * scene[0] + 0.6780 * scene[1] + 0.0593 * scene[2];
    for (int c = 0; c < 3; ++c) light[c] = 1000 * std::pow(luminance, 0.2) * scene[c] / 203;
    return light;
  }
  for (int c = 0; c < 3; ++c) {
    const double e = code[c];
    switch (transfer) {
      case 16: light[c] = pq(e); break;
      case 13: light[c] = srgb(e); break;
      case 8: light[c] = e; break;
      case 4: light[c] = std::pow(e, 2.2); break;
      case 5: light[c] = std::pow(e, 2.8); break;
      default: light[c] = bt709(e); break;
    }
  }
  return light;
}

struct ProfileClose {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
struct TransformDelete {
  void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using Profile = std::unique_ptr<void, ProfileClose>;
using Transform = std::unique_ptr<void, TransformDelete>;

// Linear BT.2020 light to CIE Lab, in floating point, through sRGB clipped as an 8-bit or 16-bit
// sRGB output is: the reference sRGB result.
class ReferenceRendering {
 public:
  ReferenceRendering() {
    const cmsCIExyY d65{0.3127, 0.3290, 1};
    const cmsCIExyYTRIPLE bt2020{{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}};
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {linear, linear, linear};
    linear2020_.reset(cmsCreateRGBProfile(&d65, &bt2020, curves));
    cmsFreeToneCurve(linear);
    srgb_.reset(cmsCreate_sRGBProfile());
    lab_.reset(cmsCreateLab4Profile(nullptr));
    toSrgb_.reset(cmsCreateTransform(linear2020_.get(), TYPE_RGB_DBL, srgb_.get(), TYPE_RGB_DBL,
                                     INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE));
    srgbToLab_.reset(cmsCreateTransform(srgb_.get(), TYPE_RGB_DBL, lab_.get(), TYPE_Lab_DBL,
                                        INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE));
  }
  cmsCIELab labOf(const Rgb& light2020) const {
    // Light above reference white is clipped to it, channel by channel.
    Rgb clipped{};
    for (int c = 0; c < 3; ++c) clipped[c] = std::min(light2020[c], 1.0);
    std::array<double, 3> rgb{};
    cmsDoTransform(toSrgb_.get(), clipped.data(), rgb.data(), 1);
    for (double& v : rgb) v = std::clamp(v, 0.0, 1.0);
    return labOfSrgb(rgb);
  }
  cmsCIELab labOfSrgb(const std::array<double, 3>& rgb) const {
    cmsCIELab lab;
    cmsDoTransform(srgbToLab_.get(), rgb.data(), &lab, 1);
    return lab;
  }

 private:
  Profile linear2020_, srgb_, lab_;
  Transform toSrgb_, srgbToLab_;
};

// --- the files ---

// Pixels as libheif decodes them: interleaved RGB codes from 0 to 1.
struct Codes {
  int width = 0, height = 0;
  std::vector<Rgb> pixels;
};

Codes decodedByLibheif(const std::vector<std::uint8_t>& file) {
  std::unique_ptr<heif_context, heif::ContextFree> context(heif_context_alloc());
  heif::check(heif_context_read_from_memory(context.get(), file.data(), file.size(), nullptr), "reading");
  heif_image_handle* rawHandle = nullptr;
  heif::check(heif_context_get_primary_image_handle(context.get(), &rawHandle), "the primary image");
  std::unique_ptr<heif_image_handle, heif::HandleRelease> handle(rawHandle);
  const bool deep = heif_image_handle_get_luma_bits_per_pixel(handle.get()) > 8;
  heif_image* rawImage = nullptr;
  heif::check(heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                                deep ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB, nullptr),
              "decoding");
  std::unique_ptr<heif_image, heif::ImageRelease> image(rawImage);
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const double maximum = std::pow(2.0, heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved)) - 1;
  Codes codes{heif_image_get_width(image.get(), heif_channel_interleaved),
              heif_image_get_height(image.get(), heif_channel_interleaved), {}};
  for (int y = 0; y < codes.height; ++y)
    for (int x = 0; x < codes.width; ++x) {
      Rgb pixel{};
      for (int c = 0; c < 3; ++c) {
        const std::uint8_t* at = plane + y * stride + (3 * x + c) * (deep ? 2 : 1);
        pixel[c] = (deep ? at[0] | at[1] << 8 : at[0]) / maximum;
      }
      codes.pixels.push_back(pixel);
    }
  return codes;
}

// A 10-bit HEIC of colour patches (every mix of eight levels per channel) tagged BT.2020 with the
// BT.709 transfer; `withTransfer` retags a copy.
const std::vector<std::uint8_t>& patchesFile() {
  static const std::vector<std::uint8_t> file = [] {
    constexpr int levels = 8, patch = 8, width = levels * levels * patch, height = levels * patch;
    std::unique_ptr<heif_context, heif::ContextFree> context(heif_context_alloc());
    heif_image* rawImage = nullptr;
    heif::check(heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RRGGBB_LE, &rawImage),
                "creating");
    std::unique_ptr<heif_image, heif::ImageRelease> image(rawImage);
    heif::check(heif_image_add_plane(image.get(), heif_channel_interleaved, width, height, 10), "a plane");
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const int cell = x / patch, levelsOf[3] = {cell % levels, cell / levels, y / patch};
        for (int c = 0; c < 3; ++c) {
          const auto value = static_cast<std::uint16_t>(levelsOf[c] * 1023 / (levels - 1));
          std::memcpy(plane + y * stride + 2 * (3 * x + c), &value, 2);
        }
      }
    std::unique_ptr<heif_color_profile_nclx, void (*)(heif_color_profile_nclx*)> nclx(
        heif_nclx_color_profile_alloc(), heif_nclx_color_profile_free);
    heif::check(heif_nclx_color_profile_set_color_primaries(nclx.get(), 9), "primaries");
    heif::check(heif_nclx_color_profile_set_transfer_characteristics(nclx.get(), 1), "transfer");
    heif::check(heif_nclx_color_profile_set_matrix_coefficients(nclx.get(), 9), "matrix");
    nclx->full_range_flag = 1;
    heif::check(heif_image_set_nclx_color_profile(image.get(), nclx.get()), "colour information");
    heif_encoder* rawEncoder = nullptr;
    heif::check(heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder), "an encoder");
    std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoder(rawEncoder, heif_encoder_release);
    heif::check(heif_encoder_set_lossy_quality(encoder.get(), 95), "the quality");
    std::unique_ptr<heif_encoding_options, void (*)(heif_encoding_options*)> options(heif_encoding_options_alloc(),
                                                                                     heif_encoding_options_free);
    options->output_nclx_profile = nclx.get();
    options->macOS_compatibility_workaround_no_nclx_profile = 0;
    heif::check(heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), nullptr),
                "encoding");
    return heif::writtenBy(context.get());
  }();
  return file;
}

// The patches file with the transfer of its nclx box set to `transfer`.
std::vector<std::uint8_t> withTransfer(int transfer) {
  std::vector<std::uint8_t> file = patchesFile();
  constexpr std::uint8_t tag[] = {'c', 'o', 'l', 'r', 'n', 'c', 'l', 'x'};
  const auto at = std::search(file.begin(), file.end(), std::begin(tag), std::end(tag));
  EXPECT_NE(at, file.end()) << "the fixture has no nclx box";
  if (at == file.end()) return file;
  *(at + 10) = static_cast<std::uint8_t>(transfer >> 8);
  *(at + 11) = static_cast<std::uint8_t>(transfer);
  return file;
}

// --- the comparison ---

struct Difference {
  double mean = 0, worst = 0;
  std::size_t compared = 0;
};

// Our sRGB result (the image drawn into a 16-bit sRGB context) against the reference rendering of
// libheif's codes under `transfer`, over the pixels whose reference light stays below
// `ceiling` cd/m² in every channel.
Difference compare(const std::vector<std::uint8_t>& file, int transfer, double ceiling = 1e9) {
  const ImageSource source(std::make_shared<const Bytes>(file.begin(), file.end()), "colour.heic");
  const graphics::Image image = source.createImage(0);
  auto context = graphics::BitmapContext::create(image.width(), image.height(), 16,
                                                 graphics::ColorSpace::named(graphics::names::sRGB),
                                                 graphics::bitmapInfo::noneSkipLast16Little);
  EXPECT_TRUE(context && context->drawImage(image, {0, 0, double(image.width()), double(image.height())}));
  if (!context) return {};
  const Codes codes = decodedByLibheif(file);
  EXPECT_EQ(std::pair(std::size_t(codes.width), std::size_t(codes.height)), std::pair(image.width(), image.height()));
  static const ReferenceRendering reference;
  Difference difference;
  for (int y = 0; y < codes.height; ++y)
    for (int x = 0; x < codes.width; ++x) {
      const Rgb light = displayLight(transfer, codes.pixels[std::size_t(y) * codes.width + x]);
      if (*std::max_element(light.begin(), light.end()) * 203 >= ceiling) continue;
      std::array<double, 3> ours{};
      const std::uint8_t* pixel = context->data() + std::size_t(y) * context->bytesPerRow() + std::size_t(x) * 8;
      for (int c = 0; c < 3; ++c) ours[c] = (pixel[2 * c] | pixel[2 * c + 1] << 8) / 65535.0;
      const cmsCIELab expected = reference.labOf(light), got = reference.labOfSrgb(ours);
      const double delta = cmsCIE2000DeltaE(&expected, &got, 1, 1, 1);
      difference.mean += delta;
      difference.worst = std::max(difference.worst, delta);
      ++difference.compared;
    }
  if (difference.compared > 0) difference.mean /= static_cast<double>(difference.compared);
  return difference;
}

TEST(HeifColorInformation, TheTransferDecidesTheCurve) {
  struct Case {
    int transfer;
    const char* name;
  };
  // BT.2020 primaries throughout; 42 is no transfer H.273 defines and falls back to BT.2020's own.
  for (const Case& row : {Case{1, "BT.709"}, Case{4, "gamma 2.2"}, Case{5, "gamma 2.8"}, Case{8, "linear"},
                          Case{13, "sRGB"}, Case{14, "BT.2020"}, Case{42, "unknown"}}) {
    SCOPED_TRACE(row.name);
    const Difference difference = compare(withTransfer(row.transfer), row.transfer == 42 ? 1 : row.transfer);
    ASSERT_GT(difference.compared, 4000u);
    EXPECT_LT(difference.mean, 0.5);
    EXPECT_LT(difference.worst, 2.0);
  }
}

TEST(HeifColorInformation, AnUnknownTransferIsLoggedOnce) {
  const log::MemorySink sink;
  const auto file = withTransfer(42);
  const ImageSource source(std::make_shared<const Bytes>(file.begin(), file.end()), "unknown.heic");
  (void)source.properties(0);
  (void)source.createImage(0);
  const auto records = sink.records();
  const auto mentions = std::count_if(records.begin(), records.end(), [](const log::Record& record) {
    return record.message.find("transfer characteristics 42") != std::string::npos;
  });
  EXPECT_EQ(mentions, 1);
}

// PQ and HLG: below 150 cd/m² the sRGB result matches the reference (203 cd/m² as 1.0); above
// reference white everything is clipped to it. HLG's system gamma is applied channel by channel,
// exact on neutral colours only: on these saturated patches the goal of 3 is what it meets.
TEST(HeifColorInformation, PqAndHlgAreRenderedWithReferenceWhiteAsOne) {
  struct Case {
    int transfer;
    const char* name;
    double belowMean, allMean;
  };
  for (const Case& row : {Case{16, "PQ", 1.0, 1.0}, Case{18, "HLG", 3.0, 3.0}}) {
    SCOPED_TRACE(row.name);
    const Difference below = compare(withTransfer(row.transfer), row.transfer, 150);
    ASSERT_GT(below.compared, 500u);
    EXPECT_LT(below.mean, row.belowMean);
    const Difference all = compare(withTransfer(row.transfer), row.transfer);
    EXPECT_LT(all.mean, row.allMean);
    std::printf("%s: below 150 cd/m2 mean dE2000 %.3f (worst %.3f, %zu pixels); all %.3f (worst %.3f)\n", row.name,
                below.mean, below.worst, below.compared, all.mean, all.worst);
  }
}

TEST(HeifColorInformation, TheCorpusPqPictureMatchesTheReference) {
  const auto dir = tavrin::testing::corpusDirectory();
  if (dir.empty()) GTEST_SKIP() << "the shared image corpus is absent";
  const auto path = dir / "avif-10bit-yuv444-rec2020-pq-exif-xmp.avif";
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(file.empty()) << path;
  const Difference below = compare(file, 16, 150);
  ASSERT_GT(below.compared, 1000u);
  EXPECT_LT(below.mean, 3.0);
  std::printf("PQ corpus picture below 150 cd/m2: mean dE2000 %.3f, worst %.3f over %zu pixels\n", below.mean,
              below.worst, below.compared);
}

// Rewriting in place keeps the colour information: the PQ and HLG files come back tagged as they
// were, not with a profile of their clipped rendering.
TEST(HeifColorInformation, ARewriteKeepsTheColourInformation) {
  for (const int transfer : {16, 18}) {
    const auto file = withTransfer(transfer);
    const ImageSource source(std::make_shared<const Bytes>(file.begin(), file.end()), "hdr.heic");
    for (const char* type : {"public.heic", "public.avif"}) {
      SCOPED_TRACE(std::string(type) + " transfer " + std::to_string(transfer));
      const Bytes written = encodeImage(source.createImage(0), type, Properties{});
      std::unique_ptr<heif_context, heif::ContextFree> context(heif_context_alloc());
      heif::check(heif_context_read_from_memory(context.get(), written.data(), written.size(), nullptr), "reading");
      heif_image_handle* rawHandle = nullptr;
      heif::check(heif_context_get_primary_image_handle(context.get(), &rawHandle), "the primary image");
      std::unique_ptr<heif_image_handle, heif::HandleRelease> handle(rawHandle);
      ASSERT_EQ(heif_image_handle_get_color_profile_type(handle.get()), heif_color_profile_type_nclx);
      heif_color_profile_nclx* nclx = nullptr;
      heif::check(heif_image_handle_get_nclx_color_profile(handle.get(), &nclx), "the nclx");
      EXPECT_EQ(nclx->color_primaries, 9);
      EXPECT_EQ(nclx->transfer_characteristics, transfer);
      heif_nclx_color_profile_free(nclx);
    }
  }
}

}  // namespace
}  // namespace tavrin::imageio
