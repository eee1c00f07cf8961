// Camera raw through LibRaw, read only: developed with the camera's white balance and colour into
// 16-bit ROMM RGB (gamma 1.8), no rotation applied; the Exif comes from the raw's own TIFF structure.
// Raw files are told from plain TIFFs by their signatures and by what their IFDs hold (DNGVersion,
// CFA or linear-raw data, raw compressions), wherever in the file the IFDs lie; the Make tag only
// names the raw type. The developed image is read out of LibRaw's own a band of rows at a time, so
// that no second whole image is made beside it.
#include <libraw/libraw.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/imageio/codec.hpp"
#include "platform/imageio/metadata.hpp"

namespace tavrin::imageio::detail {
namespace {

extern "C" void raw_ignoreMemoryError(void*, const char*, const char*) {}
extern "C" void raw_ignoreDataError(void*, const char*, const int) {}

// LibRaw, able to let go of the sensor data once the image is developed: the rows are read out of
// its image alone, so that only one whole image stays.
class Developer final : public LibRaw {
 public:
  Developer() : LibRaw(LIBRAW_OPTIONS_NONE) {}
  void releaseSensorData() {
    auto& data = imgdata.rawdata;
    free(data.raw_alloc);  // LibRaw's own release, which forgets the block
    data.raw_alloc = nullptr;
    data.raw_image = nullptr;
    data.color4_image = nullptr;
    data.color3_image = nullptr;
    data.float_image = nullptr;
    data.float3_image = nullptr;
    data.float4_image = nullptr;
  }
};

using Raw = std::unique_ptr<Developer>;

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

// --- the TIFF structure of a raw ---

// A TIFF-structured input read where its directories point, anywhere in the file.
class TiffReader {
 public:
  explicit TiffReader(const InputBytes& input) : reader_(input, 4096) {
    std::uint8_t order = 0;
    reader_.readExactly(0, &order, 1);
    little_ = order == 'I';
  }
  std::uint64_t size() const { return reader_.input().size(); }
  // The value at `at`, or 0 where the file ends first.
  std::uint32_t u16(std::uint64_t at) {
    std::uint8_t b[2];
    return reader_.readExactly(at, b, 2) ? (little_ ? le16(b) : be16(b)) : 0;
  }
  std::uint32_t u32(std::uint64_t at) {
    std::uint8_t b[4];
    return reader_.readExactly(at, b, 4) ? (little_ ? le32(b) : be32(b)) : 0;
  }
  std::string text(std::uint64_t at, std::size_t count) {
    std::string value(std::min<std::size_t>(count, 64), '\0');
    value.resize(reader_.read(at, value.data(), value.size()));
    return value;
  }

 private:
  BufferedReader reader_;
  bool little_ = true;
};

// One IFD entry: where its value or values are (inline or at an offset) and how to read them.
struct TiffEntry {
  std::uint32_t tag = 0, type = 0, count = 0;
  std::uint64_t valuesAt = 0;
  std::uint32_t value(TiffReader& tiff, std::uint32_t index) const {
    if (type == 3) return tiff.u16(valuesAt + 2 * std::uint64_t{index});
    return tiff.u32(valuesAt + 4 * std::uint64_t{index});
  }
  std::uint32_t first(TiffReader& tiff) const { return value(tiff, 0); }
};

TiffEntry entryAt(TiffReader& tiff, std::uint64_t at) {
  TiffEntry entry;
  entry.tag = tiff.u16(at);
  entry.type = tiff.u16(at + 2);
  entry.count = tiff.u32(at + 4);
  const std::uint64_t size = entry.type == 3 ? 2 : entry.type == 1 || entry.type == 2 || entry.type == 7 ? 1 : 4;
  entry.valuesAt = size * entry.count <= 4 ? at + 8 : tiff.u32(at + 8);
  return entry;
}

// What a TIFF-structured file holds, as far as telling a camera raw from a plain TIFF goes, and
// whether the raw image data lies inside the file.
struct TiffContents {
  bool dng = false;      // a DNGVersion tag in IFD0
  bool rawData = false;  // a CFA or linear-raw image, or one in a raw compression
  bool rawDataBeyondEnd = false;  // a strip or tile of such an image ends past the end of the file
  std::string make;
};

// Compressions only camera raws use: Sony, packed (Nikon, Epson), Samsung, Kodak, NEF, Pentax.
constexpr std::uint32_t rawCompressions[] = {262, 32767, 32769, 32770, 32771, 32772, 32867, 34713, 65000, 65535};

// Whether any strip or tile of the image whose offsets and byte counts are given ends past the
// end of the file.
bool dataBeyondEnd(TiffReader& tiff, const TiffEntry& offsets, const TiffEntry& counts) {
  const std::uint32_t pieces = std::min({offsets.count, counts.count, std::uint32_t{1} << 16});
  for (std::uint32_t i = 0; i < pieces; ++i) {
    const std::uint64_t offset = offsets.value(tiff, i), count = counts.value(tiff, i);
    if (offset > tiff.size() || count > tiff.size() - offset) return true;
  }
  return false;
}

// Walks IFD0, the IFDs chained after it and their sub-IFDs (a raw's sensor data is often in one);
// with `checkData`, also whether the raw image data lies inside the file.
TiffContents tiffContents(TiffReader& tiff, bool checkData) {
  TiffContents contents;
  std::vector<std::uint64_t> pending{tiff.u32(4)}, seen;
  while (!pending.empty() && seen.size() < 64) {
    const std::uint64_t ifd = pending.back();
    pending.pop_back();
    if (ifd < 8 || ifd + 2 > tiff.size() || std::find(seen.begin(), seen.end(), ifd) != seen.end()) continue;
    seen.push_back(ifd);
    const std::uint32_t entries = std::min<std::uint32_t>(tiff.u16(ifd), 1000);
    bool raw = false;
    TiffEntry offsets, counts;
    for (std::uint32_t i = 0; i < entries; ++i) {
      const std::uint64_t at = ifd + 2 + 12 * std::uint64_t{i};
      if (at + 12 > tiff.size()) break;
      const TiffEntry entry = entryAt(tiff, at);
      const std::uint32_t value = entry.first(tiff);
      switch (entry.tag) {
        case 50706: contents.dng = contents.dng || seen.size() == 1; break;  // DNGVersion
        case 262: raw = raw || value == 32803 || value == 34892; break;     // CFA, LinearRaw
        case 259:
          raw = raw || std::find(std::begin(rawCompressions), std::end(rawCompressions), value) != std::end(rawCompressions);
          break;
        case 273: case 324: offsets = entry; break;  // StripOffsets, TileOffsets
        case 279: case 325: counts = entry; break;   // StripByteCounts, TileByteCounts
        case 330:  // SubIFDs
          if (entry.type == 4 || entry.type == 13)
            for (std::uint32_t k = 0; k < std::min<std::uint32_t>(entry.count, 16); ++k) pending.push_back(entry.value(tiff, k));
          break;
        case 271:  // Make
          if (seen.size() == 1) contents.make = tiff.text(entry.valuesAt, entry.count);
          break;
        default: break;
      }
    }
    if (raw) {
      contents.rawData = true;
      contents.rawDataBeyondEnd = contents.rawDataBeyondEnd || (checkData && dataBeyondEnd(tiff, offsets, counts));
    }
    if (const std::uint64_t next = tiff.u32(ifd + 2 + 12 * std::uint64_t{entries}); next != 0) pending.push_back(next);
  }
  return contents;
}

bool tiffStructured(std::span<const std::uint8_t> b) {
  if (b.size() < 8 || !((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M'))) return false;
  return (b[0] == 'I' ? le16(&b[2]) : be16(&b[2])) == 42;
}

// --- development ---

Raw openRaw(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 12 && std::memcmp(&bytes[4], "ftypcrx ", 8) == 0 && !cr3BoxesWellFormed(bytes))
    throw CodecFailure("the CR3 boxes are damaged");
  auto raw = std::make_unique<Developer>();
  raw->set_memerror_handler(raw_ignoreMemoryError, nullptr);
  raw->set_dataerror_handler(raw_ignoreDataError, nullptr);
  const int result = raw->open_buffer(const_cast<std::uint8_t*>(bytes.data()), bytes.size());
  if (result != LIBRAW_SUCCESS) throw CodecFailure(libraw_strerror(result));
  return raw;
}

// Throws when a TIFF-structured raw's image data lies beyond the end of the file, which LibRaw
// would develop as black.
void requireDataInFile(const InputBytes& input) {
  std::uint8_t head[8] = {};
  if (input.readAt(0, head, 8) == 8 && tiffStructured(head)) {
    TiffReader tiff(input);
    if (tiffContents(tiff, true).rawDataBeyondEnd) throw CodecFailure("the raw image data lies beyond the end of the file");
  }
}

// Opens and develops the raw: LibRaw then holds its developed image (the sensor data is let go
// of). Throws when LibRaw fails.
Raw develop(const InputBytes& input) {
  Raw raw = openRaw(input.whole());
  // LibRaw works on a 4-sample, 16-bit copy of the sensor data.
  checkedBufferSize(raw->imgdata.sizes.raw_width, raw->imgdata.sizes.raw_height, 8);
  auto& params = raw->imgdata.params;
  params.output_bps = 16;
  params.output_color = 4;  // ProPhoto (ROMM) primaries
  params.gamm[0] = 1.0 / 1.8;
  params.gamm[1] = 0.0;
  params.use_camera_wb = 1;
  params.user_flip = 0;
  int result = raw->unpack();
  if (result == LIBRAW_SUCCESS) result = raw->dcraw_process();
  if (result != LIBRAW_SUCCESS) throw CodecFailure(libraw_strerror(result));
  raw->releaseSensorData();
  return raw;
}

struct DevelopedSize {
  std::size_t width = 0, height = 0;
};

DevelopedSize developedSize(LibRaw& raw) {
  int width = 0, height = 0, colors = 0, bits = 0;
  raw.get_mem_image_format(&width, &height, &colors, &bits);
  if (colors != 3 || bits != 16 || width <= 0 || height <= 0)
    throw CodecFailure("the developed image has an unexpected layout");
  return {static_cast<std::size_t>(width), static_cast<std::size_t>(height)};
}

RowFormat developedFormat(std::size_t width, std::size_t height) {
  RowFormat format;
  format.width = width;
  format.height = height;
  format.bitsPerComponent = 16;
  format.bitsPerPixel = 48;
  format.colorSpace = graphics::ColorSpace::named(graphics::names::rommRGB);
  format.alphaInfo = graphics::AlphaInfo::none;
  format.byteOrder = graphics::ByteOrder::little16;
  return format;
}

// The developed image's rows, read out of LibRaw's image through its output curve as LibRaw's own
// copy does (no rotation: the rows are the image's rows). Development waits for the first read.
class RawRowDecoder final : public RowDecoder {
 public:
  RawRowDecoder(RowFormat format, Input bytes) : RowDecoder(std::move(format)), bytes_(std::move(bytes)) {}

  std::size_t read(std::uint8_t* rows, std::size_t bytesPerRow, std::size_t count) override {
    if (!raw_) start();
    count = std::min(count, format().height - next_);
    const auto& image = raw_->imgdata.image;
    const std::uint16_t* curve = raw_->imgdata.color.curve;
    const std::size_t width = format().width;
    for (std::size_t y = 0; y < count; ++y, ++next_) {
      auto* out = reinterpret_cast<std::uint16_t*>(rows + y * bytesPerRow);
      const auto* in = image + next_ * width;
      for (std::size_t x = 0; x < width; ++x)
        for (std::size_t c = 0; c < 3; ++c) out[3 * x + c] = curve[in[x][c]];
    }
    return count;
  }

 private:
  void start() {
    Raw raw = develop(*bytes_);
    const DevelopedSize size = developedSize(*raw);
    const auto& sizes = raw->imgdata.sizes;
    if (size.width != format().width || size.height != format().height || sizes.iwidth != sizes.width ||
        sizes.iheight != sizes.height || sizes.flip != 0 || raw->imgdata.image == nullptr)
      throw CodecFailure("the developed image has an unexpected size");
    // LibRaw sets its output curve as it copies the image out; a copy into one row, over and over,
    // sets it without a second image.
    std::vector<std::uint8_t> row(size.width * 6);
    if (raw->copy_mem_image(row.data(), 0, 0) != LIBRAW_SUCCESS) throw CodecFailure("the developed image cannot be read");
    raw_ = std::move(raw);
  }

  Input bytes_;
  Raw raw_;
  std::size_t next_ = 0;
};

class RawDecoder final : public Decoder {
 public:
  explicit RawDecoder(Input bytes) : bytes_(std::move(bytes)) {
    Raw raw = openRaw(bytes_->whole());
    width_ = raw->imgdata.sizes.width;
    height_ = raw->imgdata.sizes.height;
    // Fuji's rotated sensors and non-square pixels change the size in development.
    sizeKnown_ = raw->is_fuji_rotated() == 0 && raw->imgdata.sizes.pixel_aspect == 1.0;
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

  // The developed image copied out of LibRaw's whole, for the sizes only development tells.
  graphics::Image decode(std::size_t index) override {
    requireDataInFile(*bytes_);
    if (auto rows = rowDecoder(index)) return decodeAllRows(*rows);
    Raw raw = develop(*bytes_);
    const DevelopedSize size = developedSize(*raw);
    const RowFormat format = developedFormat(size.width, size.height);
    auto pixels = graphics::makePixelsToOverwrite(checkedBufferSize(size.width, size.height, 6));
    if (raw->copy_mem_image(pixels->data(), static_cast<int>(format.bytesPerRow()), 0) != LIBRAW_SUCCESS)
      throw CodecFailure("the developed image cannot be read");
    return format.band(size.height, std::move(pixels));
  }

  std::unique_ptr<RowDecoder> rowDecoder(std::size_t) override {
    requireDataInFile(*bytes_);
    if (!sizeKnown_) return nullptr;
    return std::make_unique<RawRowDecoder>(developedFormat(width_, height_), bytes_);
  }

 private:
  Input bytes_;
  std::size_t width_ = 0, height_ = 0;
  bool sizeKnown_ = true;
};

// A raw type for a TIFF-structured file that holds raw data, named after the camera's maker.
std::string_view tiffRawType(std::span<const std::uint8_t> b, const InputBytes& input) {
  if (b[0] == 'I' && b[8] == 'C' && b[9] == 'R') return "com.canon.cr2-raw-image";
  TiffReader tiff(input);
  const TiffContents contents = tiffContents(tiff, false);
  if (contents.dng) return "com.adobe.raw-image";
  if (!contents.rawData) return "";
  if (contents.make.starts_with("NIKON")) return "com.nikon.raw-image";
  if (contents.make.starts_with("SONY")) return "com.sony.arw-raw-image";
  if (contents.make.starts_with("PENTAX")) return "com.pentax.raw-image";
  return "public.camera-raw-image";
}

std::string_view sniffInput(std::span<const std::uint8_t> b, const InputBytes& input) {
  if (b.size() < 16) return "";
  if (std::memcmp(b.data(), "FUJIFILMCCD-RAW", 15) == 0) return "com.fuji.raw-image";
  if (std::memcmp(&b[4], "ftypcrx ", 8) == 0) return "com.canon.cr3-raw-image";
  if (std::memcmp(b.data(), "IIRO", 4) == 0 || std::memcmp(b.data(), "IIRS", 4) == 0 ||
      std::memcmp(b.data(), "MMOR", 4) == 0)
    return "com.olympus.raw-image";
  if (std::memcmp(b.data(), "IIU\0", 4) == 0) return "com.panasonic.rw2-raw-image";
  if (tiffStructured(b)) return tiffRawType(b, input);
  return "";
}

// The first bytes alone.
std::string_view sniff(std::span<const std::uint8_t> b) {
  return sniffInput(b, InputBytes(std::make_shared<std::vector<std::uint8_t>>(b.begin(), b.end())));
}

std::unique_ptr<Decoder> openDecoder(Input bytes, std::string_view) {
  return std::make_unique<RawDecoder>(std::move(bytes));
}

}  // namespace

const Codec rawCodec{"camera raw", sniff, openDecoder, {}, nullptr, nullptr, sniffInput};

}  // namespace tavrin::imageio::detail
