// TIFF reading: strips and tiles of whole-byte samples are decoded a band of rows at a time at
// their own depth (the whole-image decode is every band); other layouts go through libtiff's RGBA
// reader at 8 bits. Layouts that are not read, and image data beyond the end of the file, are
// refused before decoding. The first directory's metadata is read by exiv2, and the tags a rewrite
// keeps as they are from its bytes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/imageio/image_source.hpp"
#include "platform/imageio/metadata.hpp"
#include "platform/imageio/tiff/tiff_private.hpp"

namespace tavrin::imageio::detail::tiff {
namespace {

constexpr const char* beyondTheEnd = "the image data lies beyond the end of the file";

// A floating-point sample of 32 or 64 bits.
double floatAt(const std::uint8_t* row, std::size_t index, int bits) {
  if (bits == 64) {
    double value;
    std::memcpy(&value, row + 8 * index, 8);
    return value;
  }
  float value;
  std::memcpy(&value, row + 4 * index, 4);
  return value;
}

// A sample scaled to the decoded depth: integers of 8 and 16 bits as they are, fewer bits to 8,
// floating point from 0..1 to 16 bits (clipped).
std::uint32_t sampleAt(const std::uint8_t* row, std::size_t index, int bits) {
  switch (bits) {
    case 8: return row[index];
    case 16: {
      std::uint16_t value;
      std::memcpy(&value, row + 2 * index, 2);
      return value;
    }
    case 32:
    case 64: {
      const double value = floatAt(row, index, bits);
      if (!(value > 0.0)) return 0;
      return static_cast<std::uint32_t>(std::lround(std::min(value, 1.0) * 65535.0));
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

// L*, a*, b* in the 16-bit encoding of the Lab space (L* 0..100, a* and b* −128..127 over the
// whole range), clipped.
void putLab16(double l, double a, double b, std::uint32_t* values) {
  const auto encode = [](double unit) { return static_cast<std::uint32_t>(std::lround(std::clamp(unit, 0.0, 1.0) * 65535.0)); };
  values[0] = encode(l / 100.0);
  values[1] = encode((a + 128.0) / 255.0);
  values[2] = encode((b + 128.0) / 255.0);
}

// CIE XYZ relative to D65 (white at Y = 1), as libtiff's SGILog codec gives it, adapted to D50
// with the Bradford transform (as ICC profiles do) and turned into L*a*b*.
void putLabOfXYZ(double x, double y, double z, std::uint32_t* values) {
  const double x50 = 1.0478112 * x + 0.0228866 * y - 0.0501270 * z;
  const double y50 = 0.0295424 * x + 0.9904844 * y - 0.0170491 * z;
  const double z50 = -0.0092345 * x + 0.0150436 * y + 0.7521316 * z;
  const auto f = [](double t) {
    constexpr double delta = 6.0 / 29.0;
    return t > delta * delta * delta ? std::cbrt(t) : t / (3.0 * delta * delta) + 4.0 / 29.0;
  };
  const double fx = f(x50 / 0.9642), fy = f(y50), fz = f(z50 / 0.8249);
  putLab16(116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz), values);
}

// How a directory's stored rows become decoded rows: the layout, and what the decoded rows hold.
struct Unpacking {
  Layout layout;
  bool palette = false;
  bool log = false;  // SGILog floating point: Y or XYZ, decoded as Lab
  const std::uint16_t* red = nullptr;
  const std::uint16_t* green = nullptr;
  const std::uint16_t* blue = nullptr;
  int outBits = 8;
  int outChannels = 1;
  bool separate = false;
  // The stored samples that are read: the colour samples, then alpha when there is one. Each is a
  // plane of its own when the samples are separate.
  std::vector<std::uint16_t> read;
  std::size_t planes = 1;
};

// One decoded row from the stored row of each plane (`lines`), as the whole-image decode gives it.
void unpackRow(const Unpacking& u, const std::uint8_t* const* lines, std::size_t width, std::uint8_t* out) {
  const Layout& layout = u.layout;
  const int maximum = u.outBits == 16 ? 65535 : 255;
  const auto channels = static_cast<std::size_t>(u.outChannels);
  const std::size_t count = u.read.size();
  // Where sample `i` of the ones read lies for pixel `x`: its plane's line, and its index there.
  const auto line = [&](std::size_t i) { return u.separate ? lines[i] : lines[0]; };
  const auto index = [&](std::size_t x, std::size_t i) { return u.separate ? x : x * layout.samples + u.read[i]; };
  const bool floatLab = layout.model == graphics::ColorModel::lab && layout.format == SAMPLEFORMAT_IEEEFP;
  for (std::size_t x = 0; x < width; ++x) {
    std::uint32_t values[5] = {};
    const auto real = [&](std::size_t i) { return floatAt(line(i), index(x, i), layout.bits); };
    if (u.log && layout.colorChannels == 3) {
      putLabOfXYZ(real(0), real(1), real(2), values);
    } else if (u.log) {
      // Gray: Y alone, at the white point's chromaticity.
      putLabOfXYZ(0.95047 * real(0), real(0), 1.08883 * real(0), values);
    } else if (floatLab) {
      putLab16(real(0), real(1), real(2), values);
    } else if (u.palette) {
      const std::uint32_t k = rawSample(line(0), index(x, 0), layout.bits);
      values[0] = u.red[k] >> 8;
      values[1] = u.green[k] >> 8;
      values[2] = u.blue[k] >> 8;
    } else {
      for (std::size_t i = 0; i < count; ++i) values[i] = sampleAt(line(i), index(x, i), layout.bits);
    }
    if (layout.alpha) values[channels - 1] = sampleAt(line(count - 1), index(x, count - 1), layout.bits);
    if (layout.photometric == PHOTOMETRIC_MINISWHITE) values[0] = static_cast<std::uint32_t>(maximum) - values[0];
    if (layout.photometric == PHOTOMETRIC_CIELAB && !floatLab) {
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
    askForFloatLog(tiff.get());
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
    if (layout.refusal != nullptr) throw CodecFailure(layout.refusal);
    if (!dataWithinFile(tiff, bytes->size())) throw CodecFailure(beyondTheEnd);
    if (!readsByScanline(tiff, layout)) return nullptr;
    u.palette = layout.photometric == PHOTOMETRIC_PALETTE;
    u.log = layout.photometric == PHOTOMETRIC_LOGL || layout.photometric == PHOTOMETRIC_LOGLUV;
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (u.palette && !TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue)) throw CodecFailure("the palette is missing");
    u.red = red;
    u.green = green;
    u.blue = blue;
    u.outBits = (layout.bits > 8 && !u.palette) ? 16 : 8;
    const int outColours = u.palette || u.log ? 3 : layout.colorChannels;
    u.outChannels = outColours + (layout.alpha ? 1 : 0);
    u.separate = layout.planar == PLANARCONFIG_SEPARATE && layout.samples > 1;
    for (std::uint16_t sample = 0; sample < layout.colorChannels; ++sample) u.read.push_back(sample);
    if (layout.alpha) u.read.push_back(layout.alphaSample);
    u.planes = u.separate ? u.read.size() : 1;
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
    const std::size_t rows = std::min<std::size_t>(tileHeight_, format().height);
    // One tile, and one row of tiles of every plane: together within the decoding limit, however
    // few rows are asked for at a time.
    const std::size_t rowOfTiles = checkedBufferSize(checkedBufferSize(lineBytes_, rows, 1), unpacking_.planes, 1);
    if (tileBytes_ > decodeLimit() || rowOfTiles > decodeLimit() - tileBytes_)
      throw CodecFailure("a row of tiles is over the decoding limit");
    tile_.resize(tileBytes_);
    lines_.resize(rowOfTiles);
  }

  // Points `lines` at the stored row `y` of each plane, reading what it needs.
  void storedRow(std::size_t y, const std::uint8_t** lines) {
    const std::size_t planes = unpacking_.planes;
    if (!tiled_) {
      for (std::size_t plane = 0; plane < planes; ++plane) {
        std::uint8_t* line = lines_.data() + plane * lineBytes_;
        readScanline(handles_[unpacking_.separate ? plane : 0], line, y, unpacking_.separate ? unpacking_.read[plane] : 0);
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

  static void readScanline(DirectoryHandle& handle, std::uint8_t* line, std::size_t y, std::uint16_t sample) {
    if (TIFFReadScanline(handle.tiff.get(), line, static_cast<std::uint32_t>(y), sample) < 0)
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
        const tstrile_t number = TIFFComputeTile(tiff, x, y, 0, unpacking_.separate ? unpacking_.read[plane] : 0);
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
    header.depth = layout.bits >= 32 ? 16 : layout.bits;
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
    // The tile size, which the memory a band of rows needs depends on.
    std::uint32_t tileWidth = 0, tileLength = 0;
    if (TIFFIsTiled(tiff_.get()) && TIFFGetField(tiff_.get(), TIFFTAG_TILEWIDTH, &tileWidth) &&
        TIFFGetField(tiff_.get(), TIFFTAG_TILELENGTH, &tileLength)) {
      const Properties* existing = properties.dictionary(keys::tiffDictionary);
      Properties tiff = existing != nullptr ? *existing : Properties();
      tiff.set("TileWidth", tileWidth);
      tiff.set("TileLength", tileLength);
      properties.set(std::string(keys::tiffDictionary), std::move(tiff));
    }
    // The tags a rewrite keeps as they are.
    if (index == 0) {
      const std::vector<KeptTag> kept = keptTagsOf(*bytes_);
      if (!kept.empty()) properties.set(std::string(keptTagsKey), keptTagsProperties(kept));
    }
    return properties;
  }

  graphics::Image decode(std::size_t index) override {
    select(index);
    const Layout layout = layoutOf(tiff_.get());
    if (layout.width == 0 || layout.height == 0) throw CodecFailure("the image has no pixels");
    if (layout.refusal != nullptr) throw CodecFailure(layout.refusal);
    if (!dataWithinFile(tiff_.get(), bytes_->size())) throw CodecFailure(beyondTheEnd);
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
    askForFloatLog(tiff_.get());
  }

  graphics::Image decodeRGBA(const Layout& layout) {
    const std::size_t width = layout.width, height = layout.height;
    auto pixels = makeBuffer(checkedBufferSize(width, height, 4));
    if (!TIFFReadRGBAImageOriented(tiff_.get(), layout.width, layout.height,
                                   reinterpret_cast<std::uint32_t*>(pixels->data()), ORIENTATION_TOPLEFT, 1))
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

}  // namespace

std::unique_ptr<Decoder> openDecoder(Input bytes, std::string_view) {
  return std::make_unique<TiffDecoder>(std::move(bytes));
}

}  // namespace tavrin::imageio::detail::tiff
