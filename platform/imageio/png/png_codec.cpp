// PNG through libpng: every bit depth and colour type (palettes and low-bit gray expanded to 8
// bits, tRNS to alpha, 16-bit kept), Adam7, iCCP / sRGB / gAMA+cHRM colour, pHYs resolution; APNG
// files report their frame count. libpng's setjmp stays inside this file.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>

#include "platform/imageio/codec.hpp"
#include "platform/imageio/metadata.hpp"

namespace tavrin::imageio::detail {
namespace {

constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

struct Failure {
  char message[200];
};

extern "C" void png_onError(png_structp png, png_const_charp message) {
  auto* failure = static_cast<Failure*>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  png_longjmp(png, 1);
}
extern "C" void png_onWarning(png_structp, png_const_charp) {}

struct MemoryReader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

extern "C" void png_readBytes(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (length > reader->size - reader->at) png_error(png, "the data ends early");
  std::memcpy(out, reader->data + reader->at, length);
  reader->at += length;
}

struct ReadState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  Failure failure{};
  MemoryReader reader{};
  ~ReadState() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
};

// Reads the chunks before the image data and sets up the expansions of decode().
bool readInfo(ReadState& state) {
  if (setjmp(png_jmpbuf(state.png))) return false;
  png_set_read_fn(state.png, &state.reader, png_readBytes);
  png_set_user_limits(state.png, 1u << 24, 1u << 24);
  png_set_chunk_malloc_max(state.png, 64u << 20);
  png_read_info(state.png, state.info);
  return true;
}

bool readImage(ReadState& state, png_bytep* rows) {
  if (setjmp(png_jmpbuf(state.png))) return false;
  png_read_image(state.png, rows);
  png_read_end(state.png, nullptr);
  return true;
}

void open(ReadState& state, std::span<const std::uint8_t> bytes) {
  state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state.failure, png_onError, png_onWarning);
  if (state.png == nullptr) throw std::bad_alloc();
  state.info = png_create_info_struct(state.png);
  if (state.info == nullptr) throw std::bad_alloc();
  state.reader = {bytes.data(), bytes.size(), 0};
  if (!readInfo(state)) throw CodecFailure(state.failure.message);
}

// Frame count of an APNG (acTL before the image data), else 1. Throws when the file does not
// start with its header chunk.
std::size_t frameCount(std::span<const std::uint8_t> bytes) {
  std::size_t at = 8;
  if (bytes.size() < at + 8 || std::memcmp(&bytes[at + 4], "IHDR", 4) != 0)
    throw CodecFailure("the file does not start with an image header");
  while (at + 8 <= bytes.size()) {
    const std::size_t length = be32(&bytes[at]);
    const std::uint8_t* type = &bytes[at + 4];
    if (std::memcmp(type, "IDAT", 4) == 0) break;
    if (std::memcmp(type, "acTL", 4) == 0 && length >= 8 && at + 12 <= bytes.size()) {
      const std::size_t frames = be32(&bytes[at + 8]);
      return frames == 0 ? 1 : frames;
    }
    if (length > bytes.size() - at - 12) break;
    at += 12 + length;
  }
  return 1;
}

graphics::ColorSpacePtr colourOf(png_structp png, png_infop info, graphics::ColorModel model) {
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &length) == PNG_INFO_iCCP)
    return spaceFor(model, {profile, length});
  int intent = 0;
  if (png_get_sRGB(png, info, &intent) == PNG_INFO_sRGB) return defaultSpace(model);
  double fileGamma = 0;
  const bool hasGamma = png_get_gAMA(png, info, &fileGamma) == PNG_INFO_gAMA && fileGamma > 0;
  double wx, wy, rx, ry, gx, gy, bx, by;
  const bool hasChromaticities = png_get_cHRM(png, info, &wx, &wy, &rx, &ry, &gx, &gy, &bx, &by) == PNG_INFO_cHRM;
  if (!hasGamma && !hasChromaticities) return defaultSpace(model);
  const double gamma = hasGamma ? 1.0 / fileGamma : 2.2;
  graphics::ColorSpacePtr space;
  if (model == graphics::ColorModel::monochrome) {
    space = graphics::ColorSpace::grayWithGamma(gamma);
  } else if (hasChromaticities) {
    space = graphics::ColorSpace::rgbFromChromaticities(wx, wy, rx, ry, gx, gy, bx, by, gamma);
  } else {
    space = graphics::ColorSpace::rgbFromChromaticities(0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06, gamma);
  }
  return space ? space : defaultSpace(model);
}

class PngDecoder final : public Decoder {
 public:
  explicit PngDecoder(Input bytes) : bytes_(std::move(bytes)), frames_(frameCount(*bytes_)) {}

  std::size_t count() override { return frames_; }

  Properties properties(std::size_t) override {
    ReadState state;
    open(state, *bytes_);
    const int colorType = png_get_color_type(state.png, state.info);
    Header header;
    header.width = png_get_image_width(state.png, state.info);
    header.height = png_get_image_height(state.png, state.info);
    header.depth = png_get_bit_depth(state.png, state.info);
    header.hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(state.png, state.info, PNG_INFO_tRNS);
    header.model = (colorType & PNG_COLOR_MASK_COLOR) ? graphics::ColorModel::rgb : graphics::ColorModel::monochrome;
    header.indexed = colorType == PNG_COLOR_TYPE_PALETTE;
    header.space = colourOf(state.png, state.info, header.model);
    Properties properties = structuralProperties(header);
    Properties png;
    png.set("InterlaceType", static_cast<int>(png_get_interlace_type(state.png, state.info)));
    double gamma = 0;
    if (png_get_gAMA(state.png, state.info, &gamma) == PNG_INFO_gAMA) png.set("Gamma", gamma);
    int intent = 0;
    if (png_get_sRGB(state.png, state.info, &intent) == PNG_INFO_sRGB) png.set("sRGBIntent", intent);
    properties.set(std::string(keys::pngDictionary), std::move(png));
    png_uint_32 xPerUnit = 0, yPerUnit = 0;
    int unit = 0;
    if (png_get_pHYs(state.png, state.info, &xPerUnit, &yPerUnit, &unit) == PNG_INFO_pHYs &&
        unit == PNG_RESOLUTION_METER && xPerUnit > 0 && yPerUnit > 0) {
      properties.set(std::string(keys::dpiWidth), std::round(xPerUnit * 0.0254 * 100) / 100);
      properties.set(std::string(keys::dpiHeight), std::round(yPerUnit * 0.0254 * 100) / 100);
    }
    metadata::read(*bytes_, properties);
    // An eXIf chunk before the image data, where the metadata library did not find Exif.
    png_uint_32 exifLength = 0;
    png_bytep exif = nullptr;
    if (!properties.contains(keys::tiffDictionary) && !properties.contains(keys::exifDictionary) &&
        png_get_eXIf_1(state.png, state.info, &exifLength, &exif) == PNG_INFO_eXIf && exif != nullptr)
      metadata::readExif({exif, exifLength}, properties);
    return properties;
  }

  graphics::Image decode(std::size_t) override {
    ReadState state;
    open(state, *bytes_);
    const int colorType = png_get_color_type(state.png, state.info);
    const int bitDepth = png_get_bit_depth(state.png, state.info);
    const auto model =
        (colorType & PNG_COLOR_MASK_COLOR) ? graphics::ColorModel::rgb : graphics::ColorModel::monochrome;
    auto space = colourOf(state.png, state.info, model);
    if (!setTransforms(state, colorType, bitDepth)) throw CodecFailure(state.failure.message);
    const std::size_t width = png_get_image_width(state.png, state.info);
    const std::size_t height = png_get_image_height(state.png, state.info);
    const std::size_t channels = png_get_channels(state.png, state.info);
    const std::size_t bits = png_get_bit_depth(state.png, state.info);
    const std::size_t bytesPerPixel = channels * bits / 8;
    const std::size_t rowBytes = width * bytesPerPixel;
    if (png_get_rowbytes(state.png, state.info) != rowBytes) throw CodecFailure("unexpected row layout");
    auto pixels = makeBuffer(checkedBufferSize(width, height, bytesPerPixel));
    std::vector<png_bytep> rows(height);
    for (std::size_t y = 0; y < height; ++y) rows[y] = pixels->data() + y * rowBytes;
    if (!readImage(state, rows.data())) throw CodecFailure(state.failure.message);
    const bool alpha = channels == 2 || channels == 4;
    return graphics::Image(width, height, bits, bits * channels, rowBytes, std::move(space),
                           alpha ? graphics::AlphaInfo::last : graphics::AlphaInfo::none,
                           bits == 16 ? graphics::ByteOrder::little16 : graphics::ByteOrder::byteOrderDefault,
                           std::move(pixels));
  }

 private:
  static bool setTransforms(ReadState& state, int colorType, int bitDepth) {
    if (setjmp(png_jmpbuf(state.png))) return false;
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(state.png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(state.png);
    if (png_get_valid(state.png, state.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(state.png);
    if (bitDepth == 16) png_set_swap(state.png);
    png_set_interlace_handling(state.png);
    png_read_update_info(state.png, state.info);
    return true;
  }

  Input bytes_;
  std::size_t frames_;
};

std::string_view sniff(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 8 && std::memcmp(bytes.data(), signature, 8) == 0 ? "public.png" : "";
}

std::unique_ptr<Decoder> openDecoder(Input bytes, std::string_view) {
  return std::make_unique<PngDecoder>(std::move(bytes));
}

// --- writing ---

extern "C" void png_writeBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
extern "C" void png_flushBytes(png_structp) {}

struct WriteState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  Failure failure{};
  ~WriteState() {
    if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  }
};

struct WriteRequest {
  const PlainPixels* pixels;
  int colorType;
  const std::uint8_t* icc;
  png_uint_32 iccLength;
  const char* iccName;
  png_uint_32 xPerMetre;
  png_uint_32 yPerMetre;
  png_bytep* rows;
  Bytes* output;
};

bool compress(WriteState& state, const WriteRequest& request) {
  if (setjmp(png_jmpbuf(state.png))) return false;
  png_set_write_fn(state.png, request.output, png_writeBytes, png_flushBytes);
  const PlainPixels& pixels = *request.pixels;
  png_set_IHDR(state.png, state.info, static_cast<png_uint_32>(pixels.width), static_cast<png_uint_32>(pixels.height),
               pixels.bits, request.colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_iCCP(state.png, state.info, request.iccName, PNG_COMPRESSION_TYPE_BASE, request.icc, request.iccLength);
  if (request.xPerMetre > 0)
    png_set_pHYs(state.png, state.info, request.xPerMetre, request.yPerMetre, PNG_RESOLUTION_METER);
  png_write_info(state.png, state.info);
  if (pixels.bits == 16) png_set_swap(state.png);
  png_write_image(state.png, request.rows);
  png_write_end(state.png, state.info);
  return true;
}

Bytes encode(const graphics::Image& image, std::string_view, const Properties& properties) {
  const PlainPixels pixels = plainPixels(image, true);
  WriteRequest request{};
  request.pixels = &pixels;
  switch (image.colorSpace()->model()) {
    case graphics::ColorModel::monochrome:
      request.colorType = pixels.alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY;
      break;
    case graphics::ColorModel::rgb:
      request.colorType = pixels.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
      break;
    default: throw CodecFailure("PNG holds only gray and RGB images");
  }
  const auto& icc = image.colorSpace()->iccData();
  request.icc = icc.data();
  request.iccLength = static_cast<png_uint_32>(icc.size());
  // The iCCP name is Latin-1 of 1 to 79 characters; the description is a good one when it fits.
  std::string name = image.colorSpace()->description();
  if (name.empty() || name.size() > 79 ||
      std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126; }))
    name = "ICC Profile";
  request.iccName = name.c_str();
  const Value* dpiX = properties.find(keys::dpiWidth);
  const Value* dpiY = properties.find(keys::dpiHeight);
  if (dpiX != nullptr && dpiY != nullptr && dpiX->number() && dpiY->number() && *dpiX->number() > 0 &&
      *dpiY->number() > 0 && *dpiX->number() < 1e6 && *dpiY->number() < 1e6) {
    request.xPerMetre = static_cast<png_uint_32>(std::lround(*dpiX->number() / 0.0254));
    request.yPerMetre = static_cast<png_uint_32>(std::lround(*dpiY->number() / 0.0254));
  }
  std::vector<png_bytep> rows(pixels.height);
  for (std::size_t y = 0; y < pixels.height; ++y)
    rows[y] = const_cast<png_bytep>(pixels.row(y));
  request.rows = rows.data();
  Bytes output;
  output.reserve(pixels.rowBytes * pixels.height / 2 + 1024);
  request.output = &output;
  WriteState state;
  state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state.failure, png_onError, png_onWarning);
  if (state.png == nullptr) throw std::bad_alloc();
  state.info = png_create_info_struct(state.png);
  if (state.info == nullptr) throw std::bad_alloc();
  if (!compress(state, request)) throw CodecFailure(state.failure.message);
  if (metadata::any(properties)) output = metadata::write(output, properties);
  return output;
}

constexpr std::string_view writable[] = {"public.png"};

}  // namespace

const Codec pngCodec{"PNG", sniff, openDecoder, writable, encode, nullptr};

}  // namespace tavrin::imageio::detail
