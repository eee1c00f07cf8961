// Decode and encode through the image I/O layer, beside libjpeg-turbo's and libpng's own calls
// over the same pixels and with the same settings:
//   - a 24-megapixel 8-bit RGB JPEG (a smooth, photo-like picture with some noise), written at
//     quality 90 with the standard Huffman tables and the sRGB profile, as our writer does;
//   - a 6-megapixel 16-bit RGBA PNG (gradients with noise in the low bits), written with
//     libpng's default zlib level and row filters, 16-bit samples in host order, and the sRGB
//     profile in iCCP;
//   - 24-megapixel PNGs (6000 × 4000), 8-bit gray+alpha and 16-bit RGBA, encoded and decoded.
// Our PNG writer filters and deflates on several threads at the same zlib level, so its files
// differ from libpng's by a little size; every PNG written is checked to read back losslessly
// (file_MB gives its size). Times are wall-clock times.
// Our side starts from the encoded bytes (ImageSource over memory, createImage(0)) and ends with
// encodeImage. The bare side decodes either into one buffer kept from image to image ("bare",
// the codec's work alone) or into a new buffer per image ("bare+alloc"), and encodes into memory.
//
// Goal: our layer's time at most 10 % over the bare codecs' ("bare") for decode, encode and both.
// Items are pixels. After the runs a table gives the time ratios ours / bare.
//   build/release/bench/codec_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

// libjpeg's header needs size_t and FILE declared first.
#include <jpeglib.h>
#include <png.h>

#include "platform/graphics/color_space.hpp"
#include "platform/graphics/image.hpp"
#include "platform/imageio/image_destination.hpp"
#include "platform/imageio/image_source.hpp"
#include "platform/imageio/properties.hpp"

namespace {

using tavrin::graphics::AlphaInfo;
using tavrin::graphics::ByteOrder;
using tavrin::graphics::ColorSpace;
using tavrin::graphics::Image;
using tavrin::imageio::Bytes;
using tavrin::imageio::Properties;
namespace names = tavrin::graphics::names;
namespace keys = tavrin::imageio::keys;

constexpr std::size_t jpegWidth = 6000;
constexpr std::size_t jpegHeight = 4000;
constexpr std::size_t pngWidth = 3000;
constexpr std::size_t pngHeight = 2000;
constexpr int jpegQuality = 90;

// A small, fast generator for the noise, so that the images are the same on every run.
struct Noise {
  std::uint32_t state;
  std::uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
};

// Smooth per-channel bands along each axis (a few broad waves, as light falls in a photo) plus a
// little noise: JPEG compresses it about as it compresses a camera picture.
const Image& jpegSource() {
  static const Image image = [] {
    auto pixels = std::make_shared<tavrin::graphics::PixelVector>(jpegWidth * jpegHeight * 3);
    std::vector<float> across(jpegWidth * 3), down(jpegHeight * 3);
    for (std::size_t c = 0; c < 3; ++c) {
      const double phase = 1.3 * static_cast<double>(c);
      for (std::size_t x = 0; x < jpegWidth; ++x) {
        const double t = static_cast<double>(x) / jpegWidth;
        across[x * 3 + c] = static_cast<float>(70.0 * t + 30.0 * std::sin(9.0 * t + phase) + 12.0 * std::sin(41.0 * t * t + phase));
      }
      for (std::size_t y = 0; y < jpegHeight; ++y) {
        const double t = static_cast<double>(y) / jpegHeight;
        down[y * 3 + c] = static_cast<float>(60.0 + 40.0 * std::cos(7.0 * t - phase) + 15.0 * std::sin(55.0 * t + 2.0 * phase));
      }
    }
    Noise noise{0x9E3779B9u};
    std::uint8_t* out = pixels->data();
    for (std::size_t y = 0; y < jpegHeight; ++y) {
      for (std::size_t x = 0; x < jpegWidth; ++x) {
        const std::uint32_t random = noise.next();
        for (std::size_t c = 0; c < 3; ++c) {
          const int grain = static_cast<int>((random >> (8 * c)) & 0x0F) - 8;  // -8..7
          const int value = static_cast<int>(across[x * 3 + c] + down[y * 3 + c]) + grain;
          *out++ = static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
        }
      }
    }
    return Image(jpegWidth, jpegHeight, 8, 24, jpegWidth * 3, ColorSpace::named(names::sRGB), AlphaInfo::none,
                 ByteOrder::byteOrderDefault, std::move(pixels));
  }();
  return image;
}

// 16-bit RGBA in host (little-endian) order, as the PNG decoder gives it: gradients over the full
// 16-bit range with noise of about ±64 (the low 7 bits, as in a developed camera picture), and
// an alpha ramp. zlib is slow on such data (a few megabytes a second on one core), hence 6
// megapixels beside the JPEG.
Image rgba16Image(std::size_t width, std::size_t height) {
  auto pixels = std::make_shared<tavrin::graphics::PixelVector>(width * height * 8);
  Noise noise{0x2545F491u};
  std::uint8_t* out = pixels->data();
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint32_t random = noise.next();
      const std::uint32_t samples[4] = {
          static_cast<std::uint32_t>(x * 65535 / width),
          static_cast<std::uint32_t>(y * 65535 / height),
          static_cast<std::uint32_t>((x + y) * 65535 / (width + height)),
          static_cast<std::uint32_t>(65535 - (x * 32767 / width)),
      };
      for (std::size_t c = 0; c < 4; ++c) {
        std::uint32_t value = samples[c];
        if (c < 3) {
          const int grain = static_cast<int>((random >> (8 * c)) & 0x7Fu) - 64;
          const int noisy = static_cast<int>(value) + grain;
          value = static_cast<std::uint32_t>(noisy < 0 ? 0 : noisy > 65535 ? 65535 : noisy);
        }
        const auto sample = static_cast<std::uint16_t>(value);
        std::memcpy(out, &sample, 2);
        out += 2;
      }
    }
  }
  return Image(width, height, 16, 64, width * 8, ColorSpace::named(names::sRGB), AlphaInfo::last, ByteOrder::little16,
               std::move(pixels));
}

const Image& pngSource() {
  static const Image image = rgba16Image(pngWidth, pngHeight);
  return image;
}

// 8-bit gray with alpha, as the grayscale action writes a picture with transparency: broad waves
// of light with a little grain, and an alpha that is opaque over most of the picture and fades
// out along the right edge.
Image grayAlpha8Image(std::size_t width, std::size_t height) {
  auto pixels = std::make_shared<tavrin::graphics::PixelVector>(width * height * 2);
  Noise noise{0x6C8E9CF5u};
  std::uint8_t* out = pixels->data();
  for (std::size_t y = 0; y < height; ++y) {
    const double v = static_cast<double>(y) / static_cast<double>(height);
    for (std::size_t x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / static_cast<double>(width);
      const int grain = static_cast<int>(noise.next() & 0x0Fu) - 8;
      const int gray = static_cast<int>(120.0 + 60.0 * std::sin(9.0 * u + 4.0 * v) + 40.0 * std::cos(23.0 * v * u)) + grain;
      *out++ = static_cast<std::uint8_t>(gray < 0 ? 0 : gray > 255 ? 255 : gray);
      *out++ = static_cast<std::uint8_t>(u < 0.8 ? 255 : static_cast<int>(255.0 * (1.0 - u) / 0.2));
    }
  }
  return Image(width, height, 8, 16, width * 2, ColorSpace::named(names::genericGrayGamma2_2), AlphaInfo::last,
               ByteOrder::byteOrderDefault, std::move(pixels));
}

// The 24-megapixel pictures of a camera, in the two layouts whose PNG encoding costs most.
constexpr std::size_t largeWidth = 6000;
constexpr std::size_t largeHeight = 4000;

const Image& largeGrayAlpha8() {
  static const Image image = grayAlpha8Image(largeWidth, largeHeight);
  return image;
}

const Image& largeRgba16() {
  static const Image image = rgba16Image(largeWidth, largeHeight);
  return image;
}

Properties jpegProperties() {
  Properties properties;
  properties.set(std::string(keys::lossyCompressionQuality), jpegQuality / 100.0);
  return properties;
}

// The image's profile, written by the bare encoders too so that both sides write the same file.
const std::vector<std::uint8_t>& srgbProfile() { return ColorSpace::named(names::sRGB)->iccData(); }

// The bare decoders' pixels. A new block is allocated as a program would allocate it for one
// image (new[], not zero-filled); a block of the right size already in place is written over.
struct PixelBlock {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t capacity = 0;
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t rowBytes = 0;
  void prepare(std::size_t newWidth, std::size_t newHeight, std::size_t newRowBytes) {
    width = newWidth;
    height = newHeight;
    rowBytes = newRowBytes;
    if (capacity < rowBytes * height) {
      data.reset(new std::uint8_t[rowBytes * height]);
      capacity = rowBytes * height;
    }
  }
};

// --- bare libjpeg-turbo ---
// Every setjmp sits in a function without locals of its own; the work it guards is a call.

struct JpegErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

extern "C" void bench_jpegError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

struct JpegReader {
  jpeg_decompress_struct info;
  JpegErrors errors;
  const Bytes* input;
  PixelBlock* output;
};

void jpegReadRows(JpegReader& reader) {
  jpeg_start_decompress(&reader.info);
  PixelBlock& block = *reader.output;
  JSAMPROW rows[16];
  while (reader.info.output_scanline < reader.info.output_height) {
    const JDIMENSION first = reader.info.output_scanline;
    const JDIMENSION count = std::min<JDIMENSION>(16, reader.info.output_height - first);
    for (JDIMENSION i = 0; i < count; ++i) rows[i] = block.data.get() + (first + i) * block.rowBytes;
    jpeg_read_scanlines(&reader.info, rows, count);
  }
  jpeg_finish_decompress(&reader.info);
}

bool jpegReadHeader(JpegReader& reader) {
  if (setjmp(reader.errors.jump)) return false;
  jpeg_mem_src(&reader.info, reader.input->data(), static_cast<unsigned long>(reader.input->size()));
  jpeg_read_header(&reader.info, TRUE);
  reader.info.out_color_space = JCS_RGB;
  return true;
}

bool jpegReadPixels(JpegReader& reader) {
  if (setjmp(reader.errors.jump)) return false;
  jpegReadRows(reader);
  return true;
}

bool bareJpegDecode(const Bytes& input, PixelBlock& block) {
  JpegReader reader{};
  reader.info.err = jpeg_std_error(&reader.errors.pub);
  reader.errors.pub.error_exit = bench_jpegError;
  reader.input = &input;
  reader.output = &block;
  jpeg_create_decompress(&reader.info);
  bool ok = jpegReadHeader(reader);
  if (ok) {
    block.prepare(reader.info.image_width, reader.info.image_height, std::size_t{reader.info.image_width} * 3);
    ok = jpegReadPixels(reader);
  }
  jpeg_destroy_decompress(&reader.info);
  return ok;
}

struct JpegWriter {
  jpeg_compress_struct info;
  JpegErrors errors;
  const std::uint8_t* pixels;
  std::size_t width;
  std::size_t height;
  std::size_t rowBytes;
  unsigned char* output;
  unsigned long outputSize;
};

// The settings of our writer for an 8-bit RGB image: defaults (standard Huffman tables), quality
// 90, the ICC profile after the JFIF header.
void jpegWriteAll(JpegWriter& writer) {
  jpeg_mem_dest(&writer.info, &writer.output, &writer.outputSize);
  writer.info.image_width = static_cast<JDIMENSION>(writer.width);
  writer.info.image_height = static_cast<JDIMENSION>(writer.height);
  writer.info.input_components = 3;
  writer.info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&writer.info);
  jpeg_set_quality(&writer.info, jpegQuality, TRUE);
  jpeg_start_compress(&writer.info, TRUE);
  const auto& icc = srgbProfile();
  jpeg_write_icc_profile(&writer.info, icc.data(), static_cast<unsigned>(icc.size()));
  JSAMPROW rows[16];
  while (writer.info.next_scanline < writer.info.image_height) {
    const JDIMENSION first = writer.info.next_scanline;
    const JDIMENSION count = std::min<JDIMENSION>(16, writer.info.image_height - first);
    for (JDIMENSION i = 0; i < count; ++i)
      rows[i] = const_cast<JSAMPROW>(writer.pixels + (first + i) * writer.rowBytes);
    jpeg_write_scanlines(&writer.info, rows, count);
  }
  jpeg_finish_compress(&writer.info);
}

bool jpegCompress(JpegWriter& writer) {
  if (setjmp(writer.errors.jump)) return false;
  jpegWriteAll(writer);
  return true;
}

Bytes bareJpegEncode(const std::uint8_t* pixels, std::size_t width, std::size_t height, std::size_t rowBytes) {
  JpegWriter writer{};
  writer.info.err = jpeg_std_error(&writer.errors.pub);
  writer.errors.pub.error_exit = bench_jpegError;
  writer.pixels = pixels;
  writer.width = width;
  writer.height = height;
  writer.rowBytes = rowBytes;
  jpeg_create_compress(&writer.info);
  const bool ok = jpegCompress(writer);
  jpeg_destroy_compress(&writer.info);
  Bytes bytes;
  if (ok) bytes.assign(writer.output, writer.output + writer.outputSize);
  std::free(writer.output);
  return bytes;
}

// --- bare libpng ---

extern "C" void bench_pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
extern "C" void bench_pngWarning(png_structp, png_const_charp) {}

struct PngInput {
  const Bytes* bytes;
  std::size_t at;
};

extern "C" void bench_pngRead(png_structp png, png_bytep out, png_size_t length) {
  auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
  if (length > input->bytes->size() - input->at) png_error(png, "the data ends early");
  std::memcpy(out, input->bytes->data() + input->at, length);
  input->at += length;
}

extern "C" void bench_pngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
extern "C" void bench_pngFlush(png_structp) {}

struct PngReader {
  png_structp png;
  png_infop info;
  PngInput input;
  PixelBlock* output;
  std::vector<png_bytep>* rows;
};

// 16-bit samples come out in host order, the layout our decoder gives.
void pngReadInfo(PngReader& reader) {
  png_set_read_fn(reader.png, &reader.input, bench_pngRead);
  png_read_info(reader.png, reader.info);
  if (png_get_bit_depth(reader.png, reader.info) == 16) png_set_swap(reader.png);
  png_read_update_info(reader.png, reader.info);
}

bool pngReadHeader(PngReader& reader) {
  if (setjmp(png_jmpbuf(reader.png))) return false;
  pngReadInfo(reader);
  return true;
}

void pngReadRows(PngReader& reader) {
  for (png_bytep row : *reader.rows) png_read_row(reader.png, row, nullptr);
  png_read_end(reader.png, nullptr);
}

bool pngReadPixels(PngReader& reader) {
  if (setjmp(png_jmpbuf(reader.png))) return false;
  pngReadRows(reader);
  return true;
}

bool barePngDecode(const Bytes& input, PixelBlock& block) {
  std::vector<png_bytep> rows;
  PngReader reader{};
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, bench_pngError, bench_pngWarning);
  reader.info = png_create_info_struct(reader.png);
  reader.input = {&input, 0};
  reader.output = &block;
  reader.rows = &rows;
  bool ok = pngReadHeader(reader);
  if (ok) {
    block.prepare(png_get_image_width(reader.png, reader.info), png_get_image_height(reader.png, reader.info),
                  png_get_rowbytes(reader.png, reader.info));
    rows.resize(block.height);
    for (std::size_t y = 0; y < block.height; ++y) rows[y] = block.data.get() + y * block.rowBytes;
    ok = pngReadPixels(reader);
  }
  png_destroy_read_struct(&reader.png, &reader.info, nullptr);
  return ok;
}

struct PngWriter {
  png_structp png;
  png_infop info;
  std::size_t width;
  std::size_t height;
  int bits;
  int colorType;
  const ColorSpace* space;
  png_bytep* rows;
  Bytes* output;
};

// The settings of our writer: no interlacing, libpng's default zlib level (6) and adaptive
// filters (all five for 8- and 16-bit samples), the image's profile in iCCP under its
// description, and 16-bit samples swapped from host order.
void pngWriteAll(PngWriter& writer) {
  png_set_write_fn(writer.png, writer.output, bench_pngWrite, bench_pngFlush);
  png_set_IHDR(writer.png, writer.info, static_cast<png_uint_32>(writer.width), static_cast<png_uint_32>(writer.height),
               writer.bits, writer.colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  const auto& icc = writer.space->iccData();
  png_set_iCCP(writer.png, writer.info, writer.space->description().c_str(), PNG_COMPRESSION_TYPE_BASE, icc.data(),
               static_cast<png_uint_32>(icc.size()));
  png_write_info(writer.png, writer.info);
  if (writer.bits == 16) png_set_swap(writer.png);
  png_write_image(writer.png, writer.rows);
  png_write_end(writer.png, writer.info);
}

bool pngCompress(PngWriter& writer) {
  if (setjmp(png_jmpbuf(writer.png))) return false;
  pngWriteAll(writer);
  return true;
}

// Tight rows of 8- or 16-bit gray+alpha or RGBA (alpha last, straight, host order).
Bytes barePngEncode(const std::uint8_t* pixels, std::size_t width, std::size_t height, std::size_t rowBytes, int bits,
                    int colorType, const ColorSpace& space) {
  std::vector<png_bytep> rows(height);
  for (std::size_t y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(pixels + y * rowBytes);
  Bytes output;
  output.reserve(rowBytes * height / 2 + 1024);
  PngWriter writer{};
  writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, bench_pngError, bench_pngWarning);
  writer.info = png_create_info_struct(writer.png);
  writer.width = width;
  writer.height = height;
  writer.bits = bits;
  writer.colorType = colorType;
  writer.space = &space;
  writer.rows = rows.data();
  writer.output = &output;
  const bool ok = pngCompress(writer);
  png_destroy_write_struct(&writer.png, &writer.info);
  if (!ok) output.clear();
  return output;
}

// --- the files both sides decode, written once by our encoder ---

const std::shared_ptr<const Bytes>& jpegFile() {
  static const auto bytes = std::make_shared<const Bytes>(tavrin::imageio::encodeImage(jpegSource(), "public.jpeg", jpegProperties()));
  return bytes;
}

const std::shared_ptr<const Bytes>& pngFile() {
  static const auto bytes = std::make_shared<const Bytes>(tavrin::imageio::encodeImage(pngSource(), "public.png", Properties{}));
  return bytes;
}

// --- benchmarks ---

// The 6-megapixel RGBA PNG beside the JPEG; and the 24-megapixel PNGs, gray+alpha 8-bit and RGBA
// 16-bit, the conversions' costliest PNG writes.
enum class Format { jpeg, png, pngGrayAlpha8Large, pngRgba16Large };

const Image& source(Format format) {
  switch (format) {
    case Format::jpeg: return jpegSource();
    case Format::png: return pngSource();
    case Format::pngGrayAlpha8Large: return largeGrayAlpha8();
    case Format::pngRgba16Large: return largeRgba16();
  }
  return pngSource();
}

std::size_t pixelCount(Format format) { return source(format).width() * source(format).height(); }

// Written once by our encoder, when first needed.
const std::shared_ptr<const Bytes>& encodedFile(Format format) {
  switch (format) {
    case Format::jpeg: return jpegFile();
    case Format::png: return pngFile();
    case Format::pngGrayAlpha8Large: {
      static const auto bytes =
          std::make_shared<const Bytes>(tavrin::imageio::encodeImage(largeGrayAlpha8(), "public.png", Properties{}));
      return bytes;
    }
    case Format::pngRgba16Large: {
      static const auto bytes =
          std::make_shared<const Bytes>(tavrin::imageio::encodeImage(largeRgba16(), "public.png", Properties{}));
      return bytes;
    }
  }
  return pngFile();
}

void finish(benchmark::State& state, Format format) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(pixelCount(format)));
}

Image oursDecode(Format format) {
  return tavrin::imageio::ImageSource(encodedFile(format), format == Format::jpeg ? "bench.jpg" : "bench.png")
      .createImage(0);
}

Bytes oursEncode(const Image& image, Format format) {
  static const Properties jpeg = jpegProperties();
  static const Properties none;
  return format == Format::jpeg ? tavrin::imageio::encodeImage(image, "public.jpeg", jpeg)
                                : tavrin::imageio::encodeImage(image, "public.png", none);
}

bool bareDecode(Format format, PixelBlock& block) {
  return format == Format::jpeg ? bareJpegDecode(*jpegFile(), block) : barePngDecode(*encodedFile(format), block);
}

// Pixels in the layout of `format`'s source image.
Bytes bareEncode(const std::uint8_t* pixels, std::size_t width, std::size_t height, std::size_t rowBytes, Format format) {
  if (format == Format::jpeg) return bareJpegEncode(pixels, width, height, rowBytes);
  const Image& image = source(format);
  const bool gray = image.colorSpace()->componentCount() == 1;
  return barePngEncode(pixels, width, height, rowBytes, static_cast<int>(image.bitsPerComponent()),
                       gray ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_RGB_ALPHA, *image.colorSpace());
}

// The file's size, and whether bare libpng reads back exactly the source's pixels.
void checkLossless(benchmark::State& state, Format format, const Bytes& file) {
  const Image& image = source(format);
  state.counters["file_MB"] = static_cast<double>(file.size()) / 1e6;
  if (format == Format::jpeg) return;
  PixelBlock block;
  const bool same = barePngDecode(file, block) && block.rowBytes == image.bytesPerRow() &&
                    std::memcmp(block.data.get(), image.data(), block.rowBytes * block.height) == 0;
  if (!same) state.SkipWithError("the PNG does not read back to the source's pixels");
}

void OursDecode(benchmark::State& state, Format format) {
  encodedFile(format);  // written before the timing
  for (auto _ : state) {
    Image image = oursDecode(format);
    benchmark::DoNotOptimize(image.data());
  }
  finish(state, format);
}

void OursEncode(benchmark::State& state, Format format) {
  const Image& image = source(format);
  checkLossless(state, format, oursEncode(image, format));
  for (auto _ : state) {
    Bytes bytes = oursEncode(image, format);
    benchmark::DoNotOptimize(bytes.data());
  }
  finish(state, format);
}

void OursDecodeEncode(benchmark::State& state, Format format) {
  for (auto _ : state) {
    Bytes bytes = oursEncode(oursDecode(format), format);
    benchmark::DoNotOptimize(bytes.data());
  }
  finish(state, format);
}

// "bare": the codec's work alone, into one pixel buffer kept from image to image (allocated and
// written once before the timing). "bare+alloc": a new buffer for every image, as a simple
// program does; on machines where page faults are dear this costs more than the decoding.
void BareDecode(benchmark::State& state, Format format, bool reuse) {
  PixelBlock kept;
  if (reuse && !bareDecode(format, kept)) state.SkipWithError("the bare decode failed");
  for (auto _ : state) {
    PixelBlock fresh;
    PixelBlock& block = reuse ? kept : fresh;
    if (!bareDecode(format, block)) state.SkipWithError("the bare decode failed");
    benchmark::DoNotOptimize(block.data.get());
  }
  finish(state, format);
}

void BareEncode(benchmark::State& state, Format format) {
  const Image& image = source(format);
  checkLossless(state, format, bareEncode(image.data(), image.width(), image.height(), image.bytesPerRow(), format));
  for (auto _ : state) {
    Bytes bytes = bareEncode(image.data(), image.width(), image.height(), image.bytesPerRow(), format);
    if (bytes.empty()) state.SkipWithError("the bare encode failed");
    benchmark::DoNotOptimize(bytes.data());
  }
  finish(state, format);
}

void BareDecodeEncode(benchmark::State& state, Format format, bool reuse) {
  PixelBlock kept;
  if (reuse && !bareDecode(format, kept)) state.SkipWithError("the bare decode failed");
  for (auto _ : state) {
    PixelBlock fresh;
    PixelBlock& block = reuse ? kept : fresh;
    if (!bareDecode(format, block)) state.SkipWithError("the bare decode failed");
    Bytes bytes = bareEncode(block.data.get(), block.width, block.height, block.rowBytes, format);
    if (bytes.empty()) state.SkipWithError("the bare encode failed");
    benchmark::DoNotOptimize(bytes.data());
  }
  finish(state, format);
}

// Prints the usual console table, keeps each run's items per second (the median when runs are
// repeated) for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colour only on a terminal (the reporter is made here, so the colour flag does not reach it).
  RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!single && !median) continue;
      const auto found = run.counters.find("items_per_second");
      if (found != run.counters.end()) rates_[run.run_name.function_name] = found->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void printRatios() const {
    std::printf("\nTime ratio ours / bare (goal: at most 1.10); Mpx/s from wall time (our PNG writer uses threads)\n");
    std::printf("%-10s %-14s %10s %10s %7s %12s %7s\n", "", "step", "ours", "bare", "ratio", "bare+alloc", "ratio");
    for (const char* format : {"JPEG", "PNG", "PNG24-GA8", "PNG24-RGBA16"}) {
      for (const char* step : {"decode", "encode", "decode+encode"}) {
        const double ours = rate(format, "ours", step);
        const double bare = rate(format, "bare", step);
        // Encoding allocates no pixel buffer: the plain bare run stands for both.
        const double alloc = std::string(step) == "encode" ? bare : rate(format, "bare+alloc", step);
        if (ours <= 0 || bare <= 0) continue;
        std::printf("%-10s %-14s %10.2f %10.2f %7.3f", format, step, ours / 1e6, bare / 1e6, bare / ours);
        if (alloc > 0) std::printf(" %12.2f %7.3f", alloc / 1e6, alloc / ours);
        std::printf("\n");
      }
    }
  }

 private:
  double rate(const char* format, const char* side, const char* step) const {
    const auto found = rates_.find(std::string(format) + "/" + side + "/" + step);
    return found == rates_.end() ? 0.0 : found->second;
  }

  std::map<std::string, double> rates_;
};

// The sizes of both sides' files from the same pixels (ours compresses in independent chunks on
// several threads, so it is a little larger), and whether the decoded pixels agree.
void compareOutputs() {
  const Image& jpeg = jpegSource();
  const Bytes oursJpeg = oursEncode(jpeg, Format::jpeg);
  const Bytes bareJpeg = bareEncode(jpeg.data(), jpeg.width(), jpeg.height(), jpeg.bytesPerRow(), Format::jpeg);
  const Image& png = pngSource();
  const Bytes oursPng = oursEncode(png, Format::png);
  const Bytes barePng = bareEncode(png.data(), png.width(), png.height(), png.bytesPerRow(), Format::png);
  std::printf("JPEG %zux%zu RGB 8-bit: ours %zu bytes, bare %zu bytes, %s\n", jpeg.width(), jpeg.height(), oursJpeg.size(),
              bareJpeg.size(), oursJpeg == bareJpeg ? "identical" : "DIFFERENT");
  std::printf("PNG  %zux%zu RGBA 16-bit: ours %zu bytes, bare %zu bytes (%+.2f %%)\n", png.width(), png.height(),
              oursPng.size(), barePng.size(),
              100.0 * (static_cast<double>(oursPng.size()) / static_cast<double>(barePng.size()) - 1.0));
  const Image decoded = oursDecode(Format::jpeg);
  PixelBlock bare;
  const bool jpegSame = bareDecode(Format::jpeg, bare) && decoded.bytesPerRow() == bare.rowBytes &&
                        std::memcmp(decoded.data(), bare.data.get(), bare.rowBytes * bare.height) == 0;
  const Image decodedPng = oursDecode(Format::png);
  PixelBlock barePixels;
  const bool pngSame = bareDecode(Format::png, barePixels) && decodedPng.bytesPerRow() == barePixels.rowBytes &&
                       std::memcmp(decodedPng.data(), barePixels.data.get(), barePixels.rowBytes * barePixels.height) == 0 &&
                       std::memcmp(decodedPng.data(), png.data(), barePixels.rowBytes * barePixels.height) == 0;
  std::printf("decoded pixels: JPEG %s, PNG %s\n\n", jpegSame ? "identical" : "DIFFERENT",
              pngSame ? "identical (and lossless)" : "DIFFERENT");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  compareOutputs();
  for (const Format format : {Format::jpeg, Format::png}) {
    const std::string prefix = format == Format::jpeg ? "JPEG/" : "PNG/";
    const auto add = [&](const std::string& name, auto function) {
      benchmark::RegisterBenchmark((prefix + name).c_str(), function)->Unit(benchmark::kMillisecond)->UseRealTime();
    };
    add("ours/decode", [format](benchmark::State& state) { OursDecode(state, format); });
    add("bare/decode", [format](benchmark::State& state) { BareDecode(state, format, true); });
    add("bare+alloc/decode", [format](benchmark::State& state) { BareDecode(state, format, false); });
    add("ours/encode", [format](benchmark::State& state) { OursEncode(state, format); });
    add("bare/encode", [format](benchmark::State& state) { BareEncode(state, format); });
    add("ours/decode+encode", [format](benchmark::State& state) { OursDecodeEncode(state, format); });
    add("bare/decode+encode", [format](benchmark::State& state) { BareDecodeEncode(state, format, true); });
    add("bare+alloc/decode+encode", [format](benchmark::State& state) { BareDecodeEncode(state, format, false); });
  }
  for (const Format format : {Format::pngGrayAlpha8Large, Format::pngRgba16Large}) {
    const std::string prefix = format == Format::pngGrayAlpha8Large ? "PNG24-GA8/" : "PNG24-RGBA16/";
    const auto add = [&](const std::string& name, auto function) {
      benchmark::RegisterBenchmark((prefix + name).c_str(), function)->Unit(benchmark::kMillisecond)->UseRealTime();
    };
    add("ours/encode", [format](benchmark::State& state) { OursEncode(state, format); });
    add("bare/encode", [format](benchmark::State& state) { BareEncode(state, format); });
    add("ours/decode", [format](benchmark::State& state) { OursDecode(state, format); });
    add("bare/decode", [format](benchmark::State& state) { BareDecode(state, format, true); });
    add("bare+alloc/decode", [format](benchmark::State& state) { BareDecode(state, format, false); });
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
