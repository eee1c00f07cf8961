// JPEG through libjpeg-turbo: baseline, progressive and arithmetic-coded; gray, RGB, CMYK and
// YCCK (the Adobe APP14 form stores inverted inks); ICC profiles split over APP2 markers; the
// multi-picture (MPF) images of stereo files as further images. libjpeg's longjmp error handling
// stays inside this file: every setjmp sits in a function whose locals are trivially destructible.
#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// libjpeg's header needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

#include "platform/graphics/bitmap_context.hpp"
#include "platform/imageio/codec.hpp"
#include "platform/imageio/image_source.hpp"
#include "platform/imageio/metadata.hpp"

namespace tavrin::imageio::detail {
namespace {

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool truncated;
};

extern "C" void jpeg_onError(j_common_ptr info) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, manager->message);
  std::longjmp(manager->jump, 1);
}

extern "C" void jpeg_onMessage(j_common_ptr info, int level) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) manager->truncated = true;
}

extern "C" void jpeg_onOutput(j_common_ptr) {}

void installErrorManager(ErrorManager& manager) {
  jpeg_std_error(&manager.pub);
  manager.pub.error_exit = jpeg_onError;
  manager.pub.emit_message = jpeg_onMessage;
  manager.pub.output_message = jpeg_onOutput;
  manager.message[0] = '\0';
  manager.truncated = false;
}

// --- reading ---

struct ReadState {
  jpeg_decompress_struct info;
  ErrorManager errors;
  bool created = false;
  JOCTET* icc = nullptr;
  unsigned iccLength = 0;
  ~ReadState() {
    if (created) jpeg_destroy_decompress(&info);
    std::free(icc);
  }
};

// Header, markers and ICC profile; false with errors.message set on failure.
bool readHeader(ReadState& state, const std::uint8_t* data, std::size_t size) {
  installErrorManager(state.errors);
  state.info.err = &state.errors.pub;
  if (setjmp(state.errors.jump)) return false;
  jpeg_create_decompress(&state.info);
  state.created = true;
  state.info.mem->max_memory_to_use = static_cast<long>(std::min<std::size_t>(decodeLimit(), 1ul << 31));
  jpeg_mem_src(&state.info, data, static_cast<unsigned long>(size));
  jpeg_save_markers(&state.info, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&state.info, TRUE);
  if (!jpeg_read_icc_profile(&state.info, &state.icc, &state.iccLength)) {
    state.icc = nullptr;
    state.iccLength = 0;
  }
  return true;
}

bool readPixels(ReadState& state, std::uint8_t* pixels, std::size_t rowBytes) {
  if (setjmp(state.errors.jump)) return false;
  jpeg_start_decompress(&state.info);
  while (state.info.output_scanline < state.info.output_height) {
    JSAMPROW row = pixels + state.info.output_scanline * rowBytes;
    jpeg_read_scanlines(&state.info, &row, 1);
    if (state.errors.truncated) {
      std::strcpy(state.errors.message, "the data ends early");
      return false;
    }
  }
  jpeg_finish_decompress(&state.info);
  return !state.errors.truncated;
}

graphics::ColorModel modelOf(const jpeg_decompress_struct& info) {
  switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE: return graphics::ColorModel::monochrome;
    case JCS_CMYK:
    case JCS_YCCK: return graphics::ColorModel::cmyk;
    default: return graphics::ColorModel::rgb;
  }
}

struct Frame {
  std::size_t offset;
  std::size_t size;
};

// The images of a multi-picture file: the primary and its multi-frame companions (stereo,
// panorama, multi-angle). Thumbnails and gain maps are not images of their own.
std::vector<Frame> findFrames(std::span<const std::uint8_t> bytes) {
  std::vector<Frame> frames{{0, bytes.size()}};
  std::size_t at = 2;
  while (at + 4 <= bytes.size() && bytes[at] == 0xFF) {
    const std::uint8_t marker = bytes[at + 1];
    if (marker == 0xDA || marker == 0xD9) break;
    if (marker == 0xFF) { ++at; continue; }
    const std::size_t length = be16(&bytes[at + 2]);
    if (length < 2 || at + 2 + length > bytes.size()) break;
    const std::uint8_t* segment = &bytes[at + 4];
    const std::size_t segmentSize = length - 2;
    if (marker == 0xE2 && segmentSize > 16 && std::memcmp(segment, "MPF\0", 4) == 0) {
      const std::uint8_t* tiff = segment + 4;
      const std::size_t tiffSize = segmentSize - 4;
      const std::size_t base = static_cast<std::size_t>(tiff - bytes.data());
      const bool little = tiff[0] == 'I';
      const auto u16 = [&](std::size_t o) { return o + 2 <= tiffSize ? (little ? le16(tiff + o) : be16(tiff + o)) : 0u; };
      const auto u32 = [&](std::size_t o) { return o + 4 <= tiffSize ? (little ? le32(tiff + o) : be32(tiff + o)) : 0u; };
      const std::size_t ifd = u32(4);
      const std::size_t entries = u16(ifd);
      std::size_t count = 0, entryOffset = 0;
      for (std::size_t i = 0; i < entries && i < 64; ++i) {
        const std::size_t e = ifd + 2 + i * 12;
        if (u16(e) == 0xB001) count = u32(e + 8);
        if (u16(e) == 0xB002) entryOffset = u32(e + 8);
      }
      for (std::size_t i = 1; i < count && i < 64 && entryOffset != 0; ++i) {
        const std::size_t e = entryOffset + i * 16;
        if (e + 16 > tiffSize) break;
        const std::uint32_t type = u32(e) & 0xFFFFFF;
        const std::size_t size = u32(e + 4);
        const std::size_t offset = base + u32(e + 8);
        const bool multiFrame = type == 0x020001 || type == 0x020002 || type == 0x020003;
        if (multiFrame && offset < bytes.size() && size <= bytes.size() - offset) frames.push_back({offset, size});
      }
      break;
    }
    at += 2 + length;
  }
  return frames;
}

class JpegDecoder final : public Decoder {
 public:
  explicit JpegDecoder(Input bytes) : bytes_(std::move(bytes)), frames_(findFrames(*bytes_)) {}

  std::size_t count() override { return frames_.size(); }

  Properties properties(std::size_t index) override {
    ReadState state;
    const auto frame = frameBytes(index);
    if (!readHeader(state, frame.data(), frame.size())) throw CodecFailure(state.errors.message);
    Header header;
    header.width = state.info.image_width;
    header.height = state.info.image_height;
    header.depth = state.info.data_precision;
    header.model = modelOf(state.info);
    header.space = spaceFor(header.model, {state.icc, state.iccLength});
    Properties properties = structuralProperties(header);
    Properties jfif;
    if (state.info.saw_JFIF_marker) {
      jfif.set("JFIFVersion", List{Value(state.info.JFIF_major_version), Value(state.info.JFIF_minor_version)});
      jfif.set("DensityUnit", static_cast<int>(state.info.density_unit));
      jfif.set("XDensity", static_cast<int>(state.info.X_density));
      jfif.set("YDensity", static_cast<int>(state.info.Y_density));
      const double scale = state.info.density_unit == 1 ? 1.0 : state.info.density_unit == 2 ? 2.54 : 0.0;
      if (scale > 0 && state.info.X_density > 0 && state.info.Y_density > 0) {
        properties.set(std::string(keys::dpiWidth), state.info.X_density * scale);
        properties.set(std::string(keys::dpiHeight), state.info.Y_density * scale);
      }
    }
    jfif.set("IsProgressive", static_cast<bool>(state.info.progressive_mode));
    properties.set(std::string(keys::jfifDictionary), std::move(jfif));
    metadata::read(frame, properties);
    return properties;
  }

  graphics::Image decode(std::size_t index) override {
    ReadState state;
    const auto frame = frameBytes(index);
    if (!readHeader(state, frame.data(), frame.size())) throw CodecFailure(state.errors.message);
    if (state.info.data_precision != 8) throw CodecFailure("samples of more than 8 bits are not supported");
    const graphics::ColorModel model = modelOf(state.info);
    int channels = 3;
    if (model == graphics::ColorModel::monochrome) {
      state.info.out_color_space = JCS_GRAYSCALE;
      channels = 1;
    } else if (model == graphics::ColorModel::cmyk) {
      state.info.out_color_space = JCS_CMYK;
      channels = 4;
    } else {
      state.info.out_color_space = JCS_RGB;
    }
    const std::size_t width = state.info.image_width;
    const std::size_t height = state.info.image_height;
    const std::size_t rowBytes = width * static_cast<std::size_t>(channels);
    auto pixels = makeBuffer(checkedBufferSize(width, height, static_cast<std::size_t>(channels)));
    if (!readPixels(state, pixels->data(), rowBytes)) throw CodecFailure(state.errors.message);
    // Adobe's CMYK JPEGs store inverted inks; the image carries inks the ICC way (0 = no ink).
    if (model == graphics::ColorModel::cmyk && state.info.saw_Adobe_marker)
      for (auto& sample : *pixels) sample = static_cast<std::uint8_t>(255 - sample);
    auto space = spaceFor(model, {state.icc, state.iccLength});
    return graphics::Image(width, height, 8, 8 * static_cast<std::size_t>(channels), rowBytes, std::move(space),
                           graphics::AlphaInfo::none, graphics::ByteOrder::byteOrderDefault, std::move(pixels));
  }

 private:
  std::span<const std::uint8_t> frameBytes(std::size_t index) const {
    const Frame& frame = frames_.at(index);
    return std::span<const std::uint8_t>(*bytes_).subspan(frame.offset, frame.size);
  }

  Input bytes_;
  std::vector<Frame> frames_;
};

std::string_view sniff(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF ? "public.jpeg" : "";
}

std::unique_ptr<Decoder> open(Input bytes, std::string_view) { return std::make_unique<JpegDecoder>(std::move(bytes)); }

// --- writing ---

struct WriteState {
  jpeg_compress_struct info;
  ErrorManager errors;
  bool created = false;
  unsigned char* output = nullptr;
  unsigned long outputSize = 0;
  ~WriteState() {
    if (created) jpeg_destroy_compress(&info);
    std::free(output);
  }
};

struct WriteRequest {
  const PlainPixels* pixels;
  J_COLOR_SPACE inputSpace;
  int quality;
  bool progressive;
  int densityUnit;
  unsigned xDensity;
  unsigned yDensity;
  const std::uint8_t* icc;
  unsigned iccLength;
  std::uint8_t* rowBuffer;  // one row of colour samples, for dropping alpha
};

bool compress(WriteState& state, const WriteRequest& request) {
  installErrorManager(state.errors);
  state.info.err = &state.errors.pub;
  if (setjmp(state.errors.jump)) return false;
  jpeg_create_compress(&state.info);
  state.created = true;
  jpeg_mem_dest(&state.info, &state.output, &state.outputSize);
  const PlainPixels& pixels = *request.pixels;
  state.info.image_width = static_cast<JDIMENSION>(pixels.width);
  state.info.image_height = static_cast<JDIMENSION>(pixels.height);
  state.info.input_components = pixels.colorChannels;
  state.info.in_color_space = request.inputSpace;
  jpeg_set_defaults(&state.info);
  jpeg_set_quality(&state.info, request.quality, TRUE);
  if (request.progressive) jpeg_simple_progression(&state.info);
  if (request.densityUnit > 0) {
    state.info.write_JFIF_header = TRUE;
    state.info.density_unit = static_cast<UINT8>(request.densityUnit);
    state.info.X_density = static_cast<UINT16>(request.xDensity);
    state.info.Y_density = static_cast<UINT16>(request.yDensity);
  }
  state.info.optimize_coding = TRUE;
  jpeg_start_compress(&state.info, TRUE);
  if (request.icc != nullptr) jpeg_write_icc_profile(&state.info, request.icc, request.iccLength);
  const int stride = pixels.channels();
  const bool dropAlpha = pixels.alpha;
  // Alpha is dropped row by row; JPEG has no place for it.
  std::uint8_t* row = request.rowBuffer;
  while (state.info.next_scanline < state.info.image_height) {
    const std::uint8_t* in = pixels.row(state.info.next_scanline);
    JSAMPROW out = const_cast<JSAMPROW>(in);
    if (dropAlpha) {
      for (std::size_t x = 0; x < pixels.width; ++x)
        for (int c = 0; c < pixels.colorChannels; ++c)
          row[x * static_cast<std::size_t>(pixels.colorChannels) + static_cast<std::size_t>(c)] =
              in[x * static_cast<std::size_t>(stride) + static_cast<std::size_t>(c)];
      out = row;
    }
    jpeg_write_scanlines(&state.info, &out, 1);
  }
  jpeg_finish_compress(&state.info);
  return true;
}

// An image in a model JPEG cannot hold (Lab, say), drawn into sRGB, as a writer of any colour
// space must do.
graphics::Image inSRGB(const graphics::Image& image) {
  auto context = graphics::BitmapContext::create(image.width(), image.height(), 8,
                                                 graphics::ColorSpace::named(graphics::names::sRGB),
                                                 image.hasAlpha() ? graphics::bitmapInfo::premultipliedLast8
                                                                  : graphics::bitmapInfo::noneSkipLast8);
  if (!context) throw CodecFailure("the image could not be converted to a colour space JPEG holds");
  context->setInterpolationQuality(graphics::InterpolationQuality::none);
  if (!context->drawImage(image, {0, 0, static_cast<double>(image.width()), static_cast<double>(image.height())})) {
    throw CodecFailure("the image could not be converted to a colour space JPEG holds");
  }
  return std::move(*context).makeImage();
}

bool jpegHolds(graphics::ColorModel model) {
  return model == graphics::ColorModel::monochrome || model == graphics::ColorModel::rgb ||
         model == graphics::ColorModel::cmyk;
}

Bytes encode(const graphics::Image& original, std::string_view, const Properties& properties) {
  const graphics::Image image = jpegHolds(original.colorSpace()->model()) ? original : inSRGB(original);
  PlainPixels pixels;
  if (image.bitsPerComponent() == 8 && image.alphaInfo() == graphics::AlphaInfo::noneSkipLast &&
      image.byteOrder() != graphics::ByteOrder::little32) {
    // The ignored fourth sample is dropped row by row while compressing, like alpha, so that the
    // image is not copied first.
    pixels.width = image.width();
    pixels.height = image.height();
    pixels.colorChannels = image.colorSpace()->componentCount();
    pixels.alpha = true;
    pixels.rowBytes = pixels.width * image.samplesPerPixel();
    pixels.borrowed = image.data();
    pixels.borrowedStride = image.bytesPerRow();
  } else {
    pixels = plainPixels(image, true);
    // JPEG holds 8-bit samples.
    narrowTo8(pixels);
  }
  WriteRequest request{};
  request.pixels = &pixels;
  switch (image.colorSpace()->model()) {
    case graphics::ColorModel::monochrome: request.inputSpace = JCS_GRAYSCALE; break;
    case graphics::ColorModel::rgb: request.inputSpace = JCS_RGB; break;
    case graphics::ColorModel::cmyk:
      request.inputSpace = JCS_CMYK;
      // Written the Adobe way (inverted inks under an APP14 marker), as readers expect.
      pixels.own();
      for (auto& sample : pixels.data) sample = static_cast<std::uint8_t>(255 - sample);
      break;
    default: throw CodecFailure("JPEG holds only gray, RGB and CMYK images");
  }
  request.quality = std::clamp(static_cast<int>(std::lround(lossyQuality(properties, 0.9) * 100.0)), 1, 100);
  if (const Properties* jfif = properties.dictionary(keys::jfifDictionary)) {
    if (const Value* progressive = jfif->find("IsProgressive"); progressive && progressive->isFlag())
      request.progressive = progressive->flag();
  }
  const Value* dpiX = properties.find(keys::dpiWidth);
  const Value* dpiY = properties.find(keys::dpiHeight);
  if (dpiX != nullptr && dpiY != nullptr && dpiX->number() && dpiY->number()) {
    const double x = *dpiX->number(), y = *dpiY->number();
    if (x > 0 && y > 0 && x < 65536 && y < 65536) {
      request.densityUnit = 1;
      request.xDensity = static_cast<unsigned>(std::lround(x));
      request.yDensity = static_cast<unsigned>(std::lround(y));
    }
  }
  const auto& icc = image.colorSpace()->iccData();
  request.icc = icc.data();
  request.iccLength = static_cast<unsigned>(icc.size());
  std::vector<std::uint8_t> row(pixels.width * static_cast<std::size_t>(pixels.colorChannels));
  request.rowBuffer = row.data();
  WriteState state;
  if (!compress(state, request)) throw CodecFailure(state.errors.message);
  Bytes bytes(state.output, state.output + state.outputSize);
  if (metadata::any(properties)) bytes = metadata::write(bytes, properties);
  return bytes;
}

constexpr std::string_view writable[] = {"public.jpeg"};

}  // namespace

const Codec jpegCodec{"JPEG", sniff, open, writable, encode};

}  // namespace tavrin::imageio::detail
