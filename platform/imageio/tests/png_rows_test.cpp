// PNG a band of rows at a time: rows read for every colour type and depth give the pixels the
// file holds and the whole decode gives, interlaced files decode whole only, damaged files fail
// with an error; rows written in bands give the whole encode's bytes, whose image data (filtered
// and deflated on several threads) plain libpng reads back exactly and filters as libpng does.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/imageio/image_destination.hpp"
#include "platform/imageio/image_source.hpp"
#include "platform/imageio/png/idat_writer.hpp"
#include "platform/imageio/row_stream.hpp"
#include "platform/imageio/tests/test_images.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::imageio {
namespace {

using graphics::AlphaInfo;
using graphics::ColorSpace;
using graphics::Image;
namespace names = graphics::names;
using Kind = ImageIOError::Kind;
using testing::failureOf;

// --- plain libpng: the fixtures' writer and the reference reader ---

extern "C" void test_pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Warnings are dropped, so only errors end a libpng call; test_pngError above longjmps back to the
// setjmp in the guarded helpers, which then report failure.
extern "C" void test_pngWarning(png_structp, png_const_charp) {}
// Each block libpng emits is appended to the Bytes given as the io pointer, so the output grows in
// file order and ends up as the whole PNG.
extern "C" void test_pngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
// Nothing to flush: the output already lives in memory.
extern "C" void test_pngFlush(png_structp) {}

// A read cursor over a byte buffer for test_pngRead; `at` is the offset of the next unread byte
// and never passes the buffer's size.
struct Input {
  const Bytes* bytes;
  std::size_t at;
};

// A request for more than is left calls png_error, which goes through test_pngError's longjmp, so
// a cut file makes readPlainGuarded return false instead of copying past the buffer.
extern "C" void test_pngRead(png_structp png, png_bytep out, png_size_t length) {
  auto* input = static_cast<Input*>(png_get_io_ptr(png));
  // The subtraction cannot wrap, because `at` only advances after a request that fit.
  if (length > input->bytes->size() - input->at) png_error(png, "the data ends early");
  std::memcpy(out, input->bytes->data() + input->at, length);
  input->at += length;
}

// A PNG as libpng writes it with its default filters and zlib level: the header fields, an
// optional palette, tRNS, iCCP and pHYs, the rows in file order (packed, 16-bit big-endian).
struct Fixture {
  // Names the fixture in traces and in the failure message pngOf gives.
  std::string name;
  std::size_t width = 0;
  std::size_t height = 0;
  int bitDepth = 8;
  int colorType = PNG_COLOR_TYPE_RGB;
  int interlace = PNG_INTERLACE_NONE;
  // Empty means no PLTE chunk; for a palette fixture it holds one entry per index the depth
  // allows.
  std::vector<png_color> palette;
  // Non-empty writes a palette tRNS; entries past its end are opaque, as expectedPixels assumes.
  std::vector<png_byte> paletteAlpha;
  // The gray or RGB key written as tRNS; absent means no key.
  std::optional<png_color_16> transparent;
  std::string iccName;
  // Empty means no iCCP chunk; iccName is only used when this is set.
  Bytes icc;
  // Zero means no pHYs chunk; otherwise both axes get this density in pixels per metre.
  png_uint_32 pixelsPerMetre = 0;
  // One entry per row, packed as the file stores it: low depths most significant bits first,
  // 16-bit samples big-endian.
  std::vector<Bytes> rows;
};

// Everything writeFixture needs sits behind pointers in this struct, so the function holding the
// setjmp has no locals of its own that libpng's longjmp could leave indeterminate.
struct FixtureWriter {
  png_structp png;
  png_infop info;
  const Fixture* fixture;
  std::vector<png_bytep>* rows;
  Bytes* output;
};

// The order is libpng's: header chunks are set on the info struct, png_write_info writes them,
// png_write_image writes every row (making the Adam7 passes itself when interlace is set), and
// png_write_end writes IEND. No filter or compression settings are made, so libpng's defaults
// apply.
void writeFixture(FixtureWriter& writer) {
  const Fixture& f = *writer.fixture;
  png_set_write_fn(writer.png, writer.output, test_pngWrite, test_pngFlush);
  png_set_IHDR(writer.png, writer.info, static_cast<png_uint_32>(f.width), static_cast<png_uint_32>(f.height),
               f.bitDepth, f.colorType, f.interlace, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // A palette colour type needs PLTE before the image data; other fixtures leave the palette empty
  // and write none.
  if (!f.palette.empty())
    png_set_PLTE(writer.png, writer.info, f.palette.data(), static_cast<int>(f.palette.size()));
  // Palette transparency: one alpha per leading palette entry, no key colour.
  if (!f.paletteAlpha.empty())
    png_set_tRNS(writer.png, writer.info, f.paletteAlpha.data(), static_cast<int>(f.paletteAlpha.size()), nullptr);
  // Gray or RGB transparency: the key colour only, with no alpha array.
  if (f.transparent) png_set_tRNS(writer.png, writer.info, nullptr, 0, &*f.transparent);
  if (!f.icc.empty())
    png_set_iCCP(writer.png, writer.info, f.iccName.c_str(), PNG_COMPRESSION_TYPE_BASE, f.icc.data(),
                 static_cast<png_uint_32>(f.icc.size()));
  // The same density on both axes, in metres, as the encoder writes for equal DPI values.
  if (f.pixelsPerMetre > 0)
    png_set_pHYs(writer.png, writer.info, f.pixelsPerMetre, f.pixelsPerMetre, PNG_RESOLUTION_METER);
  png_write_info(writer.png, writer.info);
  png_write_image(writer.png, writer.rows->data());
  png_write_end(writer.png, writer.info);
}

// setjmp returns 0 on the first pass; it returns non-zero only when test_pngError longjmps from
// inside writeFixture, which then reports false.
bool writeFixtureGuarded(FixtureWriter& writer) {
  if (setjmp(png_jmpbuf(writer.png))) return false;
  writeFixture(writer);
  return true;
}

// Writes a fixture with plain libpng and returns the file bytes; on a libpng error it records a
// non-fatal failure and returns whatever had been written.
Bytes pngOf(const Fixture& fixture) {
  std::vector<png_bytep> rows;
  // The row pointers point straight into the fixture's rows; libpng's API takes non-const
  // pointers, hence the cast.
  for (const Bytes& row : fixture.rows) rows.push_back(const_cast<png_bytep>(row.data()));
  Bytes output;
  FixtureWriter writer{png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, test_pngError, test_pngWarning),
                       nullptr, &fixture, &rows, &output};
  writer.info = png_create_info_struct(writer.png);
  const bool ok = writeFixtureGuarded(writer);
  // Destroyed on both paths, success or longjmp, before the result is looked at.
  png_destroy_write_struct(&writer.png, &writer.info);
  if (!ok) ADD_FAILURE() << "libpng could not write " << fixture.name;
  return output;
}

// What plain libpng reads from an 8- or 16-bit gray or RGB file, alpha or not: tight rows, 16-bit
// samples in host order.
struct Plain {
  // Fields as the file's header gives them, before any transform.
  std::size_t width = 0;
  std::size_t height = 0;
  int bitDepth = 0;
  int colorType = 0;
  // Rows packed back to back, png_get_rowbytes bytes each.
  Bytes pixels;
};

// The same layout as FixtureWriter, so readPlainGuarded's setjmp frame keeps no locals of its own.
struct PlainReader {
  png_structp png;
  png_infop info;
  Input input;
  Plain* plain;
};

// Reads the header, sets the one transform, refreshes the info so rowbytes reflect it, then reads
// each row into consecutive slices and the trailing chunks.
void readPlain(PlainReader& reader) {
  png_set_read_fn(reader.png, &reader.input, test_pngRead);
  png_read_info(reader.png, reader.info);
  Plain& plain = *reader.plain;
  plain.width = png_get_image_width(reader.png, reader.info);
  plain.height = png_get_image_height(reader.png, reader.info);
  plain.bitDepth = png_get_bit_depth(reader.png, reader.info);
  plain.colorType = png_get_color_type(reader.png, reader.info);
  // png_set_swap turns each 16-bit sample's big-endian file bytes around; it must come before
  // png_read_update_info or the row size and transforms would not take effect.
  if (plain.bitDepth == 16) png_set_swap(reader.png);
  png_read_update_info(reader.png, reader.info);
  const std::size_t rowBytes = png_get_rowbytes(reader.png, reader.info);
  plain.pixels.assign(rowBytes * plain.height, 0);
  // Rows are read one by one with no interlace handling asked for, so this reference is meant for
  // non-interlaced files.
  for (std::size_t y = 0; y < plain.height; ++y) png_read_row(reader.png, plain.pixels.data() + y * rowBytes, nullptr);
  // Reads on to IEND, so a file cut after its image data still fails through test_pngRead.
  png_read_end(reader.png, nullptr);
}

bool readPlainGuarded(PlainReader& reader) {
  if (setjmp(png_jmpbuf(reader.png))) return false;
  readPlain(reader);
  return true;
}

// Returns nullopt when libpng fails anywhere between the signature and IEND.
std::optional<Plain> plainDecode(const Bytes& bytes) {
  Plain plain;
  PlainReader reader{png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, test_pngError, test_pngWarning), nullptr,
                     {&bytes, 0}, &plain};
  reader.info = png_create_info_struct(reader.png);
  const bool ok = readPlainGuarded(reader);
  // Freed whether or not the read longjmped.
  png_destroy_read_struct(&reader.png, &reader.info, nullptr);
  if (!ok) return std::nullopt;
  return plain;
}

// The chunks of a PNG file, and its image data inflated (the filter bytes and filtered rows).
struct Chunks {
  // types and offsets run in parallel: offsets[i] is where chunk i's length field starts.
  std::vector<std::string> types;
  std::vector<std::size_t> offsets;
  // Zero means no IDAT was found, since offset 0 is the signature and never a chunk.
  std::size_t firstImageData = 0;  // offset of the first IDAT chunk
  // Each row as its filter byte followed by the filtered row bytes, all rows in order.
  Bytes filtered;
  bool oneCompleteStream = false;  // the zlib stream ends, Adler-32 checked, where the data ends
};

// Walks chunks from just past the 8-byte signature, each one 12 bytes of length, type and CRC
// around its data, stopping when fewer than 12 bytes remain. CRCs are not checked; the data of
// every IDAT is joined and inflated as one zlib stream.
Chunks chunksOf(const Bytes& png) {
  Chunks chunks;
  Bytes compressed;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::size_t length = (std::size_t{png[at]} << 24) | (std::size_t{png[at + 1]} << 16) |
                               (std::size_t{png[at + 2]} << 8) | png[at + 3];
    const std::string type(reinterpret_cast<const char*>(&png[at + 4]), 4);
    // Only the first IDAT's offset is kept, marking where the header chunks end.
    if (type == "IDAT" && chunks.firstImageData == 0) chunks.firstImageData = at;
    if (type == "IDAT") compressed.insert(compressed.end(), png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                          png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    chunks.types.push_back(type);
    chunks.offsets.push_back(at);
    // The next chunk starts after the 12 framing bytes and the data; IEND, with length 0, moves
    // `at` by exactly 12.
    at += 12 + length;
  }
  // Value-initialised, so zalloc, zfree and opaque are null and zlib uses its default allocator;
  // if inflateInit fails the result has no filtered bytes and oneCompleteStream stays false.
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return chunks;
  stream.next_in = compressed.data();
  stream.avail_in = static_cast<uInt>(compressed.size());
  int result = Z_OK;
  // Inflates in 64 KiB pieces, appending what each call produced, until inflate stops returning
  // Z_OK: Z_STREAM_END at the stream's end, Z_BUF_ERROR when the input runs out first, or a data
  // error.
  while (result == Z_OK) {
    std::uint8_t buffer[65536];
    stream.next_out = buffer;
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    chunks.filtered.insert(chunks.filtered.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
  }
  // Both conditions matter: Z_STREAM_END with input left means bytes after the stream, and
  // consumed input without Z_STREAM_END means the stream was cut short.
  chunks.oneCompleteStream = result == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  return chunks;
}

// How many IDAT chunks the file holds, counted from the chunk types.
std::size_t imageDataChunkCount(const Chunks& chunks) {
  return static_cast<std::size_t>(std::count(chunks.types.begin(), chunks.types.end(), "IDAT"));
}

// --- fixtures for reading ---

// Samples of a pattern that changes along both axes, some of which equal `key` (tRNS tests).
unsigned patternSample(std::size_t x, std::size_t y, std::size_t c, unsigned maximum) {
  // For example x = 3, y = 2, c = 0 and maximum 255: 111 + 202 + 0 + 6 = 319, and 319 % 256 = 63;
  // the modulus keeps every value within the depth, so 1-bit samples are 0 or 1.
  return static_cast<unsigned>((x * 37 + y * 101 + c * 59 + (x * y) % 17) % (std::size_t{maximum} + 1));
}

// A file of the given colour type and depth with the pattern's samples (palette indices for a
// palette), written by plain libpng.
Fixture patternFixture(std::string name, std::size_t width, std::size_t height, int bitDepth, int colorType) {
  Fixture f;
  f.name = std::move(name);
  f.width = width;
  f.height = height;
  f.bitDepth = bitDepth;
  f.colorType = colorType;
  // Samples per pixel for each PNG colour type; a palette pixel is one index.
  const std::size_t channels = colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_PALETTE ? 1
                               : colorType == PNG_COLOR_TYPE_GRAY_ALPHA                                 ? 2
                               : colorType == PNG_COLOR_TYPE_RGB                                        ? 3
                                                                                                        : 4;
  // The largest sample the depth holds: 1 for 1 bit, 255 for 8, 65535 for 16.
  const unsigned maximum = (1u << bitDepth) - 1;
  // One palette entry for every index the depth can hold, so every pattern sample is a valid
  // index; an 8-bit palette gets 256 entries, with the byte casts wrapping the products.
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    for (unsigned i = 0; i <= maximum; ++i)
      f.palette.push_back({static_cast<png_byte>(i * 53), static_cast<png_byte>(255 - i * 7), static_cast<png_byte>(i * 3 + 1)});
  }
  // Rows are rounded up to whole bytes; a 29-pixel 1-bit gray row has 29 bits and takes 4 bytes,
  // its last 3 bits left zero.
  const std::size_t rowBits = width * channels * static_cast<std::size_t>(bitDepth);
  for (std::size_t y = 0; y < height; ++y) {
    Bytes row((rowBits + 7) / 8, 0);
    for (std::size_t x = 0; x < width; ++x)
      for (std::size_t c = 0; c < channels; ++c) {
        const unsigned value = patternSample(x, y, c, maximum);
        const std::size_t bit = (x * channels + c) * static_cast<std::size_t>(bitDepth);
        if (bitDepth < 8) {
          // Low depths are packed from the most significant bit: a 2-bit sample starting at bit 6
          // of its byte is shifted by 8 - 2 - 6 = 0 into the lowest two bits.
          row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | (value << (8 - bitDepth - bit % 8)));
        } else if (bitDepth == 8) {
          row[bit / 8] = static_cast<std::uint8_t>(value);
        } else {
          // 16-bit samples go high byte first, as PNG stores them.
          row[bit / 8] = static_cast<std::uint8_t>(value >> 8);
          row[bit / 8 + 1] = static_cast<std::uint8_t>(value);
        }
      }
    f.rows.push_back(std::move(row));
  }
  return f;
}

// The pixels a decode must give for a fixture: palettes to RGB(A), low-bit gray scaled to 8 bits,
// tRNS to alpha (transparent where the sample equals the key), 16-bit samples in host order.
struct Expected {
  // 16 for 16-bit files, otherwise 8, since lower depths are expanded.
  std::size_t bits = 8;
  // Samples per output pixel, alpha included.
  std::size_t channels = 3;
  // Tight rows of the output samples, 16-bit ones in host byte order.
  Bytes pixels;
};

// Unpacks every sample from the fixture's rows, maps it through the palette or scales it, adds
// alpha from tRNS, and stores the result as the decoder must give it.
Expected expectedPixels(const Fixture& f) {
  const bool palette = f.colorType == PNG_COLOR_TYPE_PALETTE;
  const std::size_t inChannels = palette || f.colorType == PNG_COLOR_TYPE_GRAY ? 1
                                 : f.colorType == PNG_COLOR_TYPE_GRAY_ALPHA   ? 2
                                 : f.colorType == PNG_COLOR_TYPE_RGB          ? 3
                                                                              : 4;
  const bool keyed = f.transparent.has_value();
  Expected e;
  e.bits = f.bitDepth == 16 ? 16 : 8;
  // A palette gives RGB, plus alpha when it has tRNS; a keyed gray or RGB file gains one alpha
  // channel, so "gray 2 with tRNS" expects 2 channels.
  e.channels = palette ? (f.paletteAlpha.empty() ? 3 : 4) : inChannels + (keyed ? 1 : 0);
  const unsigned inMaximum = (1u << f.bitDepth) - 1;
  const unsigned outMaximum = e.bits == 16 ? 65535 : 255;
  for (std::size_t y = 0; y < f.height; ++y)
    for (std::size_t x = 0; x < f.width; ++x) {
      std::vector<unsigned> in(inChannels);
      for (std::size_t c = 0; c < inChannels; ++c) {
        const std::size_t bit = (x * inChannels + c) * static_cast<std::size_t>(f.bitDepth);
        const std::uint8_t* p = &f.rows[y][bit / 8];
        // The inverse of patternFixture's packing: low depths shifted down and masked, 16-bit read
        // high byte first.
        in[c] = f.bitDepth < 8 ? (*p >> (8 - f.bitDepth - bit % 8)) & inMaximum
                : f.bitDepth == 8 ? *p
                                  : (unsigned{p[0]} << 8) | p[1];
      }
      std::vector<unsigned> out;
      if (palette) {
        const png_color& colour = f.palette[in[0]];
        out = {colour.red, colour.green, colour.blue};
        // Indices past the tRNS array are opaque; with three alphas in "palette 8 with tRNS",
        // index 3 and above give 255.
        if (!f.paletteAlpha.empty()) out.push_back(in[0] < f.paletteAlpha.size() ? f.paletteAlpha[in[0]] : 255u);
      } else {
        // Low-bit gray is spread over 0 to 255: a 2-bit sample of 1 becomes 1 * 255 / 3 = 85; 8-
        // and 16-bit samples pass through unchanged.
        for (unsigned v : in) out.push_back(f.bitDepth < 8 ? v * 255 / inMaximum : v);
        if (keyed) {
          const png_color_16& key = *f.transparent;
          // The key is compared with the raw file sample, before scaling; gray uses key.gray, RGB
          // needs all three components to match.
          const bool transparent = inChannels == 1 ? in[0] == key.gray
                                                   : in[0] == key.red && in[1] == key.green && in[2] == key.blue;
          // Alpha is fully transparent or fully opaque at the output depth, 0 or 255 or 65535.
          out.push_back(transparent ? 0 : outMaximum);
        }
      }
      for (unsigned v : out) {
        if (e.bits == 8) {
          e.pixels.push_back(static_cast<std::uint8_t>(v));
        } else {
          // memcpy of the 16-bit value gives its bytes in host order.
          const auto sample = static_cast<std::uint16_t>(v);
          std::uint8_t bytes[2];
          std::memcpy(bytes, &sample, 2);
          e.pixels.insert(e.pixels.end(), bytes, bytes + 2);
        }
      }
    }
  return e;
}

// Every PNG colour type at every depth it allows, plus palette and key transparency; all 29 × 11,
// so low-bit rows end partway through a byte.
std::vector<Fixture> readingFixtures() {
  std::vector<Fixture> fixtures;
  const auto add = [&](const std::string& name, int bitDepth, int colorType) -> Fixture& {
    fixtures.push_back(patternFixture(name, 29, 11, bitDepth, colorType));
    return fixtures.back();
  };
  for (int depth : {1, 2, 4, 8, 16}) add("gray " + std::to_string(depth), depth, PNG_COLOR_TYPE_GRAY);
  for (int depth : {1, 2, 4, 8}) add("palette " + std::to_string(depth), depth, PNG_COLOR_TYPE_PALETTE);
  for (int depth : {8, 16}) {
    add("gray+alpha " + std::to_string(depth), depth, PNG_COLOR_TYPE_GRAY_ALPHA);
    add("RGB " + std::to_string(depth), depth, PNG_COLOR_TYPE_RGB);
    add("RGBA " + std::to_string(depth), depth, PNG_COLOR_TYPE_RGB_ALPHA);
  }
  // Five alphas for sixteen entries: indices 5 to 15 stay opaque.
  add("palette 4 with tRNS", 4, PNG_COLOR_TYPE_PALETTE).paletteAlpha = {0, 40, 128, 255, 7};
  add("palette 8 with tRNS", 8, PNG_COLOR_TYPE_PALETTE).paletteAlpha = {200, 0, 90};
  png_color_16 key{};
  // A 2-bit key of 1, a value the pattern takes, so some pixels turn transparent.
  key.gray = 1;
  add("gray 2 with tRNS", 2, PNG_COLOR_TYPE_GRAY).transparent = key;
  key.gray = 37;
  add("gray 8 with tRNS", 8, PNG_COLOR_TYPE_GRAY).transparent = key;
  // Keys equal to a pixel of the pattern, so that some pixels are transparent.
  const auto keyOf = [](std::size_t x, std::size_t y, unsigned maximum) {
    png_color_16 colour{};
    colour.red = static_cast<png_uint_16>(patternSample(x, y, 0, maximum));
    colour.green = static_cast<png_uint_16>(patternSample(x, y, 1, maximum));
    colour.blue = static_cast<png_uint_16>(patternSample(x, y, 2, maximum));
    return colour;
  };
  // The pixel at (0, 0): components 0, 59 and 118, since only c * 59 is non-zero there.
  add("RGB 16 with tRNS", 16, PNG_COLOR_TYPE_RGB).transparent = keyOf(0, 0, 65535);
  // The pixel at (3, 2), components 63, 122 and 181 by patternSample.
  add("RGB 8 with tRNS", 8, PNG_COLOR_TYPE_RGB).transparent = keyOf(3, 2, 255);
  return fixtures;
}

// Reads every row of image 0 in bands of uneven sizes into rows `stride` apart (more than the
// row's bytes, so that a reader assuming tight rows is caught); tight rows out.
Bytes readInBands(RowReader& reader) {
  // The row layout and height come from the reader before any row is read.
  const RowFormat& format = reader.format();
  const std::size_t rowBytes = format.bytesPerRow();
  const std::size_t stride = rowBytes + 5;
  // Filled with 0xEE, the same byte patternImage uses for padding.
  Bytes padded(stride * format.height, 0xEE);
  // Band sizes cycle through this list; for 11 rows the requests are 1, 4, 2 and then 7 capped to
  // the 4 left.
  const std::size_t bands[] = {1, 4, 2, 7, 64};
  std::size_t done = 0;
  for (std::size_t i = 0; done < format.height; ++i) {
    const std::size_t asked = bands[i % std::size(bands)];
    // The count asked never exceeds the rows left, so only the reader can end the loop early.
    const std::size_t read = reader.read(padded.data() + done * stride, stride, std::min(asked, format.height - done));
    EXPECT_GT(read, 0u);
    EXPECT_LE(read, asked);
    // A zero count ends the loop, so a reader that stops short cannot make it spin forever.
    if (read == 0) break;
    done += read;
  }
  // Once every row is read, a further read must return 0 rather than fail or repeat rows.
  EXPECT_EQ(reader.read(padded.data(), stride, 1), 0u) << "rows past the last";
  Bytes tight;
  for (std::size_t y = 0; y < format.height; ++y)
    tight.insert(tight.end(), padded.begin() + static_cast<std::ptrdiff_t>(y * stride),
                 padded.begin() + static_cast<std::ptrdiff_t>(y * stride + rowBytes));
  return tight;
}

// Copies only each row's ceil(width × bitsPerPixel / 8) bytes, dropping the padding rows may carry
// past their pixels.
Bytes tightPixels(const Image& image) {
  const std::size_t rowBytes = (image.width() * image.bitsPerPixel() + 7) / 8;
  Bytes tight;
  for (std::size_t y = 0; y < image.height(); ++y)
    tight.insert(tight.end(), image.row(y).begin(), image.row(y).begin() + static_cast<std::ptrdiff_t>(rowBytes));
  return tight;
}

// Wraps a copy of the bytes in a shared const buffer, as ImageSource takes.
ImageSource sourceOf(const Bytes& bytes, const std::string& name) {
  return ImageSource(std::make_shared<const Bytes>(bytes), name);
}

// Rows and the whole image of one source: the same layout, colour space and pixels.
void expectRowsMatchWhole(const ImageSource& source, const Bytes* expected) {
  const Image whole = source.createImage(0);
  auto reader = source.rowReader(0);
  ASSERT_TRUE(reader.has_value());
  const RowFormat& format = reader->format();
  EXPECT_EQ(format.width, whole.width());
  EXPECT_EQ(format.height, whole.height());
  EXPECT_EQ(format.bitsPerComponent, whole.bitsPerComponent());
  EXPECT_EQ(format.bitsPerPixel, whole.bitsPerPixel());
  EXPECT_EQ(format.alphaInfo, whole.alphaInfo());
  EXPECT_EQ(format.byteOrder, whole.byteOrder());
  ASSERT_TRUE(format.colorSpace);
  // Colour spaces are compared by description, not by pointer.
  EXPECT_EQ(format.colorSpace->description(), whole.colorSpace()->description());
  const Bytes rows = readInBands(*reader);
  EXPECT_EQ(rows, tightPixels(whole));
  // Null for corpus files, which have no independent expectation; the whole decode is then the
  // only reference.
  if (expected != nullptr) {
    EXPECT_EQ(rows, *expected);
  }
}

TEST(PngRowsTest, RowsGiveTheFilesPixelsForEveryColourTypeAndDepth) {
  for (const Fixture& fixture : readingFixtures()) {
    SCOPED_TRACE(fixture.name);
    const Expected expected = expectedPixels(fixture);
    const ImageSource source = sourceOf(pngOf(fixture), fixture.name);
    const Image whole = source.createImage(0);
    EXPECT_EQ(whole.bitsPerComponent(), expected.bits);
    EXPECT_EQ(whole.samplesPerPixel(), expected.channels);
    // Gray+alpha and RGBA are the only layouts with 2 or 4 channels.
    EXPECT_EQ(whole.hasAlpha(), expected.channels == 2 || expected.channels == 4);
    expectRowsMatchWhole(source, &expected.pixels);
  }
}

TEST(PngRowsTest, CorpusFilesReadByRowsAsWhole) {
  const auto corpus = tavrin::testing::corpusDirectory();
  // The corpus is optional; without it the test is skipped rather than failed.
  if (corpus.empty()) GTEST_SKIP() << "the shared image corpus is absent";
  for (const char* name : {"png-16bit-gray-alpha.png", "png-16bit-rgb-icc-srgb2014.png", "png-16bit-rgba.png",
                           "png-8bit-gray-alpha.png", "png-gray-icc-gray-gamma22-xmp.png", "png-icc-srgb-exif-xmp-gps.png",
                           "png-palette-8bit-trns-bkgd.png", "png-rgba-xmp-orientation3-icc-colormatch.png",
                           "apng-16bit-rgba-2frames.png"}) {
    SCOPED_TRACE(name);
    expectRowsMatchWhole(ImageSource(corpus / name), nullptr);
  }
}

TEST(PngRowsTest, InterlacedFilesDecodeOnlyWhole) {
  // Each fixture is taken by value so its interlace can be changed before it is written.
  for (Fixture fixture : {patternFixture("RGB 8", 29, 11, 8, PNG_COLOR_TYPE_RGB),
                          patternFixture("gray 4", 13, 9, 4, PNG_COLOR_TYPE_GRAY),
                          patternFixture("RGBA 16", 7, 5, 16, PNG_COLOR_TYPE_RGB_ALPHA)}) {
    SCOPED_TRACE(fixture.name);
    // pngOf's png_write_image then writes the seven Adam7 passes from the whole rows.
    fixture.interlace = PNG_INTERLACE_ADAM7;
    const ImageSource source = sourceOf(pngOf(fixture), fixture.name);
    // No row reader is offered for an interlaced file, yet the whole decode gives the same pixels.
    EXPECT_FALSE(source.rowReader(0).has_value());
    EXPECT_EQ(tightPixels(source.createImage(0)), expectedPixels(fixture).pixels);
  }
  const auto corpus = tavrin::testing::corpusDirectory();
  if (corpus.empty()) GTEST_SKIP() << "the shared image corpus is absent";
  const ImageSource adam7(corpus / "png-interlaced-adam7-rgb-8bit.png");
  EXPECT_FALSE(adam7.rowReader(0).has_value());
  EXPECT_EQ(adam7.createImage(0).width(), 32u);
}

// Reads every row; the failure, when there is one (again on a read after it).
std::optional<Kind> failureReadingRows(const ImageSource& source) {
  std::optional<RowReader> reader;
  // A failure while making the reader is returned as it is.
  if (auto failure = failureOf([&] { reader = source.rowReader(0); })) return failure;
  if (!reader) {
    ADD_FAILURE() << "no row reader";
    return std::nullopt;
  }
  Bytes rows(reader->format().bytesPerRow() * 3);
  std::optional<Kind> failure;
  while (!failure) {
    std::size_t read = 0;
    failure = failureOf([&] { read = reader->read(rows.data(), reader->format().bytesPerRow(), 3); });
    // Zero rows without a failure means the image ended cleanly.
    if (!failure && read == 0) break;
  }
  if (failure) {
    // After a failure the reader must keep failing rather than carry on from where it was.
    EXPECT_EQ(failureOf([&] { (void)reader->read(rows.data(), reader->format().bytesPerRow(), 3); }), failure);
  }
  return failure;
}

TEST(PngRowsTest, DamagedFilesFailWhileReadingRows) {
  // Noise, so that the image data spans several of libpng's 8 KiB IDAT chunks.
  Fixture noisy = patternFixture("RGBA 8", 160, 120, 8, PNG_COLOR_TYPE_RGB_ALPHA);
  // A 13/17/5 xorshift from a fixed seed, so the file is the same on every run.
  std::uint32_t noise = 0x2545F491u;
  for (Bytes& row : noisy.rows)
    for (std::uint8_t& sample : row) {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      // XOR with six random bits keeps the data from compressing to a single IDAT chunk.
      sample = static_cast<std::uint8_t>(sample ^ (noise & 0x3F));
    }
  const Bytes good = pngOf(noisy);
  const Chunks chunks = chunksOf(good);
  // More than two IDAT chunks, so there is a second one to damage.
  ASSERT_GT(imageDataChunkCount(chunks), 2u);
  struct Case {
    std::string name;
    Bytes bytes;
  };
  std::vector<Case> cases;
  for (double fraction : {0.3, 0.6, 0.9})
    cases.push_back({"cut at " + std::to_string(fraction),
                     Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(static_cast<double>(good.size()) * fraction))});
  // Drops the last 12 bytes, which are the empty IEND chunk.
  cases.push_back({"no IEND", Bytes(good.begin(), good.end() - 12)});
  Bytes damaged = good;
  // The second IDAT: found by searching from the chunk after the first IDAT.
  const auto second = std::find(chunks.types.begin() + 1 + (std::find(chunks.types.begin(), chunks.types.end(), "IDAT") - chunks.types.begin()),
                                chunks.types.end(), "IDAT");
  // Offset 8 skips the chunk's length and type; one data byte 100 bytes in is flipped, so the data
  // no longer matches its stored CRC.
  damaged[chunks.offsets[static_cast<std::size_t>(second - chunks.types.begin())] + 8 + 100] ^= 0x5A;  // its CRC fails
  cases.push_back({"damaged image data", damaged});
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    const ImageSource source = sourceOf(item.bytes, item.name);
    // Each damaged file must fail with decodeFailed both by rows and as a whole.
    EXPECT_EQ(failureReadingRows(source), Kind::decodeFailed);
    EXPECT_EQ(failureOf([&] { (void)source.createImage(0); }), Kind::decodeFailed);
  }
  // The same reads of the intact file must succeed, so the failures come from the damage.
  EXPECT_FALSE(failureReadingRows(sourceOf(good, "good")).has_value());

  const auto corpus = tavrin::testing::corpusDirectory();
  if (corpus.empty()) GTEST_SKIP() << "the shared image corpus is absent";
  EXPECT_EQ(failureReadingRows(ImageSource(corpus / "broken-truncated.png")), Kind::decodeFailed);
}

// The limit bounds a whole decoded image; a row reader holds only the rows it is given.
TEST(PngRowsTest, OnlyTheWholeImageWayIsBoundByTheDecodingLimit) {
  // Saves the process-wide decode limit and puts it back when the test leaves, even through a
  // failed assertion.
  struct Restore {
    std::size_t saved = decodeLimit();
    ~Restore() { setDecodeLimit(saved); }
  } restore;
  const ImageSource source = sourceOf(pngOf(patternFixture("RGBA 16", 40, 30, 16, PNG_COLOR_TYPE_RGB_ALPHA)), "big");
  // A 40 × 30 RGBA 16-bit image takes 40 × 30 × 8 = 9600 bytes; a limit of 9599 refuses the whole
  // decode.
  setDecodeLimit(40 * 30 * 8 - 1);
  EXPECT_EQ(failureOf([&] { (void)source.createImage(0); }), Kind::decodeFailed);
  // The row reader is not held to the limit and still gives all 9600 bytes.
  EXPECT_EQ(testing::pixelsInBands(source, 7).size(), std::size_t{40 * 30 * 8});
  // At exactly 9600 the whole decode passes, so a limit equal to the image's size is allowed.
  setDecodeLimit(40 * 30 * 8);
  EXPECT_EQ(testing::tightPixels(source.createImage(0)), testing::pixelsInBands(source, 7));
}

// --- writing ---

// A picture with smooth parts and noisy parts, so that rows pick different filters; rows padded.
Image patternImage(std::size_t width, std::size_t height, int bits, graphics::ColorSpacePtr space,
                   AlphaInfo alpha = AlphaInfo::none) {
  // Colour components plus one sample when there is alpha.
  const std::size_t samples = static_cast<std::size_t>(space->componentCount()) + (alpha == AlphaInfo::none ? 0 : 1);
  const std::size_t bytes = static_cast<std::size_t>(bits) / 8;
  // Each row carries three spare samples of padding; 20 pixels of 8-bit RGB give (60 + 3) × 1 = 63
  // bytes.
  const std::size_t stride = (width * samples + 3) * bytes;
  // Padding keeps the 0xEE fill, so code that writes it into the file would change the bytes
  // compared.
  auto pixels = std::make_shared<graphics::PixelVector>(stride * height, 0xEE);
  std::uint32_t noise = 0x9E3779B9u;
  const std::uint32_t maximum = bits == 16 ? 65535u : 255u;
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x)
      for (std::size_t c = 0; c < samples; ++c) {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        // A diagonal gradient: the divisor 3w + 5h + 200 exceeds the largest possible numerator,
        // so the value stays below the maximum.
        std::uint32_t value = static_cast<std::uint32_t>((x * 3 + y * 5 + c * 40) * maximum / (3 * width + 5 * height + 200));
        // In every third 13 × 7 block, noise is added to the gradient and wrapped within the
        // range.
        if ((y / 7 + x / 13) % 3 == 0) value = (value + (noise & (bits == 16 ? 0x3FFu : 0x1Fu))) % (maximum + 1);
        // Every fourth band of 5 rows is pure noise, giving rows that favour different filters.
        if ((y / 5) % 4 == 1) value = noise & maximum;
        std::uint8_t* p = pixels->data() + y * stride + (x * samples + c) * bytes;
        if (bits == 8) {
          *p = static_cast<std::uint8_t>(value);
        } else {
          const auto v = static_cast<std::uint16_t>(value);
          // 16-bit samples are stored with memcpy and the image is described as little16.
          std::memcpy(p, &v, 2);
        }
      }
  return Image(width, height, static_cast<std::size_t>(bits), samples * static_cast<std::size_t>(bits), stride,
               std::move(space), alpha, bits == 16 ? graphics::ByteOrder::little16 : graphics::ByteOrder::byteOrderDefault,
               std::move(pixels));
}

TEST(PngRowsTest, BandsGiveTheBytesOfTheWholeEncode) {
  struct Case {
    const char* name;
    Image image;
  };
  const Case cases[] = {
      // Several compression chunks each.
      {"RGB 8", patternImage(700, 300, 8, ColorSpace::named(names::sRGB))},
      {"RGBA 16", patternImage(333, 257, 16, ColorSpace::named(names::displayP3), AlphaInfo::last)},
      {"gray 16", patternImage(90, 61, 16, ColorSpace::named(names::genericGrayGamma2_2))},
      // Alpha divided out, a skipped sample dropped, alpha moved last.
      {"gray+alpha 8 premultiplied", testing::gradientImage(64, 70, 8, ColorSpace::named(names::genericGrayGamma2_2),
                                                            AlphaInfo::premultipliedLast)},
      {"RGBX 8", testing::gradientImage(50, 20, 8, ColorSpace::named(names::sRGB), AlphaInfo::noneSkipLast)},
      {"ARGB 16", testing::gradientImage(31, 17, 16, ColorSpace::named(names::sRGB), AlphaInfo::first)},
  };
  // Orientation and an unequal DPI pair, which the file must carry back.
  Properties properties{{"DPIWidth", 300.0}, {"DPIHeight", 150.0}, {"Orientation", 6}};
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    const Bytes whole = encodeImage(item.image, "public.png", properties);
    // Writing the image in bands must produce exactly the bytes of encoding it whole.
    EXPECT_EQ(testing::writeInBands(item.image, "public.png", properties), whole);
    // What the properties asked for is in the file.
    const Properties back = sourceOf(whole, item.name).properties(0);
    EXPECT_EQ(back.find("Orientation")->integer(), 6);
    EXPECT_DOUBLE_EQ(*back.find("DPIWidth")->number(), 300.0);
    // The embedded profile must read back as the image's own.
    EXPECT_EQ(sourceOf(whole, item.name).createImage(0).colorSpace()->iccData(), item.image.colorSpace()->iccData());
  }
}

TEST(PngRowsTest, RowWriterRefusesRowsThatDoNotFit) {
  // Output is thrown away; only whether each sequence of calls fails matters.
  DiscardingSink discarded;
  const Image image = patternImage(20, 10, 8, ColorSpace::named(names::sRGB));
  const auto write = [&](const std::function<void(RowWriter&)>& steps) {
    return failureOf([&] {
      // A fresh writer for every sequence, so one case's state cannot affect the next.
      auto writer = makeRowWriter("public.png", RowFormat::of(image), {}, discarded);
      ASSERT_TRUE(writer.has_value());
      steps(*writer);
    });
  };
  // Eleven rows in total for a 10-row image.
  EXPECT_EQ(write([&](RowWriter& w) {
              w.write(testing::bandOf(image, 0, 10));
              w.write(testing::bandOf(image, 0, 1));
            }),
            Kind::encodeFailed);
  // finish after 9 of 10 rows.
  EXPECT_EQ(write([&](RowWriter& w) {
              w.write(testing::bandOf(image, 0, 9));
              w.finish();
            }),
            Kind::encodeFailed);
  // A row one pixel wider than the format.
  EXPECT_EQ(write([&](RowWriter& w) { w.write(patternImage(21, 1, 8, ColorSpace::named(names::sRGB))); }),
            Kind::encodeFailed);
  // A 16-bit row for an 8-bit format.
  EXPECT_EQ(write([&](RowWriter& w) { w.write(patternImage(20, 1, 16, ColorSpace::named(names::sRGB))); }),
            Kind::encodeFailed);
  // CMYK at 4 × 8 bits per pixel is refused when the writer is made, before any row.
  RowFormat cmyk = RowFormat::of(image);
  cmyk.colorSpace = ColorSpace::named(names::genericCMYK);
  cmyk.bitsPerPixel = 32;
  EXPECT_EQ(failureOf([&] { (void)makeRowWriter("public.png", cmyk, {}, discarded); }), Kind::encodeFailed);
}

TEST(PngRowsTest, ParallelImageDataReadsBackExactlyWithPlainLibpng) {
  struct Case {
    const char* name;
    Image image;
    // The fewest IDAT chunks the encode must split its data into.
    std::size_t leastImageDataChunks;
  };
  const Case cases[] = {
      {"1x1 RGBA 16", patternImage(1, 1, 16, ColorSpace::named(names::sRGB), AlphaInfo::last), 1},
      {"1x300 gray 8", patternImage(1, 300, 8, ColorSpace::named(names::genericGrayGamma2_2)), 1},
      {"300x1 RGB 8", patternImage(300, 1, 8, ColorSpace::named(names::sRGB)), 1},
      {"37x23 gray+alpha 16", patternImage(37, 23, 16, ColorSpace::named(names::genericGrayGamma2_2), AlphaInfo::last), 1},
      {"1031x517 RGBA 16", patternImage(1031, 517, 16, ColorSpace::named(names::sRGB), AlphaInfo::last), 10},
      {"3001x211 gray+alpha 8", patternImage(3001, 211, 8, ColorSpace::named(names::genericGrayGamma2_2), AlphaInfo::last), 4},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    const Bytes png = encodeImage(item.image, "public.png", {});
    const auto plain = plainDecode(png);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->width, item.image.width());
    EXPECT_EQ(plain->height, item.image.height());
    EXPECT_EQ(plain->bitDepth, static_cast<int>(item.image.bitsPerComponent()));
    // EXPECT_TRUE on == keeps a mismatch from printing both byte buffers in full.
    EXPECT_TRUE(plain->pixels == tightPixels(item.image));
    const Chunks chunks = chunksOf(png);
    // All IDAT chunks together must form one zlib stream that ends exactly at the data's end, even
    // though it was built on several threads.
    EXPECT_TRUE(chunks.oneCompleteStream);
    EXPECT_GE(imageDataChunkCount(chunks), item.leastImageDataChunks);
    // The file must end with IEND.
    EXPECT_EQ(chunks.types.back(), "IEND");
  }
}

TEST(PngRowsTest, FiltersAndHeaderChunksAreLibpngs) {
  struct Case {
    const char* name;
    Image image;
  };
  const Case cases[] = {
      {"1x1 RGB 8", patternImage(1, 1, 8, ColorSpace::named(names::sRGB))},
      {"1x9 gray 16 (no left neighbour)", patternImage(1, 9, 16, ColorSpace::named(names::genericGrayGamma2_2))},
      {"9x1 RGBA 8 (no row above)", patternImage(9, 1, 8, ColorSpace::named(names::sRGB), AlphaInfo::last)},
      {"37x23 RGB 8", patternImage(37, 23, 8, ColorSpace::named(names::sRGB))},
      {"64x40 RGBA 16", patternImage(64, 40, 16, ColorSpace::named(names::displayP3), AlphaInfo::last)},
      {"50x30 gray+alpha 8", patternImage(50, 30, 8, ColorSpace::named(names::genericGrayGamma2_2), AlphaInfo::last)},
      {"300x200 RGB 16 (several chunks)", patternImage(300, 200, 16, ColorSpace::named(names::sRGB))},
  };
  // A count for each PNG filter type, 0 to 4, over every row of every case.
  std::vector<int> filtersSeen(5, 0);
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    const Image& image = item.image;
    const Bytes ours = encodeImage(image, "public.png", {{"DPIWidth", 144.0}, {"DPIHeight", 144.0}});
    // libpng's own writer with the settings our encoder had before it filtered the rows itself.
    Fixture reference;
    reference.name = item.name;
    reference.width = image.width();
    reference.height = image.height();
    reference.bitDepth = static_cast<int>(image.bitsPerComponent());
    // One component means gray, which picks the gray colour types.
    const bool gray = image.colorSpace()->componentCount() == 1;
    reference.colorType = image.hasAlpha() ? (gray ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_RGB_ALPHA)
                                           : (gray ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB);
    reference.iccName = image.colorSpace()->description();
    reference.icc = image.colorSpace()->iccData();
    // 144 dots per inch is 144 / 0.0254 ≈ 5669.3 per metre, written as 5669.
    reference.pixelsPerMetre = 5669;  // 144 dpi
    // Tight host-order pixel rows, the reference writer's input.
    const Bytes host = tightPixels(image);
    const std::size_t rowBytes = host.size() / image.height();
    for (std::size_t y = 0; y < image.height(); ++y) {
      Bytes row(host.begin() + static_cast<std::ptrdiff_t>(y * rowBytes),
                host.begin() + static_cast<std::ptrdiff_t>((y + 1) * rowBytes));
      if (reference.bitDepth == 16)
        for (std::size_t i = 0; i < row.size(); i += 2) std::swap(row[i], row[i + 1]);
      reference.rows.push_back(std::move(row));
    }
    const Bytes theirs = pngOf(reference);
    const Chunks ourChunks = chunksOf(ours);
    const Chunks theirChunks = chunksOf(theirs);
    ASSERT_GT(ourChunks.firstImageData, 0u);
    // Every byte before the first IDAT, signature and header chunks included, must equal libpng's.
    EXPECT_TRUE(std::equal(ours.begin(), ours.begin() + static_cast<std::ptrdiff_t>(ourChunks.firstImageData),
                           theirs.begin(), theirs.begin() + static_cast<std::ptrdiff_t>(theirChunks.firstImageData)))
        << "the chunks before the image data differ";
    ASSERT_TRUE(ourChunks.oneCompleteStream);
    // Equal inflated sizes mean both files hold the same number of rows with filter bytes.
    ASSERT_EQ(ourChunks.filtered.size(), theirChunks.filtered.size());
    for (std::size_t y = 0; y < image.height(); ++y) {
      // Each inflated row is its filter byte plus rowBytes bytes, so row y starts at y × (rowBytes
      // + 1).
      const auto row = ourChunks.filtered.begin() + static_cast<std::ptrdiff_t>(y * (rowBytes + 1));
      const auto theirRow = theirChunks.filtered.begin() + static_cast<std::ptrdiff_t>(y * (rowBytes + 1));
      ASSERT_TRUE(std::equal(row, row + static_cast<std::ptrdiff_t>(rowBytes + 1), theirRow))
          << "row " << y << ": filter " << int{*row} << ", libpng's " << int{*theirRow};
      // Only valid filter types are counted.
      if (*row < 5) ++filtersSeen[*row];
    }
  }
  // The cases exercise every filter.
  for (int filter = 0; filter < 5; ++filter) EXPECT_GT(filtersSeen[static_cast<std::size_t>(filter)], 0) << filter;
}

TEST(PngRowsTest, ImageDataBytesDoNotDependOnTheThreads) {
  const Image image = patternImage(777, 431, 8, ColorSpace::named(names::sRGB), AlphaInfo::last);
  const Bytes rows = tightPixels(image);
  // 8-bit RGBA: four bytes per pixel.
  const std::size_t rowBytes = image.width() * 4;
  std::vector<Bytes> outputs;
  for (unsigned threads : {1u, 2u, 7u}) {
    Bytes output;
    detail::png::ImageDataWriter writer(image.width(), image.height(), rowBytes, 4, output, threads);
    for (std::size_t y = 0; y < image.height(); ++y) {
      // Each row is copied into the space nextRow gives and handed over with commitRow; finish
      // then ends the image data.
      std::memcpy(writer.nextRow(), rows.data() + y * rowBytes, rowBytes);
      writer.commitRow();
    }
    writer.finish();
    outputs.push_back(std::move(output));
  }
  // Large enough that the image data is not trivial.
  EXPECT_GT(outputs[0].size(), 1000u);
  // The bytes with 2 and 7 threads must equal those with one thread.
  EXPECT_EQ(outputs[1], outputs[0]);
  EXPECT_EQ(outputs[2], outputs[0]);
}

}  // namespace
}  // namespace tavrin::imageio
