// TIFF through libtiff, read from the file where libtiff asks and written as strips fill: one image
// per directory; 1- to 16-bit integer and 32-bit float samples; gray, RGB, palette, CMYK and CIE
// Lab; associated and unassociated alpha, contiguous or separate planes; the ICC tag. Strips and
// tiles of whole-byte samples are decoded a band of rows at a time at their own depth (the
// whole-image decode is every band); other layouts go through libtiff's RGBA reader at 8 bits.
// Images are written a band of rows at a time into strips. libtiff's messages go to per-handle
// handlers and are kept, never printed.
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/imageio/codec.hpp"
#include "platform/imageio/image_source.hpp"
#include "platform/imageio/metadata.hpp"

namespace tavrin::imageio::detail {
namespace {

// A file being read: libtiff's client reads by offset through a buffer (random access, as
// libtiff needs), so that only the parts of the file it asks for are read.
struct Reading {
  std::optional<BufferedReader> reader;
  std::uint64_t at = 0;
  std::string lastError;
};

// A file being written, into memory.
struct Writing {
  Bytes* output = nullptr;
  std::size_t size = 0;
  std::size_t at = 0;
  std::string lastError;
};

extern "C" {
tmsize_t tiff_fileRead(thandle_t handle, void* out, tmsize_t length) {
  auto* file = static_cast<Reading*>(handle);
  if (length < 0) return -1;
  try {
    const std::size_t got = file->reader->read(file->at, out, static_cast<std::size_t>(length));
    file->at += got;
    return static_cast<tmsize_t>(got);
  } catch (const CodecFailure& failure) {
    file->lastError = failure.what();
    return -1;
  }
}
tmsize_t tiff_fileWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t tiff_fileSeek(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<Reading*>(handle);
  const std::uint64_t base = whence == SEEK_CUR ? file->at : whence == SEEK_END ? file->reader->input().size() : 0;
  file->at = base + offset;
  return file->at;
}
toff_t tiff_fileSize(thandle_t handle) { return static_cast<Reading*>(handle)->reader->input().size(); }

tmsize_t tiff_memoryRead(thandle_t handle, void* out, tmsize_t length) {
  auto* memory = static_cast<Writing*>(handle);
  if (length < 0) return 0;
  const std::size_t available = memory->at < memory->size ? memory->size - memory->at : 0;
  const std::size_t n = std::min(available, static_cast<std::size_t>(length));
  std::memcpy(out, memory->output->data() + memory->at, n);
  memory->at += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t tiff_memoryWrite(thandle_t handle, void* in, tmsize_t length) {
  auto* memory = static_cast<Writing*>(handle);
  if (length < 0) return 0;
  const std::size_t end = memory->at + static_cast<std::size_t>(length);
  if (memory->output->size() < end) memory->output->resize(end);
  std::memcpy(memory->output->data() + memory->at, in, static_cast<std::size_t>(length));
  memory->at = end;
  memory->size = std::max(memory->size, end);
  return length;
}
toff_t tiff_memorySeek(thandle_t handle, toff_t offset, int whence) {
  auto* memory = static_cast<Writing*>(handle);
  std::size_t base = whence == SEEK_CUR ? memory->at : whence == SEEK_END ? memory->size : 0;
  memory->at = base + static_cast<std::size_t>(offset);
  return memory->at;
}
toff_t tiff_memorySize(thandle_t handle) { return static_cast<Writing*>(handle)->size; }
int tiff_close(thandle_t) { return 0; }
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}
int onTiffError(TIFF*, void* user, const char*, const char* format, va_list arguments) {
  char text[256];
  // libtiff hands over its own format string.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::vsnprintf(text, sizeof text, format, arguments);
#pragma GCC diagnostic pop
  if (user != nullptr) *static_cast<std::string*>(user) = text;
  return 1;
}
int onTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }
}

struct TiffDeleter {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffDeleter>;
struct OptionsDeleter {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

std::unique_ptr<TIFFOpenOptions, OptionsDeleter> optionsFor(std::string& lastError) {
  std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
  if (!options) throw std::bad_alloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onTiffError, &lastError);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onTiffWarning, &lastError);
  return options;
}

// Opens the input for reading (never mapped: libtiff reads what it needs through the client).
TiffHandle openTiff(Reading& file, const InputBytes& input) {
  file.reader.emplace(input, 4096);
  file.at = 0;
  auto options = optionsFor(file.lastError);
  // No single allocation beyond the decoding limit, but room for tags and strip buffers however
  // low the limit is set (the pixel buffer itself is checked separately).
  TIFFOpenOptionsSetMaxSingleMemAlloc(
      options.get(), static_cast<tmsize_t>(std::clamp<std::size_t>(decodeLimit(), 64ul << 20, 1ul << 40)));
  return TiffHandle(TIFFClientOpenExt("file", "rm", &file, tiff_fileRead, tiff_fileWrite, tiff_fileSeek, tiff_close,
                                      tiff_fileSize, tiff_map, tiff_unmap, options.get()));
}

TiffHandle openTiff(Writing& memory) {
  auto options = optionsFor(memory.lastError);
  return TiffHandle(TIFFClientOpenExt("memory", "w", &memory, tiff_memoryRead, tiff_memoryWrite, tiff_memorySeek,
                                      tiff_close, tiff_memorySize, tiff_map, tiff_unmap, options.get()));
}

// What a directory holds, from its tags.
struct Layout {
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
  std::uint16_t format = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE;
  std::uint16_t extraCount = 0;
  const std::uint16_t* extra = nullptr;
  std::uint16_t inkSet = INKSET_CMYK;
  int colorChannels = 1;
  bool alpha = false;
  bool associated = false;
  graphics::ColorModel model = graphics::ColorModel::monochrome;
  std::span<const std::uint8_t> icc;
};

Layout layoutOf(TIFF* tiff) {
  Layout layout;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &layout.planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &layout.format);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &layout.compression);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &layout.inkSet);
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.photometric))
    layout.photometric = layout.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &layout.extraCount, &layout.extra);
  switch (layout.photometric) {
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_YCBCR:
    case PHOTOMETRIC_PALETTE:
      layout.model = graphics::ColorModel::rgb;
      layout.colorChannels = layout.photometric == PHOTOMETRIC_PALETTE ? 1 : 3;
      break;
    case PHOTOMETRIC_SEPARATED:
      layout.model = graphics::ColorModel::cmyk;
      layout.colorChannels = 4;
      break;
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
      layout.model = graphics::ColorModel::lab;
      layout.colorChannels = 3;
      break;
    default:
      layout.model = graphics::ColorModel::monochrome;
      layout.colorChannels = 1;
  }
  if (layout.samples > layout.colorChannels) {
    // The first extra sample is alpha unless declared otherwise; an undeclared extra counts as alpha.
    const std::uint16_t kind = layout.extraCount > 0 && layout.extra != nullptr ? layout.extra[0] : EXTRASAMPLE_UNASSALPHA;
    layout.alpha = kind == EXTRASAMPLE_ASSOCALPHA || kind == EXTRASAMPLE_UNASSALPHA || kind == EXTRASAMPLE_UNSPECIFIED;
    layout.associated = kind == EXTRASAMPLE_ASSOCALPHA;
  }
  std::uint32_t iccLength = 0;
  void* icc = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc != nullptr)
    layout.icc = {static_cast<const std::uint8_t*>(icc), iccLength};
  return layout;
}

// Whether the scanline reader handles the layout; the rest goes through libtiff's RGBA reader.
bool readsByScanline(TIFF* tiff, const Layout& layout) {
  // Tiles are read as such when their samples are whole bytes.
  if (TIFFIsTiled(tiff) && (layout.bits < 8 || layout.photometric == PHOTOMETRIC_YCBCR)) return false;
  if (layout.photometric == PHOTOMETRIC_YCBCR) return layout.compression == COMPRESSION_JPEG;
  if (layout.samples < layout.colorChannels) return false;
  if (layout.format == SAMPLEFORMAT_IEEEFP) return layout.bits == 32;
  if (layout.format != SAMPLEFORMAT_UINT && layout.format != SAMPLEFORMAT_INT) return false;
  if (layout.bits == 8 || layout.bits == 16) return true;
  return (layout.bits == 1 || layout.bits == 2 || layout.bits == 4) && layout.samples == 1;
}

std::uint32_t sampleAt(const std::uint8_t* row, std::size_t index, int bits) {
  switch (bits) {
    case 8: return row[index];
    case 16: {
      std::uint16_t value;
      std::memcpy(&value, row + 2 * index, 2);
      return value;
    }
    case 32: {
      float value;
      std::memcpy(&value, row + 4 * index, 4);
      if (!(value > 0.0f)) return 0;
      return static_cast<std::uint32_t>(std::lround(std::min(value, 1.0f) * 65535.0f));
    }
    default: {
      const std::size_t bit = index * static_cast<std::size_t>(bits);
      const int shift = 8 - bits - static_cast<int>(bit % 8);
      const std::uint32_t value = (row[bit / 8] >> shift) & ((1u << bits) - 1);
      return value * 255u / ((1u << bits) - 1);  // scaled to 8 bits
    }
  }
}

// A sample of 1 to 16 bits as stored, unscaled (palette indices).
std::uint32_t rawSample(const std::uint8_t* row, std::size_t index, int bits) {
  if (bits == 8) return row[index];
  if (bits == 16) {
    std::uint16_t value;
    std::memcpy(&value, row + 2 * index, 2);
    return value;
  }
  const std::size_t bit = index * static_cast<std::size_t>(bits);
  return (row[bit / 8] >> (8 - bits - static_cast<int>(bit % 8))) & ((1u << bits) - 1);
}

// How a directory's stored rows become decoded rows: the layout, and what the decoded rows hold.
struct Unpacking {
  Layout layout;
  bool palette = false;
  const std::uint16_t* red = nullptr;
  const std::uint16_t* green = nullptr;
  const std::uint16_t* blue = nullptr;
  int outBits = 8;
  int outChannels = 1;
  bool separate = false;
  std::size_t planes = 1;
};

// One decoded row from the stored row of each plane (`lines`), as the whole-image decode gives it.
void unpackRow(const Unpacking& u, const std::uint8_t* const* lines, std::size_t width, std::uint8_t* out) {
  const Layout& layout = u.layout;
  const int maximum = u.outBits == 16 ? 65535 : 255;
  const auto channels = static_cast<std::size_t>(u.outChannels);
  for (std::size_t x = 0; x < width; ++x) {
    std::uint32_t values[5] = {};
    for (int c = 0; c < u.outChannels && !u.palette; ++c) {
      values[c] = u.separate ? sampleAt(lines[c], x, layout.bits)
                             : sampleAt(lines[0], x * layout.samples + static_cast<std::size_t>(c), layout.bits);
    }
    if (u.palette) {
      const std::uint32_t k = rawSample(lines[0], x * layout.samples, layout.bits);
      values[0] = u.red[k] >> 8;
      values[1] = u.green[k] >> 8;
      values[2] = u.blue[k] >> 8;
      if (layout.alpha)
        values[3] = u.separate ? sampleAt(lines[1], x, layout.bits) : sampleAt(lines[0], x * layout.samples + 1, layout.bits);
    }
    if (layout.photometric == PHOTOMETRIC_MINISWHITE) values[0] = static_cast<std::uint32_t>(maximum) - values[0];
    if (layout.photometric == PHOTOMETRIC_CIELAB && layout.format != SAMPLEFORMAT_IEEEFP) {
      // a* and b* are signed in CIELAB files; the Lab space stores them offset by half the range.
      const std::uint32_t half = u.outBits == 16 ? 0x8000u : 0x80u;
      values[1] ^= half;
      values[2] ^= half;
    }
    for (std::size_t c = 0; c < channels; ++c) {
      if (u.outBits == 8) {
        out[x * channels + c] = static_cast<std::uint8_t>(values[c]);
      } else {
        const auto v = static_cast<std::uint16_t>(values[c]);
        std::memcpy(out + 2 * (x * channels + c), &v, 2);
      }
    }
  }
}

// A libtiff handle of its own over the input, on directory `index`.
struct DirectoryHandle {
  std::unique_ptr<Reading> file = std::make_unique<Reading>();
  TiffHandle tiff;

  DirectoryHandle(const InputBytes& input, std::size_t index) {
    tiff = openTiff(*file, input);
    if (!tiff || !TIFFSetDirectory(tiff.get(), static_cast<tdir_t>(index))) throw CodecFailure(error("the directory cannot be read"));
  }
  std::string error(const char* fallback) const { return file->lastError.empty() ? fallback : file->lastError; }
};

// One directory decoded a band of rows at a time. Strips are read in order by scanline, one handle
// per plane, so that only the strips under the rows asked for are read and decoded (libtiff reads
// a large strip in parts); tiles a row of tiles at a time. Layouts that go through libtiff's RGBA
// reader have none. `whole`: all rows are wanted at once, so the decoded image must fit the
// decoding limit.
class TiffRowDecoder final : public RowDecoder {
 public:
  static std::unique_ptr<TiffRowDecoder> open(Input bytes, std::size_t index, bool whole) {
    DirectoryHandle first(*bytes, index);
    TIFF* tiff = first.tiff.get();
    Unpacking u;
    u.layout = layoutOf(tiff);
    Layout& layout = u.layout;
    if (layout.width == 0 || layout.height == 0) throw CodecFailure("the image has no pixels");
    if (!readsByScanline(tiff, layout)) return nullptr;
    u.palette = layout.photometric == PHOTOMETRIC_PALETTE;
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (u.palette && !TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue)) throw CodecFailure("the palette is missing");
    u.red = red;
    u.green = green;
    u.blue = blue;
    u.outBits = (layout.bits > 8 && !u.palette) ? 16 : 8;
    const int outColours = u.palette ? 3 : layout.colorChannels;
    u.outChannels = outColours + (layout.alpha ? 1 : 0);
    u.separate = layout.planar == PLANARCONFIG_SEPARATE && layout.samples > 1;
    if (u.separate && u.outChannels > 5) throw CodecFailure("too many sample planes");
    u.planes = u.separate ? static_cast<std::size_t>(layout.colorChannels + (layout.alpha ? 1 : 0)) : 1;
    const std::size_t width = layout.width, height = layout.height;
    const std::size_t bytesPerPixel = static_cast<std::size_t>(u.outChannels * u.outBits / 8);
    // Over the decoding limit fails here, before any pixel is decoded.
    if (whole) checkedBufferSize(width, height, bytesPerPixel);

    RowFormat format;
    format.width = width;
    format.height = height;
    format.bitsPerComponent = static_cast<std::size_t>(u.outBits);
    format.bitsPerPixel = static_cast<std::size_t>(u.outBits * u.outChannels);
    format.colorSpace = spaceFor(layout.model, layout.icc);
    format.alphaInfo = !layout.alpha        ? graphics::AlphaInfo::none
                       : layout.associated ? graphics::AlphaInfo::premultipliedLast
                                           : graphics::AlphaInfo::last;
    format.byteOrder = u.outBits == 16 ? graphics::ByteOrder::little16 : graphics::ByteOrder::byteOrderDefault;
    // The tags' storage belongs to the handle: the layout's profile is not used past here.
    layout.icc = {};

    std::unique_ptr<TiffRowDecoder> decoder(new TiffRowDecoder(std::move(format), bytes, u));
    decoder->handles_.push_back(std::move(first));
    const bool tiled = TIFFIsTiled(tiff) != 0;
    for (std::size_t plane = 1; plane < u.planes && !tiled; ++plane) decoder->handles_.emplace_back(*bytes, index);
    for (DirectoryHandle& handle : decoder->handles_)
      if (layout.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(handle.tiff.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    if (layout.photometric == PHOTOMETRIC_YCBCR) decoder->unpacking_.layout.photometric = PHOTOMETRIC_RGB;
    decoder->prepare(tiled);
    return decoder;
  }

  std::size_t read(std::uint8_t* rows, std::size_t bytesPerRow, std::size_t count) override {
    if (failed_) throw CodecFailure("the pixel data is damaged");
    count = std::min(count, format().height - next_);
    const std::uint8_t* lines[5] = {};
    for (std::size_t i = 0; i < count; ++i, ++next_) {
      std::uint8_t* out = rows + i * bytesPerRow;
      try {
        if (direct_ && !tiled_) {
          readScanline(handles_.front(), out, next_, 0);
          continue;
        }
        storedRow(next_, lines);
      } catch (const CodecFailure&) {
        failed_ = true;
        throw;
      }
      if (direct_) {
        std::memcpy(out, lines[0], lineBytes_);
      } else {
        unpackRow(unpacking_, lines, format().width, out);
      }
    }
    return count;
  }

 private:
  TiffRowDecoder(RowFormat format, Input bytes, const Unpacking& unpacking)
      : RowDecoder(std::move(format)), bytes_(std::move(bytes)), unpacking_(unpacking) {}

  void prepare(bool tiled) {
    TIFF* tiff = handles_.front().tiff.get();
    const tmsize_t scanlineSize = TIFFScanlineSize(tiff);
    if (scanlineSize <= 0) throw CodecFailure("the scanline size is invalid");
    lineBytes_ = static_cast<std::size_t>(scanlineSize);
    // Stored rows that are already decoded rows (whole-byte unsigned samples, every one kept, in
    // one plane, nothing to turn around) are taken as they are.
    const Layout& layout = unpacking_.layout;
    direct_ = !unpacking_.palette && !unpacking_.separate && (layout.bits == 8 || layout.bits == 16) &&
              layout.format == SAMPLEFORMAT_UINT && layout.photometric != PHOTOMETRIC_MINISWHITE &&
              layout.photometric != PHOTOMETRIC_CIELAB && layout.samples == unpacking_.outChannels &&
              lineBytes_ == format().bytesPerRow();
    if (!tiled) {
      lines_.resize(checkedBufferSize(lineBytes_, unpacking_.planes, 1));
      return;
    }
    tiled_ = true;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth_);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight_);
    const tmsize_t tileBytes = TIFFTileSize(tiff);
    const tmsize_t tileRowBytes = TIFFTileRowSize(tiff);
    if (tileWidth_ == 0 || tileHeight_ == 0 || tileBytes <= 0 || tileRowBytes <= 0)
      throw CodecFailure("the tile size is invalid");
    tileRowBytes_ = static_cast<std::size_t>(tileRowBytes);
    pixelBytes_ = tileRowBytes_ / tileWidth_;
    tileBytes_ = static_cast<std::size_t>(tileBytes);
    tile_.resize(checkedBufferSize(tileBytes_, 1, 1));
    const std::size_t rows = std::min<std::size_t>(tileHeight_, format().height);
    // One row of tiles of every plane.
    lines_.resize(checkedBufferSize(checkedBufferSize(lineBytes_, rows, 1), unpacking_.planes, 1));
  }

  // Points `lines` at the stored row `y` of each plane, reading what it needs.
  void storedRow(std::size_t y, const std::uint8_t** lines) {
    const std::size_t planes = unpacking_.planes;
    if (!tiled_) {
      for (std::size_t plane = 0; plane < planes; ++plane) {
        std::uint8_t* line = lines_.data() + plane * lineBytes_;
        readScanline(handles_[unpacking_.separate ? plane : 0], line, y, plane);
        lines[plane] = line;
      }
      return;
    }
    const std::size_t tileRow = y / tileHeight_;
    if (tileRow != loadedTileRow_) loadTileRow(tileRow);
    const std::size_t rows = std::min<std::size_t>(tileHeight_, format().height);
    for (std::size_t plane = 0; plane < planes; ++plane)
      lines[plane] = lines_.data() + (plane * rows + (y - tileRow * tileHeight_)) * lineBytes_;
  }

  static void readScanline(DirectoryHandle& handle, std::uint8_t* line, std::size_t y, std::size_t plane) {
    if (TIFFReadScanline(handle.tiff.get(), line, static_cast<std::uint32_t>(y), static_cast<std::uint16_t>(plane)) < 0)
      throw CodecFailure(handle.error("the pixel data is damaged"));
  }

  // Every tile of one row of tiles, of every plane, into lines_.
  void loadTileRow(std::size_t tileRow) {
    const DirectoryHandle& handle = handles_.front();
    TIFF* tiff = handle.tiff.get();
    const std::size_t width = format().width, height = format().height;
    const std::size_t rows = std::min<std::size_t>(tileHeight_, height);
    const auto y = static_cast<std::uint32_t>(tileRow * tileHeight_);
    const std::size_t tileRows = std::min<std::size_t>(tileHeight_, height - y);
    for (std::size_t plane = 0; plane < unpacking_.planes; ++plane)
      for (std::uint32_t x = 0; x < width; x += tileWidth_) {
        const tstrile_t number = TIFFComputeTile(tiff, x, y, 0, static_cast<std::uint16_t>(plane));
        if (TIFFReadEncodedTile(tiff, number, tile_.data(), static_cast<tmsize_t>(tileBytes_)) < 0)
          throw CodecFailure(handle.error("the pixel data is damaged"));
        const std::size_t columns = std::min<std::size_t>(tileWidth_, width - x);
        for (std::size_t row = 0; row < tileRows; ++row)
          std::memcpy(lines_.data() + (plane * rows + row) * lineBytes_ + x * pixelBytes_,
                      tile_.data() + row * tileRowBytes_, columns * pixelBytes_);
      }
    loadedTileRow_ = tileRow;
  }

  Input bytes_;
  Unpacking unpacking_;
  std::vector<DirectoryHandle> handles_;
  std::size_t next_ = 0;
  bool failed_ = false;
  bool direct_ = false;
  std::size_t lineBytes_ = 0;
  std::vector<std::uint8_t> lines_;  // the stored rows being unpacked, plane after plane
  bool tiled_ = false;
  std::uint32_t tileWidth_ = 0, tileHeight_ = 0;
  std::size_t tileRowBytes_ = 0, pixelBytes_ = 0, tileBytes_ = 0;
  std::vector<std::uint8_t> tile_;
  std::size_t loadedTileRow_ = static_cast<std::size_t>(-1);
};

class TiffDecoder final : public Decoder {
 public:
  explicit TiffDecoder(Input bytes) : bytes_(std::move(bytes)) {
    tiff_ = openTiff(file_, *bytes_);
    if (!tiff_) throw CodecFailure(file_.lastError.empty() ? "no image directory" : file_.lastError);
    count_ = TIFFNumberOfDirectories(tiff_.get());
  }

  std::size_t count() override { return count_; }

  Properties properties(std::size_t index) override {
    select(index);
    const Layout layout = layoutOf(tiff_.get());
    Header header;
    header.width = layout.width;
    header.height = layout.height;
    header.depth = layout.bits == 32 ? 16 : layout.bits;
    header.hasAlpha = layout.alpha;
    header.model = layout.model;
    header.indexed = layout.photometric == PHOTOMETRIC_PALETTE;
    header.isFloat = layout.format == SAMPLEFORMAT_IEEEFP;
    header.space = spaceFor(layout.model, layout.icc);
    Properties properties = structuralProperties(header);
    float xResolution = 0, yResolution = 0;
    std::uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tiff_.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
    if (TIFFGetField(tiff_.get(), TIFFTAG_XRESOLUTION, &xResolution) &&
        TIFFGetField(tiff_.get(), TIFFTAG_YRESOLUTION, &yResolution) && xResolution > 0 && yResolution > 0 &&
        unit != RESUNIT_NONE) {
      const double scale = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
      properties.set(std::string(keys::dpiWidth), xResolution * scale);
      properties.set(std::string(keys::dpiHeight), yResolution * scale);
    }
    // exiv2 reads the metadata of the first directory from a copy of the bytes it occupies.
    if (index == 0) metadata::readTiff(*bytes_, properties);
    return properties;
  }

  graphics::Image decode(std::size_t index) override {
    select(index);
    const Layout layout = layoutOf(tiff_.get());
    if (layout.width == 0 || layout.height == 0) throw CodecFailure("the image has no pixels");
    if (!readsByScanline(tiff_.get(), layout)) return decodeRGBA(layout);
    return decodeAllRows(*TiffRowDecoder::open(bytes_, index, true));
  }

  std::unique_ptr<RowDecoder> rowDecoder(std::size_t index) override {
    select(index);
    return TiffRowDecoder::open(bytes_, index, false);
  }

 private:
  void select(std::size_t index) {
    if (index >= count_ || !TIFFSetDirectory(tiff_.get(), static_cast<tdir_t>(index)))
      throw CodecFailure(file_.lastError.empty() ? "the directory cannot be read" : file_.lastError);
  }

  graphics::Image decodeRGBA(const Layout& layout) {
    const std::size_t width = layout.width, height = layout.height;
    auto pixels = makeBuffer(checkedBufferSize(width, height, 4));
    if (!TIFFReadRGBAImageOriented(tiff_.get(), layout.width, layout.height,
                                   reinterpret_cast<std::uint32_t*>(pixels->data()), ORIENTATION_TOPLEFT, 0))
      throw CodecFailure(file_.lastError.empty() ? "the pixel data is damaged" : file_.lastError);
    // The RGBA reader yields R, G, B, A bytes in memory on a little-endian host; alpha premultiplied.
    const bool rgb = layout.model != graphics::ColorModel::monochrome || layout.photometric == PHOTOMETRIC_PALETTE;
    if (rgb || layout.alpha) {
      return graphics::Image(width, height, 8, 32, width * 4, defaultSpace(graphics::ColorModel::rgb),
                             layout.alpha ? graphics::AlphaInfo::premultipliedLast : graphics::AlphaInfo::noneSkipLast,
                             graphics::ByteOrder::byteOrderDefault, std::move(pixels));
    }
    auto gray = makeBuffer(width * height);
    for (std::size_t i = 0; i < width * height; ++i) (*gray)[i] = (*pixels)[4 * i];
    return graphics::Image(width, height, 8, 8, width, spaceFor(graphics::ColorModel::monochrome, layout.icc),
                           graphics::AlphaInfo::none, graphics::ByteOrder::byteOrderDefault, std::move(gray));
  }

  Input bytes_;
  Reading file_;
  TiffHandle tiff_;
  std::size_t count_ = 0;
};

std::string_view sniff(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 8) return "";
  const bool little = bytes[0] == 'I' && bytes[1] == 'I' && (bytes[2] == 42 || bytes[2] == 43) && bytes[3] == 0;
  const bool big = bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && (bytes[3] == 42 || bytes[3] == 43);
  return little || big ? "public.tiff" : "";
}

std::unique_ptr<Decoder> openDecoder(Input bytes, std::string_view) {
  return std::make_unique<TiffDecoder>(std::move(bytes));
}

// --- writing ---

std::uint16_t photometricOf(graphics::ColorModel model) {
  switch (model) {
    case graphics::ColorModel::monochrome: return PHOTOMETRIC_MINISBLACK;
    case graphics::ColorModel::rgb: return PHOTOMETRIC_RGB;
    case graphics::ColorModel::cmyk: return PHOTOMETRIC_SEPARATED;
    case graphics::ColorModel::lab: return PHOTOMETRIC_ICCLAB;
    default: throw CodecFailure("TIFF holds only gray, RGB, CMYK and Lab images");
  }
}

// How an image is written: LZW with the horizontal predictor, contiguous samples, strips of
// libtiff's default height, the ICC profile and the resolution.
struct TiffSettings {
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 8, channels = 3, photometric = PHOTOMETRIC_RGB;
  int colours = 3;
  bool alpha = false, premultiplied = false;
  std::vector<std::uint8_t> icc;
  std::optional<std::pair<float, float>> dpi;
};

TiffSettings tiffSettingsFor(const RowFormat& format, const Properties& properties) {
  if (!format.colorSpace) throw CodecFailure("an image without colour space cannot be written");
  if (format.bitsPerComponent != 8 && format.bitsPerComponent != 16)
    throw CodecFailure("only 8- and 16-bit samples can be written");
  if (format.width > UINT32_MAX || format.height > UINT32_MAX) throw CodecFailure("the image is too large for TIFF");
  TiffSettings settings;
  settings.width = static_cast<std::uint32_t>(format.width);
  settings.height = static_cast<std::uint32_t>(format.height);
  settings.bits = static_cast<std::uint16_t>(format.bitsPerComponent);
  settings.photometric = photometricOf(format.colorSpace->model());
  settings.colours = format.colorSpace->componentCount();
  settings.alpha = graphics::hasRealAlpha(format.alphaInfo);
  settings.premultiplied = format.alphaInfo == graphics::AlphaInfo::premultipliedLast ||
                           format.alphaInfo == graphics::AlphaInfo::premultipliedFirst;
  settings.channels = static_cast<std::uint16_t>(settings.colours + (settings.alpha ? 1 : 0));
  const auto& icc = format.colorSpace->iccData();
  settings.icc.assign(icc.begin(), icc.end());
  const Value* dpiX = properties.find(keys::dpiWidth);
  const Value* dpiY = properties.find(keys::dpiHeight);
  if (dpiX != nullptr && dpiY != nullptr && dpiX->number() && dpiY->number() && *dpiX->number() > 0 &&
      *dpiY->number() > 0) {
    settings.dpi = {static_cast<float>(*dpiX->number()), static_cast<float>(*dpiY->number())};
  }
  return settings;
}

// Sets the tags of `settings` on a new directory; returns the strip height.
std::uint32_t setTags(TIFF* t, const TiffSettings& settings) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, settings.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, settings.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, settings.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, settings.channels);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, settings.photometric);
  if (settings.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  if (settings.alpha) {
    const std::uint16_t extra[] = {
        static_cast<std::uint16_t>(settings.premultiplied ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA)};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  const std::uint32_t rowsPerStrip = TIFFDefaultStripSize(t, 0);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(settings.icc.size()), settings.icc.data());
  if (settings.dpi) {
    TIFFSetField(t, TIFFTAG_XRESOLUTION, settings.dpi->first);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, settings.dpi->second);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  }
  return rowsPerStrip;
}

// Reads the integers of a classic TIFF held in memory, in its byte order; nothing past its end.
struct TiffBytes {
  std::span<const std::uint8_t> file;
  bool littleEndian;

  explicit TiffBytes(std::span<const std::uint8_t> bytes) : file(bytes), littleEndian(!bytes.empty() && bytes[0] == 'I') {}
  std::optional<std::uint32_t> read(std::size_t at, std::size_t size) const {
    if (at > file.size() || size > file.size() - at) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = value << 8 | file[littleEndian ? at + size - 1 - i : at + i];
    return value;
  }
  static void put(Bytes& into, std::size_t at, std::uint32_t value, std::size_t size, bool littleEndian) {
    for (std::size_t i = 0; i < size; ++i)
      into[at + (littleEndian ? i : size - 1 - i)] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  // The first directory's offset, or nothing for a file that is not a classic TIFF.
  std::optional<std::uint32_t> firstDirectory() const {
    if (read(2, 2) != 42u) return std::nullopt;
    return read(4, 4);
  }

  // One entry of a directory, where it starts and what it holds.
  struct Entry {
    std::size_t at;
    std::uint32_t tag, type, count, value;
  };
  // The entries of the first directory, or nothing when any of them lies outside the file.
  std::optional<std::vector<Entry>> firstEntries() const {
    const std::optional<std::uint32_t> directory = firstDirectory();
    const std::optional<std::uint32_t> count = directory ? read(*directory, 2) : std::nullopt;
    if (!count) return std::nullopt;
    std::vector<Entry> entries;
    for (std::uint32_t i = 0; i < *count; ++i) {
      const std::size_t at = *directory + 2 + std::size_t{12} * i;
      const std::optional<std::uint32_t> tag = read(at, 2), type = read(at + 2, 2), values = read(at + 4, 4),
                                         value = read(at + 8, 4);
      if (!tag || !type || !values || !value) return std::nullopt;
      entries.push_back({at, *tag, *type, *values, *value});
    }
    return entries;
  }
};

// Bytes a value of a TIFF field type takes; 0 for a type that is not known.
std::size_t typeSize(std::uint32_t type) {
  switch (type) {
    case TIFF_BYTE: case TIFF_ASCII: case TIFF_SBYTE: case TIFF_UNDEFINED: return 1;
    case TIFF_SHORT: case TIFF_SSHORT: return 2;
    case TIFF_LONG: case TIFF_SLONG: case TIFF_FLOAT: return 4;
    case TIFF_RATIONAL: case TIFF_SRATIONAL: case TIFF_DOUBLE: return 8;
    default: return 0;
  }
}

// libtiff's file of one directory and `strips` one-byte strips, which it puts first, laid out
// with the strips last instead: the directory and its values move up, their offsets with them.
// Nothing when the file holds more than that one plain directory.
std::optional<Bytes> withStripsLast(std::span<const std::uint8_t> file, std::uint32_t strips) {
  const TiffBytes tiff(file);
  const std::optional<std::vector<TiffBytes::Entry>> entries = tiff.firstEntries();
  if (!entries) return std::nullopt;
  const std::uint32_t directory = *tiff.firstDirectory();
  if (directory < 8 + std::size_t{strips} || tiff.read(directory + 2 + std::size_t{12} * entries->size(), 4) != 0u)
    return std::nullopt;
  const std::size_t shift = directory - 8;
  Bytes moved(file.begin(), file.begin() + 8);
  moved.insert(moved.end(), file.begin() + directory, file.end());
  TiffBytes::put(moved, 4, 8, 4, tiff.littleEndian);
  const std::size_t stripsAt = moved.size() + (moved.size() & 1);
  moved.resize(stripsAt + strips, 0);
  for (const TiffBytes::Entry& entry : *entries) {
    const std::size_t movedEntry = entry.at - shift;
    if (typeSize(entry.type) == 0) return std::nullopt;
    if (entry.tag == TIFFTAG_SUBIFD || entry.tag == TIFFTAG_EXIFIFD || entry.tag == TIFFTAG_GPSIFD) return std::nullopt;
    if (entry.tag == TIFFTAG_STRIPOFFSETS) {
      if (entry.type != TIFF_LONG || entry.count != strips) return std::nullopt;
      if (strips > 1 && entry.value < directory) return std::nullopt;
      const std::size_t table = strips > 1 ? entry.value - shift : movedEntry + 8;
      for (std::uint32_t strip = 0; strip < strips; ++strip)
        TiffBytes::put(moved, table + std::size_t{4} * strip, static_cast<std::uint32_t>(stripsAt + strip), 4,
                       tiff.littleEndian);
      if (strips > 1) TiffBytes::put(moved, movedEntry + 8, static_cast<std::uint32_t>(entry.value - shift), 4, tiff.littleEndian);
      continue;
    }
    if (typeSize(entry.type) * entry.count <= 4) continue;
    if (entry.value < directory) return std::nullopt;
    TiffBytes::put(moved, movedEntry + 8, static_cast<std::uint32_t>(entry.value - shift), 4, tiff.littleEndian);
  }
  return moved;
}

// Where a TIFF's strip tables sit, found in the file the metadata writer made around one byte of
// data per strip: the places of the two tables and of the data, which ends the file (the real
// strips take its place).
struct StripTables {
  bool littleEndian = true;
  std::size_t offsetsAt = 0;
  std::size_t countsAt = 0;
  std::size_t dataStart = 0;
};

std::optional<StripTables> stripTablesOf(std::span<const std::uint8_t> file, std::uint32_t strips) {
  const TiffBytes tiff(file);
  const std::optional<std::vector<TiffBytes::Entry>> entries = tiff.firstEntries();
  if (!entries || strips == 0) return std::nullopt;
  StripTables tables;
  tables.littleEndian = tiff.littleEndian;
  std::optional<std::size_t> offsetsAt, countsAt;
  for (const TiffBytes::Entry& entry : *entries) {
    if (entry.tag != TIFFTAG_STRIPOFFSETS && entry.tag != TIFFTAG_STRIPBYTECOUNTS) continue;
    if (entry.type != TIFF_LONG || entry.count != strips) return std::nullopt;
    // One strip: the value is the entry's own; more: the entry points at the table.
    (entry.tag == TIFFTAG_STRIPOFFSETS ? offsetsAt : countsAt) = strips > 1 ? entry.value : entry.at + 8;
  }
  if (!offsetsAt || !countsAt) return std::nullopt;
  tables.offsetsAt = *offsetsAt;
  tables.countsAt = *countsAt;
  const std::optional<std::uint32_t> first = tiff.read(tables.offsetsAt, 4);
  if (!first) return std::nullopt;
  tables.dataStart = *first;
  // One byte per strip, in order (each perhaps padded to a word), and nothing after them.
  std::size_t next = tables.dataStart;
  for (std::uint32_t i = 0; i < strips; ++i) {
    const std::optional<std::uint32_t> offset = tiff.read(tables.offsetsAt + std::size_t{4} * i, 4);
    if (!offset || *offset < next || *offset > next + 1) return std::nullopt;
    if (tiff.read(tables.countsAt + std::size_t{4} * i, 4) != 1u) return std::nullopt;
    next = *offset + std::size_t{1};
  }
  if (file.size() < next || file.size() > next + 1) return std::nullopt;
  return tables;
}

// The directory and metadata of the file, made beforehand around one byte of data per strip.
Bytes headFor(const TiffSettings& settings, const Properties& properties, std::uint32_t& strips) {
  Bytes output;
  Writing memory;
  memory.output = &output;
  {
    TiffHandle tiff = openTiff(memory);
    if (!tiff) throw CodecFailure(memory.lastError.empty() ? "the writer could not start" : memory.lastError);
    const std::uint32_t rowsPerStrip = setTags(tiff.get(), settings);
    strips = TIFFNumberOfStrips(tiff.get());
    if (rowsPerStrip == 0 || strips == 0) throw CodecFailure("the strips could not be laid out");
    std::uint8_t placeholder = 0;
    for (std::uint32_t strip = 0; strip < strips; ++strip) {
      if (TIFFWriteRawStrip(tiff.get(), strip, &placeholder, 1) != 1)
        throw CodecFailure(memory.lastError.empty() ? "the strips could not be laid out" : memory.lastError);
    }
    if (!TIFFWriteDirectory(tiff.get())) throw CodecFailure("the directory could not be written");
  }
  output.resize(memory.size);
  std::optional<Bytes> moved = withStripsLast(output, strips);
  if (!moved) return output;
  if (metadata::any(properties)) return metadata::write(*moved, properties);
  return std::move(*moved);
}

// libtiff's file while only its strips are wanted: every byte it appends after its 8-byte header
// goes on to the sink; the header, and the directory it writes when closed, are dropped.
struct StripPassing {
  ByteSink* sink = nullptr;
  std::uint64_t size = 0;
  std::uint64_t at = 0;
  bool stripsDone = false;
  std::exception_ptr failure;
  std::string lastError;
};

extern "C" {
tmsize_t tiff_passingRead(thandle_t, void*, tmsize_t) { return 0; }
tmsize_t tiff_passingWrite(thandle_t handle, void* in, tmsize_t length) {
  auto* file = static_cast<StripPassing*>(handle);
  if (length < 0) return -1;
  const auto count = static_cast<std::uint64_t>(length);
  const bool strip = !file->stripsDone && file->at >= 8;
  if (strip && file->at != file->size) {
    file->lastError = "a strip was not appended";
    return -1;
  }
  if (strip) {
    try {
      file->sink->write(std::span(static_cast<const std::uint8_t*>(in), count));
    } catch (...) {
      file->failure = std::current_exception();
      return -1;
    }
  }
  file->at += count;
  file->size = std::max(file->size, file->at);
  return length;
}
toff_t tiff_passingSeek(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<StripPassing*>(handle);
  const std::uint64_t base = whence == SEEK_CUR ? file->at : whence == SEEK_END ? file->size : 0;
  file->at = base + offset;
  return file->at;
}
toff_t tiff_passingSize(thandle_t handle) { return static_cast<StripPassing*>(handle)->size; }
}

// Writes rows as they come, LZW-compressed with the horizontal predictor into strips that go on to
// the sink as they fill. The directory and metadata are made first around placeholder strips and
// written ahead of them; at the end the strip tables in that head get the real places and sizes.
// Where the metadata writer lays a file out otherwise, the file is made in memory and the metadata
// written into it whole.
class TiffRowEncoder final : public RowEncoder {
 public:
  TiffRowEncoder(const RowFormat& format, const Properties& properties, ByteSink& sink)
      : settings_(tiffSettingsFor(format, properties)), properties_(properties), sink_(sink) {
    head_ = headFor(settings_, properties_, strips_);
    tables_ = stripTablesOf(head_, strips_);
    if (tables_) {
      head_.resize(tables_->dataStart);
      sink_.write(head_);
      passing_.sink = &sink_;
      tiff_ = TiffHandle(TIFFClientOpenExt("strips", "w", &passing_, tiff_passingRead, tiff_passingWrite,
                                           tiff_passingSeek, tiff_close, tiff_passingSize, tiff_map, tiff_unmap,
                                           optionsFor(passing_.lastError).get()));
    } else {
      Bytes().swap(head_);
      memory_.output = &output_;
      tiff_ = openTiff(memory_);
    }
    if (!tiff_) throw CodecFailure(error("the writer could not start"));
    setTags(tiff_.get(), settings_);
    if (TIFFNumberOfStrips(tiff_.get()) != strips_) throw CodecFailure("the strips could not be laid out");
  }

  void write(const graphics::Image& rows) override {
    if (!tiff_) throw CodecFailure("the image is already finished");
    if (rows.width() != settings_.width || rows.height() > settings_.height - written_)
      throw CodecFailure("the rows do not fit the image");
    const PlainPixels pixels = plainPixels(rows, false);
    if (pixels.bits != settings_.bits || pixels.colorChannels != settings_.colours || pixels.alpha != settings_.alpha ||
        pixels.premultiplied != settings_.premultiplied)
      throw CodecFailure("the rows do not fit the image");
    line_.resize(pixels.rowBytes);
    for (std::size_t y = 0; y < pixels.height; ++y) {
      // libtiff's predictor works in place, so each row goes through a scratch copy.
      std::memcpy(line_.data(), pixels.row(y), pixels.rowBytes);
      if (TIFFWriteScanline(tiff_.get(), line_.data(), static_cast<std::uint32_t>(written_), 0) < 0)
        fail("a row could not be written");
      ++written_;
    }
  }

  void finish() override {
    if (!tiff_) throw CodecFailure("the image is already finished");
    if (written_ != settings_.height) throw CodecFailure("rows are missing");
    if (!tables_) {
      if (!TIFFWriteDirectory(tiff_.get())) throw CodecFailure(error("the directory could not be written"));
      tiff_.reset();
      output_.resize(memory_.size);
      Bytes bytes = std::move(output_);
      if (metadata::any(properties_)) bytes = metadata::write(bytes, properties_);
      sink_.write(bytes);
      return;
    }
    if (!TIFFFlushData(tiff_.get())) fail("the last strip could not be written");
    const std::vector<std::uint8_t> offsets = stripTable(TIFFTAG_STRIPOFFSETS);
    const std::vector<std::uint8_t> counts = stripTable(TIFFTAG_STRIPBYTECOUNTS);
    passing_.stripsDone = true;
    tiff_.reset();
    sink_.writeAt(tables_->offsetsAt, offsets);
    sink_.writeAt(tables_->countsAt, counts);
  }

 private:
  std::string error(const char* fallback) const {
    const std::string& message = tables_ ? passing_.lastError : memory_.lastError;
    return message.empty() ? fallback : message;
  }
  // After libtiff gave up: the sink's own failure when it was the cause, else libtiff's message.
  [[noreturn]] void fail(const char* fallback) {
    if (passing_.failure) std::rethrow_exception(passing_.failure);
    throw CodecFailure(error(fallback));
  }

  // One strip table with the places in the file being written, in the head's byte order.
  std::vector<std::uint8_t> stripTable(ttag_t tag) const {
    std::uint64_t* values = nullptr;
    if (!TIFFGetField(tiff_.get(), tag, &values) || values == nullptr) throw CodecFailure("the strips are missing");
    std::vector<std::uint8_t> table(std::size_t{4} * strips_);
    for (std::uint32_t i = 0; i < strips_; ++i) {
      // libtiff's file starts with its own 8-byte header; here the head comes first.
      const std::uint64_t value = tag == TIFFTAG_STRIPOFFSETS ? values[i] - 8 + tables_->dataStart : values[i];
      if (value > UINT32_MAX) throw CodecFailure("the image is too large for a TIFF file");
      for (std::size_t b = 0; b < 4; ++b) {
        const auto byte = static_cast<std::uint8_t>(value >> (8 * b));
        table[std::size_t{4} * i + (tables_->littleEndian ? b : 3 - b)] = byte;
      }
    }
    return table;
  }

  TiffSettings settings_;
  Properties properties_;
  ByteSink& sink_;
  Bytes head_;
  std::uint32_t strips_ = 0;
  std::optional<StripTables> tables_;
  StripPassing passing_;
  Bytes output_;
  Writing memory_;
  TiffHandle tiff_;
  std::size_t written_ = 0;
  std::vector<std::uint8_t> line_;
};

constexpr std::string_view writable[] = {"public.tiff"};

}  // namespace

const Codec tiffCodec{"TIFF", sniff, openDecoder, writable, encodeAsOneBand<rowEncoderOf<TiffRowEncoder>>, rowEncoderOf<TiffRowEncoder>};

}  // namespace tavrin::imageio::detail
