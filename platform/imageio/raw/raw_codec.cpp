// Camera raw through LibRaw, read only: developed with the camera's white balance and colour into
// 16-bit ROMM RGB (gamma 1.8), no rotation applied; the Exif comes from the raw's own TIFF structure.
// Raw files are told from plain TIFFs by their signatures and by what their IFDs hold (DNGVersion,
// CFA or linear-raw data, raw compressions); the Make tag only names the raw type.
#include <libraw/libraw.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/imageio/codec.hpp"
#include "platform/imageio/metadata.hpp"

namespace tavrin::imageio::detail {
namespace {

struct RawDeleter {
  void operator()(libraw_data_t* raw) const { libraw_close(raw); }
};
struct ProcessedDeleter {
  void operator()(libraw_processed_image_t* image) const { libraw_dcraw_clear_mem(image); }
};

extern "C" void raw_ignoreMemoryError(void*, const char*, const char*) {}
extern "C" void raw_ignoreDataError(void*, const char*, const int) {}

using Raw = std::unique_ptr<libraw_data_t, RawDeleter>;

std::uint64_t bigEndian(const std::uint8_t* at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value = value << 8 | at[i];
  return value;
}

// Whether the boxes of a CR3 (an ISO media file) each take at least their header and end inside
// their parent, in the containers LibRaw's CR3 reader walks: LibRaw stays on a box whose 64-bit
// size is 0 for ever. A few trailing bytes that cannot hold a box are let be, as LibRaw does.
bool cr3BoxesWellFormed(std::span<const std::uint8_t> data, int depth = 0) {
  static constexpr std::uint8_t canonBoxes[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                                   0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
  static constexpr std::string_view containers[] = {"moov", "trak", "mdia", "minf", "dinf", "stbl"};
  std::size_t at = 0;
  while (data.size() - at >= 8) {
    std::uint64_t size = bigEndian(&data[at], 4);
    std::size_t header = 8;
    if (size == 1) {
      if (data.size() - at < 16) return false;
      size = bigEndian(&data[at + 8], 8);
      header = 16;
    } else if (size == 0) {
      size = data.size() - at;  // to the end of its parent
    }
    if (size < header || size > data.size() - at) return false;
    const std::string_view type(reinterpret_cast<const char*>(&data[at + 4]), 4);
    const std::span<const std::uint8_t> body = data.subspan(at + header, static_cast<std::size_t>(size) - header);
    if (depth < 8) {
      const bool container = std::find(std::begin(containers), std::end(containers), type) != std::end(containers);
      if (container && !cr3BoxesWellFormed(body, depth + 1)) return false;
      if (type == "uuid" && body.size() >= 16 && std::equal(std::begin(canonBoxes), std::end(canonBoxes), body.begin()) &&
          !cr3BoxesWellFormed(body.subspan(16), depth + 1))
        return false;
    }
    at += static_cast<std::size_t>(size);
  }
  return true;
}

Raw openRaw(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 12 && std::memcmp(&bytes[4], "ftypcrx ", 8) == 0 && !cr3BoxesWellFormed(bytes))
    throw CodecFailure("the CR3 boxes are damaged");
  Raw raw(libraw_init(0));
  if (!raw) throw std::bad_alloc();
  libraw_set_memerror_handler(raw.get(), raw_ignoreMemoryError, nullptr);
  libraw_set_dataerror_handler(raw.get(), raw_ignoreDataError, nullptr);
  const int result = libraw_open_buffer(raw.get(), const_cast<std::uint8_t*>(bytes.data()), bytes.size());
  if (result != LIBRAW_SUCCESS) throw CodecFailure(libraw_strerror(result));
  return raw;
}

class RawDecoder final : public Decoder {
 public:
  explicit RawDecoder(Input bytes) : bytes_(std::move(bytes)) {
    Raw raw = openRaw(*bytes_);
    width_ = raw->sizes.width;
    height_ = raw->sizes.height;
    if (width_ == 0 || height_ == 0) throw CodecFailure("the raw image has no pixels");
  }

  std::size_t count() override { return 1; }

  Properties properties(std::size_t) override {
    Header header;
    header.width = width_;
    header.height = height_;
    header.depth = 16;
    header.space = graphics::ColorSpace::named(graphics::names::rommRGB);
    Properties properties = structuralProperties(header);
    metadata::read(*bytes_, properties);
    return properties;
  }

  graphics::Image decode(std::size_t) override {
    Raw raw = openRaw(*bytes_);
    // LibRaw works on a 4-sample, 16-bit copy of the sensor data besides the output.
    checkedBufferSize(raw->sizes.raw_width, raw->sizes.raw_height, 8);
    const std::size_t outSize = checkedBufferSize(width_, height_, 6);
    raw->params.output_bps = 16;
    raw->params.output_color = 4;  // ProPhoto (ROMM) primaries
    raw->params.gamm[0] = 1.0 / 1.8;
    raw->params.gamm[1] = 0.0;
    raw->params.use_camera_wb = 1;
    raw->params.user_flip = 0;
    int result = libraw_unpack(raw.get());
    if (result == LIBRAW_SUCCESS) result = libraw_dcraw_process(raw.get());
    if (result != LIBRAW_SUCCESS) throw CodecFailure(libraw_strerror(result));
    int error = 0;
    std::unique_ptr<libraw_processed_image_t, ProcessedDeleter> image(libraw_dcraw_make_mem_image(raw.get(), &error));
    if (!image || error != LIBRAW_SUCCESS) throw CodecFailure(libraw_strerror(error));
    if (image->type != LIBRAW_IMAGE_BITMAP || image->colors != 3 || image->bits != 16)
      throw CodecFailure("the developed image has an unexpected layout");
    const std::size_t width = image->width, height = image->height;
    if (width * height * 6 > outSize || image->data_size < width * height * 6)
      throw CodecFailure("the developed image has an unexpected size");
    auto pixels = makeBuffer(width * height * 6);
    std::memcpy(pixels->data(), image->data, pixels->size());
    return graphics::Image(width, height, 16, 48, width * 6, graphics::ColorSpace::named(graphics::names::rommRGB),
                           graphics::AlphaInfo::none, graphics::ByteOrder::little16, std::move(pixels));
  }

 private:
  Input bytes_;
  std::size_t width_ = 0, height_ = 0;
};

// What a TIFF-structured file holds, as far as telling a camera raw from a plain TIFF goes.
struct TiffContents {
  bool dng = false;      // a DNGVersion tag in IFD0
  bool rawData = false;  // a CFA or linear-raw image, or one in a raw compression
  std::string_view make;
};

// Compressions only camera raws use: Sony, packed (Nikon, Epson), Samsung, Kodak, NEF, Pentax.
constexpr std::uint32_t rawCompressions[] = {262, 32767, 32769, 32770, 32771, 32772, 32867, 34713, 65000, 65535};

// Walks IFD0, the IFDs chained after it and their sub-IFDs (a raw's sensor data is often in one).
TiffContents tiffContents(std::span<const std::uint8_t> b) {
  TiffContents contents;
  const bool little = b[0] == 'I';
  const auto u16 = [&](std::size_t o) { return o + 2 <= b.size() ? (little ? le16(&b[o]) : be16(&b[o])) : 0u; };
  const auto u32 = [&](std::size_t o) { return o + 4 <= b.size() ? (little ? le32(&b[o]) : be32(&b[o])) : 0u; };
  std::vector<std::size_t> pending{u32(4)}, seen;
  while (!pending.empty() && seen.size() < 64) {
    const std::size_t ifd = pending.back();
    pending.pop_back();
    if (ifd < 8 || ifd + 2 > b.size() || std::find(seen.begin(), seen.end(), ifd) != seen.end()) continue;
    seen.push_back(ifd);
    const std::size_t entries = std::min<std::size_t>(u16(ifd), 1000);
    for (std::size_t i = 0; i < entries; ++i) {
      const std::size_t e = ifd + 2 + 12 * i;
      if (e + 12 > b.size()) break;
      const std::uint32_t tag = u16(e), type = u16(e + 2), count = u32(e + 4);
      const std::uint32_t value = type == 3 ? u16(e + 8) : u32(e + 8);
      if (tag == 50706 && seen.size() == 1) contents.dng = true;  // DNGVersion
      if (tag == 262 && (value == 32803 || value == 34892)) contents.rawData = true;  // CFA, LinearRaw
      if (tag == 259 && std::find(std::begin(rawCompressions), std::end(rawCompressions), value) != std::end(rawCompressions))
        contents.rawData = true;
      if (tag == 330 && (type == 4 || type == 13)) {  // SubIFDs
        if (count == 1) pending.push_back(value);
        for (std::size_t k = 0; count > 1 && k < std::min<std::uint32_t>(count, 16); ++k) pending.push_back(u32(value + 4 * k));
      }
      if (tag == 271 && seen.size() == 1) {  // Make
        const std::size_t at = count <= 4 ? e + 8 : value;
        if (at < b.size()) contents.make = {reinterpret_cast<const char*>(&b[at]), std::min<std::size_t>(count, b.size() - at)};
      }
    }
    if (const std::size_t next = u32(ifd + 2 + 12 * entries); next != 0) pending.push_back(next);
  }
  return contents;
}

// A raw type for a TIFF-structured file that holds raw data, named after the camera's maker.
std::string_view tiffRawType(std::span<const std::uint8_t> b) {
  const bool little = b[0] == 'I';
  if ((little ? le16(&b[2]) : be16(&b[2])) != 42) return "";
  if (little && b[8] == 'C' && b[9] == 'R') return "com.canon.cr2-raw-image";
  const TiffContents contents = tiffContents(b);
  if (contents.dng) return "com.adobe.raw-image";
  if (!contents.rawData) return "";
  if (contents.make.starts_with("NIKON")) return "com.nikon.raw-image";
  if (contents.make.starts_with("SONY")) return "com.sony.arw-raw-image";
  if (contents.make.starts_with("PENTAX")) return "com.pentax.raw-image";
  return "public.camera-raw-image";
}

std::string_view sniff(std::span<const std::uint8_t> b) {
  if (b.size() < 16) return "";
  if (std::memcmp(b.data(), "FUJIFILMCCD-RAW", 15) == 0) return "com.fuji.raw-image";
  if (std::memcmp(&b[4], "ftypcrx ", 8) == 0) return "com.canon.cr3-raw-image";
  if (std::memcmp(b.data(), "IIRO", 4) == 0 || std::memcmp(b.data(), "IIRS", 4) == 0 ||
      std::memcmp(b.data(), "MMOR", 4) == 0)
    return "com.olympus.raw-image";
  if (std::memcmp(b.data(), "IIU\0", 4) == 0) return "com.panasonic.rw2-raw-image";
  if ((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M')) return tiffRawType(b);
  return "";
}

std::unique_ptr<Decoder> openDecoder(Input bytes, std::string_view) {
  return std::make_unique<RawDecoder>(std::move(bytes));
}

}  // namespace

const Codec rawCodec{"camera raw", sniff, openDecoder, {}, nullptr, nullptr};

}  // namespace tavrin::imageio::detail
