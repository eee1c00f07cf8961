// Fixtures for the image I/O tests: synthetic images with padded rows, and small helpers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/graphics/image.hpp"
#include "platform/imageio/image_destination.hpp"
#include "platform/imageio/image_source.hpp"
#include "platform/imageio/row_stream.hpp"
#include "platform/imageio/error.hpp"

namespace tavrin::imageio::testing {

// A smooth gradient image of `components` colour samples plus optional alpha, `bits` per sample (host
// order at 16), rows padded by 7 samples so that code assuming tight rows is caught.
inline graphics::Image gradientImage(std::size_t width, std::size_t height, int bits, graphics::ColorSpacePtr space,
                                     graphics::AlphaInfo alpha = graphics::AlphaInfo::none) {
  const std::size_t components = static_cast<std::size_t>(space->componentCount());
  const bool hasAlpha = alpha != graphics::AlphaInfo::none;
  const std::size_t samples = components + (hasAlpha ? 1 : 0);
  const std::size_t bytes = static_cast<std::size_t>(bits) / 8;
  const std::size_t stride = (width * samples + 7) * bytes;
  auto pixels = std::make_shared<tavrin::graphics::PixelVector>(stride * height, 0xEE);
  const std::uint32_t maximum = bits == 16 ? 65535u : 255u;
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint32_t a = hasAlpha ? static_cast<std::uint32_t>((x * 7 + y * 3) % 256) * maximum / 255 : maximum;
      for (std::size_t c = 0; c < samples; ++c) {
        std::uint32_t value = c == components ? a
                                              : static_cast<std::uint32_t>(x * 150 / width + y * 80 / height + c * 10) *
                                                    maximum / 255;
        if (c < components && alpha == graphics::AlphaInfo::premultipliedLast) value = value * a / maximum;
        std::uint8_t* p = pixels->data() + y * stride + (x * samples + c) * bytes;
        if (bits == 8) {
          *p = static_cast<std::uint8_t>(value);
        } else {
          const auto v = static_cast<std::uint16_t>(value);
          std::memcpy(p, &v, 2);
        }
      }
    }
  return graphics::Image(width, height, static_cast<std::size_t>(bits), samples * static_cast<std::size_t>(bits), stride,
                         std::move(space), alpha, bits == 16 ? graphics::ByteOrder::little16 : graphics::ByteOrder::byteOrderDefault,
                         std::move(pixels));
}

// Sample `c` of pixel (x, y), widened to 16 bits.
inline std::uint32_t sample16(const graphics::Image& image, std::size_t x, std::size_t y, std::size_t c) {
  const std::uint8_t* row = image.row(y).data();
  const std::size_t n = image.samplesPerPixel();
  if (image.bitsPerComponent() == 8) return row[x * n + c] * 257u;
  std::uint16_t v;
  std::memcpy(&v, row + 2 * (x * n + c), 2);
  return v;
}

inline void writeBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The kind of the ImageIOError the action throws, or nothing when it throws none.
inline std::optional<ImageIOError::Kind> failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ImageIOError& error) {
    return error.kind();
  }
  return std::nullopt;
}

// Rows [first, first + count) of an image, as an image of their own.
inline graphics::Image bandOf(const graphics::Image& image, std::size_t first, std::size_t count) {
  auto pixels = std::make_shared<graphics::PixelVector>(image.bytesPerRow() * count);
  for (std::size_t y = 0; y < count; ++y)
    std::memcpy(pixels->data() + y * image.bytesPerRow(), image.row(first + y).data(), image.row(first + y).size());
  return graphics::Image(image.width(), count, image.bitsPerComponent(), image.bitsPerPixel(), image.bytesPerRow(),
                         image.colorSpace(), image.alphaInfo(), image.byteOrder(), std::move(pixels));
}

// The image encoded as `type` through a row writer, in bands of uneven heights; empty when the
// type has no row writer for it.
inline Bytes writeInBands(const graphics::Image& image, std::string_view type, const Properties& properties) {
  MemorySink sink;
  auto writer = makeRowWriter(type, RowFormat::of(image), properties, sink);
  if (!writer) return {};
  const std::size_t bands[] = {1, 5, 2, 37, 64, 3};
  std::size_t done = 0;
  for (std::size_t i = 0; done < image.height(); ++i) {
    const std::size_t count = std::min(bands[i % std::size(bands)], image.height() - done);
    writer->write(bandOf(image, done, count));
    done += count;
  }
  writer->finish();
  return sink.take();
}

// The used bytes of every row, without the padding.
inline Bytes tightPixels(const graphics::Image& image) {
  Bytes bytes;
  const std::size_t used = (image.width() * image.bitsPerPixel() + 7) / 8;
  for (std::size_t y = 0; y < image.height(); ++y) {
    const auto row = image.row(y);
    bytes.insert(bytes.end(), row.begin(), row.begin() + static_cast<std::ptrdiff_t>(used));
  }
  return bytes;
}

// Every row of the source's first image through its row reader, in bands of `band` rows; empty
// when it has none.
inline Bytes pixelsInBands(const ImageSource& source, std::size_t band) {
  auto reader = source.rowReader(0);
  if (!reader) return {};
  const std::size_t rowBytes = reader->format().bytesPerRow();
  Bytes bytes(rowBytes * reader->format().height);
  std::size_t done = 0;
  while (std::size_t got = reader->read(bytes.data() + done * rowBytes, rowBytes, band)) done += got;
  bytes.resize(done * rowBytes);
  return bytes;
}

}  // namespace tavrin::imageio::testing
