// Images decoded and encoded a band of rows at a time, so that a conversion never holds a whole
// image's pixels. A format that cannot stream offers no reader or writer (null), and the caller
// decodes or encodes the whole image instead; both ways give the same pixels and the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/graphics/image.hpp"
#include "platform/imageio/byte_sink.hpp"
#include "platform/imageio/error.hpp"
#include "platform/imageio/properties.hpp"

namespace tavrin::imageio {

// The layout of every band of one image: the whole width, the samples as a decoded image of the
// whole would have them.
struct RowFormat {
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t bitsPerComponent = 8;
  std::size_t bitsPerPixel = 24;
  graphics::ColorSpacePtr colorSpace;
  graphics::AlphaInfo alphaInfo = graphics::AlphaInfo::none;
  graphics::ByteOrder byteOrder = graphics::ByteOrder::byteOrderDefault;

  // Tight rows: width × bits per pixel, in bytes.
  std::size_t bytesPerRow() const { return (width * bitsPerPixel + 7) / 8; }
  // The layout of an image's rows.
  static RowFormat of(const graphics::Image& image);
  // An image of `rows` rows of this layout over `pixels` (at least rows × bytesPerRow bytes).
  graphics::Image band(std::size_t rows, graphics::PixelBuffer pixels) const;
};

namespace detail {
class RowDecoder;
class RowEncoder;
}  // namespace detail

// One image of a source, decoded top row first (ImageSource::rowReader). Used by one thread at a
// time; independent of the source it came from.
class RowReader {
 public:
  RowReader(std::unique_ptr<detail::RowDecoder> decoder, std::string name);
  ~RowReader();
  RowReader(RowReader&&) noexcept;
  RowReader& operator=(RowReader&&) noexcept;

  const RowFormat& format() const;
  // Decodes the next rows, at most `count`, into `rows` (`bytesPerRow` apart, at least the
  // format's bytesPerRow); returns how many were decoded, 0 once every row has been. Throws
  // ImageIOError(decodeFailed) when the data is damaged or ends early.
  std::size_t read(std::uint8_t* rows, std::size_t bytesPerRow, std::size_t count);

 private:
  std::unique_ptr<detail::RowDecoder> decoder_;
  std::string name_;
};

// One image encoded as its rows arrive, into a sink: the same bytes encodeImage gives for the
// whole image with the same properties. Used by one thread at a time.
class RowWriter {
 public:
  RowWriter(std::unique_ptr<detail::RowEncoder> encoder, std::string type);
  ~RowWriter();
  RowWriter(RowWriter&&) noexcept;
  RowWriter& operator=(RowWriter&&) noexcept;

  // Appends the next rows: an image of the writer's width and layout whose rows follow those
  // written before. Throws ImageIOError(encodeFailed).
  void write(const graphics::Image& rows);
  // After the last row: the rest of the file, the properties' metadata written. Throws
  // ImageIOError(encodeFailed), also when rows are missing.
  void finish();

 private:
  std::unique_ptr<detail::RowEncoder> encoder_;
  std::string type_;
};

// A writer of `typeIdentifier` for images of `format` with the properties as encodeImage takes
// them, into `sink` (which outlives it); nothing when that type is not written row by row, or not
// in this layout. Failures of a file sink's writes come through as its std::system_error.
[[nodiscard]] std::optional<RowWriter> makeRowWriter(std::string_view typeIdentifier, const RowFormat& format,
                                                     const Properties& properties, ByteSink& sink);

}  // namespace tavrin::imageio
