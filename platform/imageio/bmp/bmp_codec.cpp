// BMP, read only, parsed here: OS/2 and Windows headers up to V5; 1, 4 and 8-bit palettes (plain,
// RLE4 and RLE8), 16, 24 and 32-bit pixels with default or bit-field masks (alpha included),
// bottom-up or top-down rows; the V5 embedded ICC profile.
#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/imageio/codec.hpp"

namespace tavrin::imageio::detail {
namespace {

// Values of the info header's compression field; any other value, JPEG and PNG included, is
// refused in parseHeader.
constexpr std::uint32_t biRGB = 0, biRLE8 = 1, biRLE4 = 2, biBitfields = 3, biAlphaBitfields = 6;

// Masks are red, green, blue, alpha; the palette holds three bytes per entry padded to 2^bits
// entries; icc views the input bytes, so those bytes must outlive the header.
struct BmpHeader {
  std::size_t pixelOffset = 0;
  std::size_t headerSize = 0;
  std::int64_t width = 0, height = 0;
  bool topDown = false;
  int bits = 0;
  std::uint32_t compression = biRGB;
  std::uint32_t masks[4] = {};
  std::vector<std::uint8_t> palette;  // B, G, R per entry
  std::span<const std::uint8_t> icc;
};

BmpHeader parseHeader(std::span<const std::uint8_t> b) {
  // 26 bytes is the 14-byte file header plus the smallest, 12-byte, OS/2 info header.
  if (b.size() < 26) throw CodecFailure("the header is truncated");
  BmpHeader h;
  h.pixelOffset = le32(&b[10]);
  h.headerSize = le32(&b[14]);
  // The info header starts at offset 14, so its declared size must fit in the file.
  if (h.headerSize < 12 || 14 + h.headerSize > b.size()) throw CodecFailure("the header is truncated");
  const std::uint8_t* d = &b[14];
  // The 12-byte OS/2 header stores width, signed height and bit count in 16 bits and has no
  // compression field, so it stays biRGB.
  if (h.headerSize == 12) {
    h.width = le16(d + 4);
    h.height = static_cast<std::int16_t>(le16(d + 6));
    h.bits = static_cast<int>(le16(d + 10));
  } else {
    if (h.headerSize < 40) throw CodecFailure("the header is of an unknown kind");
    h.width = static_cast<std::int32_t>(le32(d + 4));
    h.height = static_cast<std::int32_t>(le32(d + 8));
    h.bits = static_cast<int>(le16(d + 14));
    h.compression = le32(d + 16);
  }
  // A negative height marks top-down rows: −100 becomes 100 with topDown set.
  if (h.height < 0) {
    h.topDown = true;
    h.height = -h.height;
  }
  // Width is also signed, so a negative width fails here; each side is capped at 2^24.
  if (h.width <= 0 || h.height <= 0 || h.width > (1 << 24) || h.height > (1 << 24))
    throw CodecFailure("the image size is invalid");
  const bool paletted = h.bits == 1 || h.bits == 4 || h.bits == 8;
  if (!paletted && h.bits != 16 && h.bits != 24 && h.bits != 32) throw CodecFailure("the bit depth is not supported");
  if (h.compression == biRLE8 && h.bits != 8) throw CodecFailure("RLE8 needs 8-bit pixels");
  if (h.compression == biRLE4 && h.bits != 4) throw CodecFailure("RLE4 needs 4-bit pixels");
  if (h.compression != biRGB && h.compression != biRLE8 && h.compression != biRLE4 &&
      h.compression != biBitfields && h.compression != biAlphaBitfields)
    throw CodecFailure("the compression is not supported");
  // after is the offset just past the info header, where masks for a 40-byte header and then the
  // palette start.
  std::size_t after = 14 + h.headerSize;
  if (h.compression == biBitfields || h.compression == biAlphaBitfields) {
    const std::size_t count = h.compression == biAlphaBitfields ? 4 : 3;
    // Masks follow a 40-byte header; larger headers hold them.
    const std::uint8_t* masks = h.headerSize >= 52 ? d + 40 : &b[after];
    if (h.headerSize < 52) {
      if (after + 4 * count > b.size()) throw CodecFailure("the header is truncated");
      after += 4 * count;
    }
    for (std::size_t i = 0; i < count; ++i) h.masks[i] = le32(masks + 4 * i);
    // The alpha mask inside the header is read only when the header is large enough to hold it.
    if (h.headerSize >= 56) h.masks[3] = le32(d + 52);
  } else if (h.bits == 16) {
    // Default 16-bit masks are 5-5-5: red in bits 10–14, green 5–9, blue 0–4; the top bit is
    // ignored.
    h.masks[0] = 0x7C00; h.masks[1] = 0x03E0; h.masks[2] = 0x001F;
  } else if (h.bits == 32) {
    h.masks[0] = 0x00FF0000; h.masks[1] = 0x0000FF00; h.masks[2] = 0x000000FF;
    if (h.headerSize >= 56) h.masks[3] = le32(d + 52);
  }
  if (paletted) {
    // OS/2 palettes use 3-byte entries, later headers 4-byte entries with an unused fourth byte;
    // only B, G, R are kept.
    const std::size_t entrySize = h.headerSize == 12 ? 3 : 4;
    std::size_t entries = h.headerSize >= 40 ? le32(d + 32) : 0;
    // A count of 0 or more than 2^bits means the full table, e.g. 16 entries for 4-bit pixels.
    if (entries == 0 || entries > (1u << h.bits)) entries = std::size_t{1} << h.bits;
    if (after + entries * entrySize > b.size()) throw CodecFailure("the palette is truncated");
    for (std::size_t i = 0; i < entries; ++i) {
      const std::uint8_t* e = &b[after + i * entrySize];
      h.palette.insert(h.palette.end(), {e[0], e[1], e[2]});
    }
    // Padding with black to 2^bits entries keeps every index a pixel of that depth can hold inside
    // the table.
    h.palette.resize(3u << h.bits, 0);
  }
  if (h.headerSize >= 124 && le32(d + 56) == 0x4D424544) {  // 'MBED': the profile is in the file
    // The profile offset is counted from the start of the info header, hence the 14 added; a
    // profile outside the file is ignored and icc stays empty.
    const std::size_t offset = 14 + le32(d + 112), size = le32(d + 116);
    if (offset < b.size() && size <= b.size() - offset) h.icc = b.subspan(offset, size);
  }
  if (h.pixelOffset >= b.size()) throw CodecFailure("the pixel data is missing");
  return h;
}

// Scales a masked field to 0–255 with rounding. Mask 0x7C00: shift 10, width 5, maximum 31; field
// 16 gives (16 × 255 + 15) / 31 = 132. The 64-bit product keeps full 32-bit fields from
// overflowing.
std::uint32_t extract(std::uint32_t value, std::uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int width = std::popcount(mask);
  const std::uint32_t field = (value & mask) >> shift;
  const std::uint32_t maximum = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(field) * 255 + maximum / 2) / maximum);
}

// Decodes run-length rows into one palette index per pixel (bottom-up order as stored).
void decodeRle(std::span<const std::uint8_t> in, const BmpHeader& h, std::vector<std::uint8_t>& indices) {
  const std::size_t width = static_cast<std::size_t>(h.width), height = static_cast<std::size_t>(h.height);
  std::size_t x = 0, y = 0, at = 0;
  const bool four = h.compression == biRLE4;
  // put drops pixels outside the image but still advances x, so over-long runs and deltas past the
  // edge are harmless.
  const auto put = [&](std::uint8_t index) {
    if (x < width && y < height) indices[y * width + x] = index;
    ++x;
  };
  while (true) {
    if (at + 2 > in.size()) throw CodecFailure("the compressed data ends early");
    const std::uint8_t count = in[at], value = in[at + 1];
    at += 2;
    // An encoded run repeats one index count times; in RLE4 the two nibbles alternate, high first:
    // count 5 with 0x12 gives 1, 2, 1, 2, 1.
    if (count > 0) {
      for (int i = 0; i < count; ++i) put(four ? static_cast<std::uint8_t>(i % 2 == 0 ? value >> 4 : value & 15) : value);
    } else if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      return;
    } else if (value == 2) {
      if (at + 2 > in.size()) throw CodecFailure("the compressed data ends early");
      x += in[at];
      y += in[at + 1];
      at += 2;
    } else {
      const std::size_t bytes = four ? (value + 1u) / 2u : value;
      if (at + bytes > in.size()) throw CodecFailure("the compressed data ends early");
      for (int i = 0; i < value; ++i) {
        const std::uint8_t byte = in[at + (four ? static_cast<std::size_t>(i / 2) : static_cast<std::size_t>(i))];
        put(four ? static_cast<std::uint8_t>(i % 2 == 0 ? byte >> 4 : byte & 15) : byte);
      }
      at += (bytes + 1) & ~std::size_t{1};
    }
    // y equal to height is allowed for an end-of-line after the last row. Every pass consumes at
    // least two bytes, so decoding ends by end-of-bitmap or by throwing when data runs out.
    if (y > height) throw CodecFailure("the compressed data runs past the image");
  }
}

class BmpDecoder final : public Decoder {
 public:
  // The header is parsed in the constructor, so a malformed file throws when the decoder is
  // opened.
  explicit BmpDecoder(Input bytes) : bytes_(std::move(bytes)), header_(parseHeader(*bytes_)) {}

  std::size_t count() override { return 1; }

  Properties properties(std::size_t) override {
    Header header;
    header.width = static_cast<std::size_t>(header_.width);
    header.height = static_cast<std::size_t>(header_.height);
    // Alpha is reported from the presence of an alpha mask alone; decode may still find every
    // alpha sample zero and return an opaque image.
    header.hasAlpha = header_.masks[3] != 0;
    header.indexed = !header_.palette.empty();
    header.space = spaceFor(graphics::ColorModel::rgb, header_.icc);
    return structuralProperties(header);
  }

  graphics::Image decode(std::size_t) override {
    const BmpHeader& h = header_;
    const std::size_t width = static_cast<std::size_t>(h.width), height = static_cast<std::size_t>(h.height);
    // Output is always 8-bit RGBA, four bytes per pixel, whatever the stored depth.
    auto pixels = makeBuffer(checkedBufferSize(width, height, 4));
    const auto data = std::span<const std::uint8_t>(*bytes_).subspan(h.pixelOffset);
    std::vector<std::uint8_t> indices;
    // The index array starts zeroed, so pixels skipped by deltas or an early end take palette
    // entry 0.
    if (h.compression == biRLE8 || h.compression == biRLE4) {
      indices.assign(width * height, 0);
      decodeRle(data, h, indices);
    }
    // Stored rows are padded to 4 bytes: 3 pixels at 24 bits is 72 bits, rounded up to 96, i.e. 12
    // bytes.
    const std::size_t stride = ((width * static_cast<std::size_t>(h.bits) + 31) / 32) * 4;
    // Only uncompressed data is length-checked here; run-length input is bounds-checked while
    // decoding.
    if (indices.empty() && stride * height > data.size()) throw CodecFailure("the pixel data is truncated");
    bool anyAlpha = false;
    for (std::size_t row = 0; row < height; ++row) {
      // row counts stored rows, y counts output rows; bottom-up files put stored row 0 at the
      // bottom.
      const std::size_t y = h.topDown ? row : height - 1 - row;
      std::uint8_t* out = pixels->data() + y * width * 4;
      // For run-length data in is null; that path always has a palette, so in is never read.
      const std::uint8_t* in = indices.empty() ? data.data() + row * stride : nullptr;
      for (std::size_t x = 0; x < width; ++x) {
        std::uint8_t* p = out + 4 * x;
        if (!h.palette.empty()) {
          std::size_t index;
          if (!indices.empty()) {
            index = indices[row * width + x];
          } else if (h.bits == 8) {
            index = in[x];
          } else {
            const std::size_t bit = x * static_cast<std::size_t>(h.bits);
            // Sub-byte pixels are packed high bits first: 4-bit pixel x = 1 sits at bit 4, shift 8
            // − 4 − 4 = 0, the low nibble.
            index = (in[bit / 8] >> (8 - h.bits - static_cast<int>(bit % 8))) & ((1u << h.bits) - 1);
          }
          // Palette entries are stored B, G, R and are written out as R, G, B.
          p[0] = h.palette[3 * index + 2];
          p[1] = h.palette[3 * index + 1];
          p[2] = h.palette[3 * index];
          p[3] = 255;
        } else if (h.bits == 24) {
          p[0] = in[3 * x + 2];
          p[1] = in[3 * x + 1];
          p[2] = in[3 * x];
          p[3] = 255;
        } else {
          // 16- and 32-bit pixels are read little-endian and split through the masks; a zero mask
          // yields 0 for that channel.
          const std::uint32_t value = h.bits == 16 ? le16(in + 2 * x) : le32(in + 4 * x);
          p[0] = static_cast<std::uint8_t>(extract(value, h.masks[0]));
          p[1] = static_cast<std::uint8_t>(extract(value, h.masks[1]));
          p[2] = static_cast<std::uint8_t>(extract(value, h.masks[2]));
          p[3] = h.masks[3] != 0 ? static_cast<std::uint8_t>(extract(value, h.masks[3])) : 255;
          // Records whether any pixel has a non-zero alpha sample.
          anyAlpha = anyAlpha || (h.masks[3] != 0 && p[3] != 0);
        }
      }
    }
    // An alpha mask whose samples are all zero is a writer that never filled it in: opaque.
    const bool alpha = h.masks[3] != 0 && anyAlpha;
    // Forces every alpha byte to 255 when the mask's samples were all zero.
    if (h.masks[3] != 0 && !anyAlpha)
      for (std::size_t i = 3; i < pixels->size(); i += 4) (*pixels)[i] = 255;
    // The alpha layout follows the pixel scan: AlphaInfo::last when alpha was kept, noneSkipLast
    // with the fourth byte unused otherwise.
    return graphics::Image(width, height, 8, 32, width * 4, spaceFor(graphics::ColorModel::rgb, h.icc),
                           alpha ? graphics::AlphaInfo::last : graphics::AlphaInfo::noneSkipLast,
                           graphics::ByteOrder::byteOrderDefault, std::move(pixels));
  }

 private:
  // Holding the input keeps the bytes that header_.icc views alive for the decoder's lifetime.
  Input bytes_;
  BmpHeader header_;
};

// Needs "BM" and a known info-header size; 18 bytes cover the size field at offsets 14–17. An
// empty result means not recognised.
std::string_view sniff(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 18 || bytes[0] != 'B' || bytes[1] != 'M') return "";
  const std::uint32_t headerSize = le32(&bytes[14]);
  const bool known = headerSize == 12 || headerSize == 40 || headerSize == 52 || headerSize == 56 ||
                     headerSize == 64 || headerSize == 108 || headerSize == 124;
  return known ? "com.microsoft.bmp" : "";
}

// The second argument is not used; every file opened here goes to the BMP decoder.
std::unique_ptr<Decoder> openDecoder(Input bytes, std::string_view) {
  return std::make_unique<BmpDecoder>(std::move(bytes));
}

}  // namespace

const Codec bmpCodec{"BMP", sniff, openDecoder, {}, nullptr, nullptr};

}  // namespace tavrin::imageio::detail
