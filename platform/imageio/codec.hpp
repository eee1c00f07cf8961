// Private to the image I/O layer: the codec interface, the registry table and the helpers the
// codecs share. A codec is three steps, as cheap as each can be: a signature check on the first
// bytes, a decoder that reads headers (count, properties) without decoding, and the pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/graphics/color_space.hpp"
#include "platform/graphics/image.hpp"
#include "platform/imageio/byte_sink.hpp"
#include "platform/imageio/error.hpp"
#include "platform/imageio/properties.hpp"
#include "platform/imageio/row_stream.hpp"

namespace tavrin::imageio::detail {

// What a codec throws; the source or the encoder adds the file and the kind. The message says
// what went wrong ("truncated pixel data", "over the decoding limit").
class CodecFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An opened file of one format. Owns its handles; reads its bytes from the shared buffer.
class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual std::size_t count() = 0;
  virtual Properties properties(std::size_t index) = 0;
  virtual graphics::Image decode(std::size_t index) = 0;
  // Row-by-row decoding of one image, or null when the codec offers none for it.
  virtual std::unique_ptr<RowDecoder> rowDecoder(std::size_t) { return nullptr; }
};

// The bytes a source decodes from, read-only and shared by its decoders: a caller's buffer, or an
// open regular file (a duplicate of the caller's descriptor) read where a codec asks. Safe to read
// from several threads at once.
class InputBytes {
 public:
  template <typename Container>
  explicit InputBytes(std::shared_ptr<Container> owner)
      : memory_(owner->data()), size_(owner->size()), owner_(std::move(owner)) {}
  // The open regular file `fd` of `size` bytes; the input reads through a duplicate of it. Throws
  // CodecFailure when it cannot be duplicated.
  InputBytes(int fd, std::uint64_t size);
  ~InputBytes();
  InputBytes(const InputBytes&) = delete;
  InputBytes& operator=(const InputBytes&) = delete;

  std::uint64_t size() const { return size_; }
  // Copies up to `n` bytes at `offset` into `buffer`; fewer only at the end of the input. Throws
  // CodecFailure when the file cannot be read.
  std::size_t readAt(std::uint64_t offset, void* buffer, std::size_t n) const;
  // Every byte in memory, for the codecs that decode from memory: a file is read whole on first
  // use, into pixel-buffer memory. Throws CodecFailure when it cannot be read.
  std::span<const std::uint8_t> whole() const;
  struct Range {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
  };
  // Runs `read` with every byte addressable but only the `wanted` ranges read: a file is read
  // (pread) into anonymous pages made for the call and let go of afterwards; the rest stays
  // untouched zero pages that cost nothing. The file itself is never mapped, so a file that
  // shrinks meanwhile cannot fault the reader: the copy throws CodecFailure when the file has
  // become shorter than a wanted range.
  void withCopied(std::span<const Range> wanted,
                  const std::function<void(std::span<const std::uint8_t>)>& read) const;

  // The whole input as a contiguous range (see whole()).
  const std::uint8_t* data() const { return whole().data(); }
  const std::uint8_t* begin() const { return data(); }
  const std::uint8_t* end() const { return data() + whole().size(); }
  std::uint8_t operator[](std::size_t index) const { return whole()[index]; }

 private:
  // The caller's buffer, or the file once read whole.
  mutable const std::uint8_t* memory_ = nullptr;
  std::uint64_t size_ = 0;
  mutable std::shared_ptr<const void> owner_;
  int fd_ = -1;
  mutable std::once_flag readWhole_;
};

// Reads an input at any offset through a buffer, so that many small reads (chunk and segment
// headers) cost few system calls; larger reads go straight to the input.
class BufferedReader {
 public:
  explicit BufferedReader(const InputBytes& input, std::size_t capacity = std::size_t{1} << 16)
      : input_(&input), buffer_(capacity) {}
  // See InputBytes::readAt.
  std::size_t read(std::uint64_t offset, void* out, std::size_t n);
  // Exactly `n` bytes at `offset`, or false when the input ends first.
  bool readExactly(std::uint64_t offset, void* out, std::size_t n) { return read(offset, out, n) == n; }
  const InputBytes& input() const { return *input_; }

 private:
  const InputBytes* input_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t start_ = 0;   // offset of buffer_[0]
  std::size_t filled_ = 0;    // bytes of buffer_ holding input
};

using Input = std::shared_ptr<const InputBytes>;

// One image decoded a band of rows at a time; throws CodecFailure.
class RowDecoder {
 public:
  explicit RowDecoder(RowFormat format) : format_(std::move(format)) {}
  virtual ~RowDecoder() = default;
  const RowFormat& format() const { return format_; }
  // See RowReader::read.
  virtual std::size_t read(std::uint8_t* rows, std::size_t bytesPerRow, std::size_t count) = 0;

 private:
  RowFormat format_;
};

// Every row of the decoder's image, in a buffer of its own: the whole-image decode of a codec that
// reads by rows. Throws CodecFailure.
graphics::Image decodeAllRows(RowDecoder& decoder);

// One image encoded as its rows arrive; throws CodecFailure.
class RowEncoder {
 public:
  virtual ~RowEncoder() = default;
  virtual void write(const graphics::Image& rows) = 0;
  // After the last row: the rest of the file, metadata included, goes to the sink.
  virtual void finish() = 0;
};

// How many of a file's first bytes the signature checks see (fewer when the file is shorter).
constexpr std::size_t signatureBytes = std::size_t{1} << 16;

struct Codec {
  std::string_view name;
  // The type identifier the first bytes (signatureBytes of them) carry, or empty when they are
  // not this format.
  std::string_view (*sniff)(std::span<const std::uint8_t> bytes);
  // Opens the input as `type`; throws CodecFailure when the container cannot be read.
  std::unique_ptr<Decoder> (*open)(Input bytes, std::string_view type);
  // Types the codec writes (empty for a reader only).
  std::span<const std::string_view> writableTypes;
  // Encodes into memory; null for a reader only. Throws CodecFailure.
  Bytes (*encode)(const graphics::Image& image, std::string_view type, const Properties& properties);
  // A row-by-row encoder of images of `format` writing into `sink` (which outlives it), or null
  // (also as the field) when the codec writes this layout only whole. Throws CodecFailure.
  std::unique_ptr<RowEncoder> (*rowEncoder)(const RowFormat& format, std::string_view type,
                                            const Properties& properties, ByteSink& sink);
  // When set, used in place of `sniff`: the type told from the first bytes and, where the format's
  // structure lies further on (a TIFF's directories may be anywhere), from the rest of the input.
  std::string_view (*sniffInput)(std::span<const std::uint8_t> head, const InputBytes& input) = nullptr;
};

// The row encoder of a codec whose encoder is made from the layout and the properties alone.
template <typename Encoder>
std::unique_ptr<RowEncoder> rowEncoderOf(const RowFormat& format, std::string_view, const Properties& properties,
                                         ByteSink& sink) {
  return std::make_unique<Encoder>(format, properties, sink);
}

// The whole-image encode of a codec that writes by rows: the image as its one band, so that both
// ways are one piece of code and give the same bytes.
template <std::unique_ptr<RowEncoder> (*makeEncoder)(const RowFormat&, std::string_view, const Properties&,
                                                      ByteSink&)>
Bytes encodeAsOneBand(const graphics::Image& image, std::string_view type, const Properties& properties) {
  MemorySink sink;
  auto encoder = makeEncoder(RowFormat::of(image), type, properties, sink);
  encoder->write(image);
  encoder->finish();
  return sink.take();
}

// The registry, in the order signatures are tried (most common first).
std::span<const Codec* const> codecs();

extern const Codec jpegCodec;
extern const Codec pngCodec;
extern const Codec tiffCodec;
extern const Codec heifCodec;
extern const Codec gifCodec;
extern const Codec webpCodec;
extern const Codec bmpCodec;
extern const Codec rawCodec;

// Size of a tight buffer of width × height pixels of `bytesPerPixel`, after checking it against
// the decoding limit and for overflow; throws CodecFailure when over.
std::size_t checkedBufferSize(std::size_t width, std::size_t height, std::size_t bytesPerPixel);

// The structural header of one image, turned into the top-level properties.
struct Header {
  std::size_t width = 0;
  std::size_t height = 0;
  int depth = 8;
  bool hasAlpha = false;
  graphics::ColorModel model = graphics::ColorModel::rgb;
  graphics::ColorSpacePtr space;  // may be null before decoding; ProfileName comes from it
  bool indexed = false;
  bool isFloat = false;
};
Properties structuralProperties(const Header& header);
const char* colorModelName(graphics::ColorModel model);

// The space of an embedded profile when it is usable and of the expected model, else the default
// space of the model (sRGB, Generic Gray Gamma 2.2, the built-in CMYK, Lab).
graphics::ColorSpacePtr spaceFor(graphics::ColorModel model, std::span<const std::uint8_t> icc = {});
graphics::ColorSpacePtr defaultSpace(graphics::ColorModel model);

// A pixel buffer of `size` zero bytes.
std::shared_ptr<tavrin::graphics::PixelVector> makeBuffer(std::size_t size);

// Quality 0..1 from the properties, or `fallback`.
double lossyQuality(const Properties& properties, double fallback);

// Big- and little-endian readers (and a big-endian writer) over a byte span; no bounds checks
// (callers check first).
inline std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
inline std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline void putBE32(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 24);
  out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8);
  out[3] = static_cast<std::uint8_t>(value);
}
inline std::uint32_t le16(const std::uint8_t* p) { return (std::uint32_t{p[1]} << 8) | p[0]; }
inline std::uint32_t le32(const std::uint8_t* p) {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

// An image's samples unpacked for a writer: rows of colour then (optionally) alpha, 8- or 16-bit
// samples in host order, skipped samples dropped, alpha moved last. When the image is already laid
// out that way its rows are borrowed, not copied (the image must outlive this value).
struct PlainPixels {
  std::size_t width = 0;
  std::size_t height = 0;
  int bits = 8;
  int colorChannels = 3;
  bool alpha = false;
  bool premultiplied = false;
  std::size_t rowBytes = 0;         // used bytes of a row
  std::vector<std::uint8_t> data;   // owned rows, rowBytes apart, when not borrowed
  const std::uint8_t* borrowed = nullptr;
  std::size_t borrowedStride = 0;
  int channels() const { return colorChannels + (alpha ? 1 : 0); }
  const std::uint8_t* row(std::size_t y) const {
    return borrowed != nullptr ? borrowed + y * borrowedStride : data.data() + y * rowBytes;
  }
  // Copies borrowed rows into `data`, so that they can be changed.
  void own();
};
// `straightAlpha`: divide premultiplied colour by alpha. 32-bit float samples are refused.
PlainPixels plainPixels(const graphics::Image& image, bool straightAlpha);
// 16-bit samples rounded to 8 bits (owned); 8-bit pixels are left as they are.
void narrowTo8(PlainPixels& pixels);

}  // namespace tavrin::imageio::detail
