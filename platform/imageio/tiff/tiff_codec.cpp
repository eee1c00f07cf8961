// TIFF through libtiff, in memory: one image per directory; 1- to 16-bit integer and 32-bit
// float samples; gray, RGB, palette, CMYK and CIE Lab; associated and unassociated alpha,
// contiguous or separate planes; the ICC tag. Stripped images are read by scanline at their own
// depth; tiled and unusual layouts go through libtiff's RGBA reader at 8 bits. libtiff's messages
// go to per-handle handlers and are kept, never printed.
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/imageio/codec.hpp"
#include "platform/imageio/image_source.hpp"
#include "platform/imageio/metadata.hpp"

namespace tavrin::imageio::detail {
namespace {

struct Memory {
  const std::uint8_t* data = nullptr;  // reading
  Bytes* output = nullptr;             // writing
  std::size_t size = 0;
  std::size_t at = 0;
  std::string lastError;
};

extern "C" {
tmsize_t tiff_memoryRead(thandle_t handle, void* out, tmsize_t length) {
  auto* memory = static_cast<Memory*>(handle);
  if (memory->data == nullptr || length < 0) return 0;
  const std::size_t available = memory->at < memory->size ? memory->size - memory->at : 0;
  const std::size_t n = std::min(available, static_cast<std::size_t>(length));
  std::memcpy(out, memory->data + memory->at, n);
  memory->at += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t tiff_memoryWrite(thandle_t handle, void* in, tmsize_t length) {
  auto* memory = static_cast<Memory*>(handle);
  if (memory->output == nullptr || length < 0) return 0;
  const std::size_t end = memory->at + static_cast<std::size_t>(length);
  if (memory->output->size() < end) memory->output->resize(end);
  std::memcpy(memory->output->data() + memory->at, in, static_cast<std::size_t>(length));
  memory->at = end;
  memory->size = std::max(memory->size, end);
  return length;
}
toff_t tiff_memorySeek(thandle_t handle, toff_t offset, int whence) {
  auto* memory = static_cast<Memory*>(handle);
  std::size_t base = whence == SEEK_CUR ? memory->at : whence == SEEK_END ? memory->size : 0;
  memory->at = base + static_cast<std::size_t>(offset);
  return memory->at;
}
int memoryClose(thandle_t) { return 0; }
toff_t memorySize(thandle_t handle) { return static_cast<Memory*>(handle)->size; }
int memoryMap(thandle_t, void**, toff_t*) { return 0; }
void memoryUnmap(thandle_t, void*, toff_t) {}
int onTiffError(TIFF*, void* user, const char*, const char* format, va_list arguments) {
  char text[256];
  // libtiff hands over its own format string.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::vsnprintf(text, sizeof text, format, arguments);
#pragma GCC diagnostic pop
  if (user != nullptr) static_cast<Memory*>(user)->lastError = text;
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

TiffHandle openTiff(Memory& memory, const char* mode) {
  std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
  if (!options) throw std::bad_alloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onTiffError, &memory);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onTiffWarning, &memory);
  // No single allocation beyond the decoding limit, but room for tags and strip buffers however
  // low the limit is set (the pixel buffer itself is checked separately).
  if (mode[0] == 'r')
    TIFFOpenOptionsSetMaxSingleMemAlloc(
        options.get(), static_cast<tmsize_t>(std::clamp<std::size_t>(decodeLimit(), 64ul << 20, 1ul << 40)));
  return TiffHandle(TIFFClientOpenExt("memory", mode, &memory, tiff_memoryRead, tiff_memoryWrite, tiff_memorySeek, memoryClose,
                                      memorySize, memoryMap, memoryUnmap, options.get()));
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

class TiffDecoder final : public Decoder {
 public:
  explicit TiffDecoder(Input bytes) : bytes_(std::move(bytes)) {
    memory_.data = bytes_->data();
    memory_.size = bytes_->size();
    tiff_ = openTiff(memory_, "rm");
    if (!tiff_) throw CodecFailure(memory_.lastError.empty() ? "no image directory" : memory_.lastError);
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
    // exiv2 reads the metadata of the first directory.
    if (index == 0) metadata::read(*bytes_, properties);
    return properties;
  }

  graphics::Image decode(std::size_t index) override {
    select(index);
    Layout layout = layoutOf(tiff_.get());
    if (layout.width == 0 || layout.height == 0) throw CodecFailure("the image has no pixels");
    if (!readsByScanline(tiff_.get(), layout)) return decodeRGBA(layout);
    if (layout.photometric == PHOTOMETRIC_YCBCR) {
      TIFFSetField(tiff_.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      layout.photometric = PHOTOMETRIC_RGB;
    }
    const bool palette = layout.photometric == PHOTOMETRIC_PALETTE;
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (palette && !TIFFGetField(tiff_.get(), TIFFTAG_COLORMAP, &red, &green, &blue))
      throw CodecFailure("the palette is missing");
    const int outBits = (layout.bits > 8 && !palette) ? 16 : 8;
    const int outColours = palette ? 3 : layout.colorChannels;
    const int outChannels = outColours + (layout.alpha ? 1 : 0);
    const std::size_t bytesPerPixel = static_cast<std::size_t>(outChannels * outBits / 8);
    const std::size_t width = layout.width, height = layout.height;
    auto pixels = makeBuffer(checkedBufferSize(width, height, bytesPerPixel));
    const std::size_t rowBytes = width * bytesPerPixel;
    const tmsize_t scanlineSize = TIFFScanlineSize(tiff_.get());
    if (scanlineSize <= 0) throw CodecFailure("the scanline size is invalid");
    const bool separate = layout.planar == PLANARCONFIG_SEPARATE && layout.samples > 1;
    if (separate && outChannels > 5) throw CodecFailure("too many sample planes");
    const std::size_t planes = separate ? static_cast<std::size_t>(layout.colorChannels + (layout.alpha ? 1 : 0)) : 1;
    const std::size_t lineBytes = static_cast<std::size_t>(scanlineSize);
    // The stored samples, plane after plane, read strip by strip (which every compression allows).
    const std::size_t planeBytes = checkedBufferSize(lineBytes, height, 1);
    std::vector<std::uint8_t> stored(checkedBufferSize(planeBytes, planes, 1));
    if (TIFFIsTiled(tiff_.get())) {
      readTiles(layout, planes, planeBytes, lineBytes, stored);
    } else {
      readStrips(layout, planes, planeBytes, lineBytes, stored);
    }
    const int maximum = outBits == 16 ? 65535 : 255;
    for (std::size_t y = 0; y < height; ++y) {
      const std::uint8_t* lines[5] = {};
      for (std::size_t plane = 0; plane < planes && plane < 5; ++plane)
        lines[plane] = stored.data() + plane * planeBytes + y * lineBytes;
      std::uint8_t* out = pixels->data() + y * rowBytes;
      for (std::size_t x = 0; x < width; ++x) {
        std::uint32_t values[5] = {};
        for (int c = 0; c < outChannels && !palette; ++c) {
          values[c] = separate ? sampleAt(lines[c], x, layout.bits)
                               : sampleAt(lines[0], x * layout.samples + static_cast<std::size_t>(c), layout.bits);
        }
        if (palette) {
          const std::uint32_t k = rawSample(lines[0], x * layout.samples, layout.bits);
          values[0] = red[k] >> 8;
          values[1] = green[k] >> 8;
          values[2] = blue[k] >> 8;
          if (layout.alpha)
            values[3] = separate ? sampleAt(lines[1], x, layout.bits)
                                 : sampleAt(lines[0], x * layout.samples + 1, layout.bits);
        }
        if (layout.photometric == PHOTOMETRIC_MINISWHITE) values[0] = static_cast<std::uint32_t>(maximum) - values[0];
        if (layout.photometric == PHOTOMETRIC_CIELAB && layout.format != SAMPLEFORMAT_IEEEFP) {
          // a* and b* are signed in CIELAB files; the Lab space stores them offset by half the range.
          const std::uint32_t half = outBits == 16 ? 0x8000u : 0x80u;
          values[1] ^= half;
          values[2] ^= half;
        }
        for (int c = 0; c < outChannels; ++c) {
          if (outBits == 8) {
            out[x * static_cast<std::size_t>(outChannels) + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(values[c]);
          } else {
            const auto v = static_cast<std::uint16_t>(values[c]);
            std::memcpy(out + 2 * (x * static_cast<std::size_t>(outChannels) + static_cast<std::size_t>(c)), &v, 2);
          }
        }
      }
    }
    auto space = spaceFor(layout.model, layout.icc);
    const auto alpha = !layout.alpha     ? graphics::AlphaInfo::none
                       : layout.associated ? graphics::AlphaInfo::premultipliedLast
                                           : graphics::AlphaInfo::last;
    return graphics::Image(width, height, static_cast<std::size_t>(outBits),
                           static_cast<std::size_t>(outBits * outChannels), rowBytes, std::move(space), alpha,
                           outBits == 16 ? graphics::ByteOrder::little16 : graphics::ByteOrder::byteOrderDefault,
                           std::move(pixels));
  }

 private:
  void select(std::size_t index) {
    if (index >= count_ || !TIFFSetDirectory(tiff_.get(), static_cast<tdir_t>(index)))
      throw CodecFailure(memory_.lastError.empty() ? "the directory cannot be read" : memory_.lastError);
  }

  // Strip after strip, plane after plane, into `stored` (rows of lineBytes, planes planeBytes apart).
  void readStrips(const Layout& layout, std::size_t planes, std::size_t planeBytes, std::size_t lineBytes,
                  std::vector<std::uint8_t>& stored) {
    const std::size_t height = layout.height;
    std::uint32_t rowsPerStrip = layout.height;
    TIFFGetFieldDefaulted(tiff_.get(), TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, layout.height);
    const std::size_t stripsPerPlane = (height + rowsPerStrip - 1) / rowsPerStrip;
    const tmsize_t stripBytes = TIFFStripSize(tiff_.get());
    if (stripBytes <= 0) throw CodecFailure("the strip size is invalid");
    std::vector<std::uint8_t> strip(static_cast<std::size_t>(stripBytes));
    for (std::size_t plane = 0; plane < planes; ++plane) {
      for (std::size_t s = 0; s < stripsPerPlane; ++s) {
        const auto number = static_cast<std::uint32_t>(plane * stripsPerPlane + s);
        const std::size_t firstRow = s * rowsPerStrip;
        const std::size_t rows = std::min<std::size_t>(rowsPerStrip, height - firstRow);
        if (TIFFReadEncodedStrip(tiff_.get(), number, strip.data(), stripBytes) < 0)
          throw CodecFailure(memory_.lastError.empty() ? "the pixel data is damaged" : memory_.lastError);
        std::memcpy(stored.data() + plane * planeBytes + firstRow * lineBytes, strip.data(),
                    std::min(rows * lineBytes, strip.size()));
      }
    }
  }

  // Tile after tile into the same layout; samples are whole bytes here.
  void readTiles(const Layout& layout, std::size_t planes, std::size_t planeBytes, std::size_t lineBytes,
                 std::vector<std::uint8_t>& stored) {
    std::uint32_t tileWidth = 0, tileHeight = 0;
    TIFFGetField(tiff_.get(), TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff_.get(), TIFFTAG_TILELENGTH, &tileHeight);
    const tmsize_t tileBytes = TIFFTileSize(tiff_.get());
    const tmsize_t tileRowBytes = TIFFTileRowSize(tiff_.get());
    if (tileWidth == 0 || tileHeight == 0 || tileBytes <= 0 || tileRowBytes <= 0)
      throw CodecFailure("the tile size is invalid");
    const std::size_t pixelBytes = static_cast<std::size_t>(tileRowBytes) / tileWidth;
    std::vector<std::uint8_t> tile(checkedBufferSize(static_cast<std::size_t>(tileBytes), 1, 1));
    for (std::size_t plane = 0; plane < planes; ++plane)
      for (std::uint32_t y = 0; y < layout.height; y += tileHeight)
        for (std::uint32_t x = 0; x < layout.width; x += tileWidth) {
          const tstrile_t number = TIFFComputeTile(tiff_.get(), x, y, 0, static_cast<std::uint16_t>(plane));
          if (TIFFReadEncodedTile(tiff_.get(), number, tile.data(), tileBytes) < 0)
            throw CodecFailure(memory_.lastError.empty() ? "the pixel data is damaged" : memory_.lastError);
          const std::size_t columns = std::min<std::size_t>(tileWidth, layout.width - x);
          const std::size_t rows = std::min<std::size_t>(tileHeight, layout.height - y);
          for (std::size_t row = 0; row < rows; ++row)
            std::memcpy(stored.data() + plane * planeBytes + (y + row) * lineBytes + x * pixelBytes,
                        tile.data() + row * static_cast<std::size_t>(tileRowBytes), columns * pixelBytes);
        }
  }

  graphics::Image decodeRGBA(const Layout& layout) {
    const std::size_t width = layout.width, height = layout.height;
    auto pixels = makeBuffer(checkedBufferSize(width, height, 4));
    if (!TIFFReadRGBAImageOriented(tiff_.get(), layout.width, layout.height,
                                   reinterpret_cast<std::uint32_t*>(pixels->data()), ORIENTATION_TOPLEFT, 0))
      throw CodecFailure(memory_.lastError.empty() ? "the pixel data is damaged" : memory_.lastError);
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
  Memory memory_;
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

Bytes encode(const graphics::Image& image, std::string_view, const Properties& properties) {
  const PlainPixels pixels = plainPixels(image, false);
  std::uint16_t photometric = PHOTOMETRIC_RGB;
  switch (image.colorSpace()->model()) {
    case graphics::ColorModel::monochrome: photometric = PHOTOMETRIC_MINISBLACK; break;
    case graphics::ColorModel::rgb: photometric = PHOTOMETRIC_RGB; break;
    case graphics::ColorModel::cmyk: photometric = PHOTOMETRIC_SEPARATED; break;
    case graphics::ColorModel::lab: photometric = PHOTOMETRIC_ICCLAB; break;
    default: throw CodecFailure("TIFF holds only gray, RGB, CMYK and Lab images");
  }
  Bytes output;
  output.reserve(pixels.rowBytes * pixels.height / 2 + 4096);
  Memory memory;
  memory.output = &output;
  {
    TiffHandle tiff = openTiff(memory, "w");
    if (!tiff) throw CodecFailure(memory.lastError.empty() ? "the writer could not start" : memory.lastError);
    TIFF* t = tiff.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(pixels.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(pixels.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(pixels.bits));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(pixels.channels()));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    if (photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (pixels.alpha) {
      const std::uint16_t extra[] = {static_cast<std::uint16_t>(pixels.premultiplied ? EXTRASAMPLE_ASSOCALPHA
                                                                                      : EXTRASAMPLE_UNASSALPHA)};
      TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    const auto& icc = image.colorSpace()->iccData();
    TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc.size()), icc.data());
    const Value* dpiX = properties.find(keys::dpiWidth);
    const Value* dpiY = properties.find(keys::dpiHeight);
    if (dpiX != nullptr && dpiY != nullptr && dpiX->number() && dpiY->number() && *dpiX->number() > 0 &&
        *dpiY->number() > 0) {
      TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(*dpiX->number()));
      TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(*dpiY->number()));
      TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    std::vector<std::uint8_t> line(pixels.rowBytes);
    for (std::size_t y = 0; y < pixels.height; ++y) {
      // libtiff's predictor works in place, so each row goes through a scratch copy.
      std::memcpy(line.data(), pixels.row(y), pixels.rowBytes);
      if (TIFFWriteScanline(t, line.data(), static_cast<std::uint32_t>(y), 0) < 0)
        throw CodecFailure(memory.lastError.empty() ? "a row could not be written" : memory.lastError);
    }
    if (!TIFFWriteDirectory(t)) throw CodecFailure(memory.lastError.empty() ? "the directory could not be written" : memory.lastError);
  }
  output.resize(memory.size);
  if (metadata::any(properties)) output = metadata::write(output, properties);
  return output;
}

constexpr std::string_view writable[] = {"public.tiff"};

}  // namespace

const Codec tiffCodec{"TIFF", sniff, openDecoder, writable, encode, nullptr};

}  // namespace tavrin::imageio::detail
