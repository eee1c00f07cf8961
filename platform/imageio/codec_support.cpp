// The codec registry, the image source and encoder front ends, the decoding limit and the helpers
// the codecs share.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <optional>

#include "platform/imageio/codec.hpp"
#include "platform/imageio/image_destination.hpp"
#include "platform/imageio/image_source.hpp"

namespace tavrin::imageio {

// An all-digit TAVRIN_MEMORY_BUDGET wins when it parses to a nonzero value that fits size_t.
// Otherwise the budget is a quarter of physical memory, capped at 2 GiB. For example, 16 GiB of
// memory gives 4 GiB, which is capped to 2 GiB, and 2 GiB of memory gives 512 MiB. When sysconf
// cannot tell, the budget is 1 GiB.
std::size_t machineMemoryBudget() {
  // A plain number of bytes; anything else (empty, signed, with a unit, out of range) is ignored.
  if (const char* text = std::getenv("TAVRIN_MEMORY_BUDGET");
      text != nullptr && *text != '\0' && std::all_of(text, text + std::strlen(text), [](char c) { return c >= '0' && c <= '9'; })) {
    // strtoull reports overflow only through ERANGE, so errno must start at zero for the test
    // below to mean anything.
    errno = 0;
    const unsigned long long bytes = std::strtoull(text, nullptr, 10);
    if (errno == 0 && bytes > 0 && bytes <= std::numeric_limits<std::size_t>::max()) return static_cast<std::size_t>(bytes);
  }
  constexpr std::size_t ceiling = std::size_t{2} << 30;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return ceiling / 2;
  const std::size_t physical = static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize);
  return std::min(ceiling, physical / 4);
}

namespace {
// 0 until first read: the budget is then taken from the machine.
std::atomic<std::size_t> limit{0};
}  // namespace

std::size_t decodeLimit() {
  // A nonzero value is either the machine budget computed before or what setDecodeLimit stored.
  std::size_t bytes = limit.load(std::memory_order_relaxed);
  if (bytes != 0) return bytes;
  std::size_t expected = 0;
  // The exchange stores only if the limit is still 0, so a concurrent setDecodeLimit is never
  // overwritten. Several threads may compute the budget, but just one value is kept, and the
  // reload returns whichever won.
  limit.compare_exchange_strong(expected, machineMemoryBudget(), std::memory_order_relaxed);
  return limit.load(std::memory_order_relaxed);
}
// 0 marks the limit as not yet computed, so a request for 0 is raised to 1 byte; storing 0 would
// make the next read fall back to the machine budget.
void setDecodeLimit(std::size_t bytes) { limit.store(std::max<std::size_t>(bytes, 1), std::memory_order_relaxed); }

namespace detail {

std::span<const Codec* const> codecs() {
  // Ordered by how common the format is, except that camera raw comes before TIFF: many raws are
  // TIFF-structured, and the raw codec's signature check tells them apart.
  static const Codec* const table[] = {&jpegCodec, &pngCodec, &heifCodec, &rawCodec,
                                       &tiffCodec, &gifCodec, &webpCodec, &bmpCodec};
  return table;
}

std::size_t checkedBufferSize(std::size_t width, std::size_t height, std::size_t bytesPerPixel) {
  // Zero dimensions are refused first, which also keeps the divisions below from using a zero
  // width.
  if (width == 0 || height == 0) throw CodecFailure("the image has no pixels");
  const std::size_t maximum = std::numeric_limits<std::size_t>::max();
  // Overflow is tested by division before multiplying: width × bytesPerPixel is first shown to
  // fit, then height against that product. For example, 10000 × 10000 × 4 is 400 MB and passes a 2
  // GiB limit, while 40000 × 40000 × 4 is 6.4 GB and is refused at the limit check.
  if (width > maximum / bytesPerPixel || height > maximum / (width * bytesPerPixel))
    throw CodecFailure("the image is larger than the decoding limit");
  const std::size_t size = width * height * bytesPerPixel;
  if (size > decodeLimit()) throw CodecFailure("the image is larger than the decoding limit");
  return size;
}

const char* colorModelName(graphics::ColorModel model) {
  switch (model) {
    case graphics::ColorModel::monochrome: return "Gray";
    case graphics::ColorModel::rgb: return "RGB";
    case graphics::ColorModel::cmyk: return "CMYK";
    case graphics::ColorModel::lab: return "Lab";
    default: return "Other";
  }
}

// The five core keys are always set. ProfileName is set only when a space with a non-empty
// description is known, and IsIndexed and IsFloat appear only when true, never as false.
Properties structuralProperties(const Header& header) {
  Properties properties;
  properties.set(std::string(keys::pixelWidth), static_cast<std::int64_t>(header.width));
  properties.set(std::string(keys::pixelHeight), static_cast<std::int64_t>(header.height));
  properties.set(std::string(keys::depth), header.depth);
  properties.set(std::string(keys::hasAlpha), header.hasAlpha);
  properties.set(std::string(keys::colorModel), colorModelName(header.model));
  if (header.space && !header.space->description().empty())
    properties.set(std::string(keys::profileName), header.space->description());
  if (header.indexed) properties.set(std::string(keys::isIndexed), true);
  if (header.isFloat) properties.set(std::string(keys::isFloat), true);
  return properties;
}

graphics::ColorSpacePtr defaultSpace(graphics::ColorModel model) {
  using graphics::ColorModel;
  namespace names = graphics::names;
  switch (model) {
    case ColorModel::monochrome: return graphics::ColorSpace::named(names::genericGrayGamma2_2);
    case ColorModel::cmyk: return graphics::ColorSpace::named(names::genericCMYK);
    case ColorModel::lab: return graphics::ColorSpace::named(names::genericLab);
    default: return graphics::ColorSpace::named(names::sRGB);
  }
}

graphics::ColorSpacePtr spaceFor(graphics::ColorModel model, std::span<const std::uint8_t> icc) {
  // An embedded profile that does not parse, or whose model differs, is dropped in favour of the
  // default. For example, a CMYK profile inside an RGB image yields sRGB.
  if (!icc.empty()) {
    auto space = graphics::ColorSpace::fromIccData(icc);
    if (space && space->model() == model) return space;
  }
  return defaultSpace(model);
}

graphics::Image decodeAllRows(RowDecoder& decoder) {
  const RowFormat& format = decoder.format();
  const std::size_t rowBytes = format.bytesPerRow();
  // Every byte is decoded into, so reused memory need not be cleared first.
  auto pixels = graphics::makePixelsToOverwrite(rowBytes * format.height);
  std::size_t done = 0;
  // A decoder may return fewer rows than asked, so the loop keeps asking for the rest. With height
  // 100 and 16 rows per call, there are seven calls (6 × 16 + 4). A zero return before the last
  // row means the data is truncated.
  while (done < format.height) {
    const std::size_t read = decoder.read(pixels->data() + done * rowBytes, rowBytes, format.height - done);
    if (read == 0) throw CodecFailure("the data ends early");
    done += read;
  }
  return format.band(format.height, std::move(pixels));
}

std::shared_ptr<tavrin::graphics::PixelVector> makeBuffer(std::size_t size) {
  return std::make_shared<tavrin::graphics::PixelVector>(size);
}

double lossyQuality(const Properties& properties, double fallback) {
  // A numeric quality is clamped, so 1.5 becomes 1.0; a missing or non-numeric value gives the
  // fallback.
  if (const Value* value = properties.find(keys::lossyCompressionQuality)) {
    if (auto number = value->number()) return std::clamp(*number, 0.0, 1.0);
  }
  return fallback;
}

PlainPixels plainPixels(const graphics::Image& image, bool straightAlpha) {
  using graphics::AlphaInfo;
  using graphics::ByteOrder;
  const std::size_t bits = image.bitsPerComponent();
  // Only 8- and 16-bit samples with a colour space are handled; anything else fails as a
  // CodecFailure, which the encode front end reports with the writer's type.
  if (bits != 8 && bits != 16) throw CodecFailure("only 8- and 16-bit samples can be written");
  if (!image.colorSpace()) throw CodecFailure("an image without colour space cannot be written");
  PlainPixels plain;
  plain.width = image.width();
  plain.height = image.height();
  plain.bits = static_cast<int>(bits);
  plain.colorChannels = image.colorSpace()->componentCount();
  plain.alpha = image.hasAlpha();
  plain.premultiplied = image.isPremultiplied() && !straightAlpha;
  const AlphaInfo info = image.alphaInfo();
  const bool alphaFirst = info == AlphaInfo::premultipliedFirst || info == AlphaInfo::first ||
                          info == AlphaInfo::noneSkipFirst;
  // 16-bit samples count as big-endian for the default and big16 orders; otherwise they are read
  // as little-endian.
  const bool bigEndian16 = bits == 16 && (image.byteOrder() == ByteOrder::byteOrderDefault ||
                                          image.byteOrder() == ByteOrder::big16);
  const std::size_t inSamples = image.samplesPerPixel();
  const bool skipped = info == AlphaInfo::noneSkipLast || info == AlphaInfo::noneSkipFirst;
  // Host order here means that 8-bit data is not little32 and 16-bit data is not big-endian, so
  // the repacking loop below need not swap anything.
  const bool hostOrder = bits == 8 ? image.byteOrder() != ByteOrder::little32 : !bigEndian16;
  // Fast path: when no byte swap, no alpha or padding move and no division are needed, the image's
  // own rows are borrowed with their stride, and nothing is copied.
  if (hostOrder && !alphaFirst && !skipped && !(straightAlpha && image.isPremultiplied())) {
    plain.rowBytes = plain.width * inSamples * (bits / 8);
    plain.borrowed = image.data();
    plain.borrowedStride = image.bytesPerRow();
    return plain;
  }
  const int colours = plain.colorChannels;
  const int outSamples = plain.channels();
  const std::size_t sampleBytes = bits / 8;
  plain.rowBytes = plain.width * static_cast<std::size_t>(outSamples) * sampleBytes;
  // Output rows are packed tightly: colour samples, then alpha when present, with padding samples
  // dropped.
  plain.data.resize(plain.rowBytes * plain.height);
  const bool divide = straightAlpha && image.isPremultiplied();
  const std::uint32_t maximum = bits == 16 ? 65535u : 255u;
  for (std::size_t y = 0; y < plain.height; ++y) {
    const std::uint8_t* in = image.row(y).data();
    std::uint8_t* out = plain.data.data() + y * plain.rowBytes;
    for (std::size_t x = 0; x < plain.width; ++x) {
      // At most eight input samples per pixel are read; any further samples are ignored.
      std::uint32_t samples[8] = {};
      for (std::size_t s = 0; s < inSamples && s < 8; ++s) {
        const std::uint8_t* p = in + (x * inSamples + s) * sampleBytes;
        if (bits == 8) {
          samples[s] = *p;
        } else {
          samples[s] = bigEndian16 ? be16(p) : le16(p);
        }
      }
      // noneSkipFirst counts as alpha-first, so its padding sample is skipped through colourStart;
      // since there is no alpha, it is never written out.
      const std::size_t colourStart = alphaFirst ? 1 : 0;
      std::uint32_t alpha = maximum;
      // Alpha sits at sample 0 when first, else right after the colours. Without alpha, the value
      // stays at full scale and is never emitted.
      if (plain.alpha) alpha = alphaFirst ? samples[0] : samples[colours];
      for (int c = 0; c < outSamples; ++c) {
        std::uint32_t value = c < colours ? samples[colourStart + static_cast<std::size_t>(c)] : alpha;
        // Colour is divided by alpha with rounding and clamped to full scale; zero alpha gives
        // zero. For example, at 8 bits a value of 64 with alpha 128 becomes (64 × 255 + 64) / 128
        // = 128.
        if (c < colours && divide) value = alpha == 0 ? 0 : std::min(maximum, (value * maximum + alpha / 2) / alpha);
        std::uint8_t* q = out + (x * static_cast<std::size_t>(outSamples) + static_cast<std::size_t>(c)) * sampleBytes;
        if (bits == 8) {
          *q = static_cast<std::uint8_t>(value);
        } else {
          // 16-bit output goes through memcpy of a uint16_t, so it lands in the machine's own byte
          // order, as the borrowed path expects.
          const auto sample = static_cast<std::uint16_t>(value);
          std::memcpy(q, &sample, 2);
        }
      }
    }
  }
  return plain;
}

void PlainPixels::own() {
  // Already owned rows stay as they are.
  if (borrowed == nullptr) return;
  std::vector<std::uint8_t> copy(rowBytes * height);
  // The copy is packed rowBytes apart, dropping any padding the source stride had beyond the used
  // bytes.
  for (std::size_t y = 0; y < height; ++y) std::memcpy(copy.data() + y * rowBytes, row(y), rowBytes);
  data = std::move(copy);
  borrowed = nullptr;
}

void narrowTo8(PlainPixels& pixels) {
  // Only 16-bit pixels change, and the result is always owned, even when the input was borrowed.
  if (pixels.bits != 16) return;
  const std::size_t rowBytes = pixels.rowBytes / 2;
  std::vector<std::uint8_t> eight(rowBytes * pixels.height);
  for (std::size_t y = 0; y < pixels.height; ++y) {
    const std::uint8_t* in = pixels.row(y);
    for (std::size_t i = 0; i < rowBytes; ++i) {
      std::uint16_t sample;
      std::memcpy(&sample, in + 2 * i, 2);
      // Rounded scaling from 0..65535 to 0..255: 65535 gives 255, 257 gives 1, and 128 gives 0.
      eight[y * rowBytes + i] = static_cast<std::uint8_t>((sample * 255u + 32767u) / 65535u);
    }
  }
  pixels.bits = 8;
  pixels.rowBytes = rowBytes;
  pixels.data = std::move(eight);
  pixels.borrowed = nullptr;
}

}  // namespace detail

namespace {

std::string describe(const std::string& name, const std::string& what) {
  // The file name is wrapped in typographic quotes, and the sentence ends with a period.
  return "The file “" + name + "” " + what + ".";
}

std::string stripPeriod(std::string text) {
  while (!text.empty() && (text.back() == '.' || text.back() == '\n')) text.pop_back();
  return text;
}

// Runs a decoding step of the file `name`; its failures become the decode error naming the file.
template <typename Step>
auto decoding(const std::string& name, Step&& step) -> decltype(step()) {
  // Any other exception, such as an ImageIOError already built, passes through unchanged.
  try {
    return step();
  } catch (const detail::CodecFailure& failure) {
    throw ImageIOError(ImageIOError::Kind::decodeFailed,
                       describe(name, "could not be decoded (" + stripPeriod(failure.what()) + ")"));
  } catch (const std::invalid_argument& failure) {
    throw ImageIOError(ImageIOError::Kind::decodeFailed,
                       describe(name, "could not be decoded (" + stripPeriod(failure.what()) + ")"));
  } catch (const std::bad_alloc&) {
    throw ImageIOError(ImageIOError::Kind::decodeFailed, describe(name, "needs more memory than there is"));
  }
}

// Runs an encoding step of `type`; its failures become the encode error naming the writer.
template <typename Step>
auto encoding(std::string_view type, Step&& step) -> decltype(step()) {
  // Unlike decoding, std::invalid_argument is not translated here and passes through as it is.
  try {
    return step();
  } catch (const detail::CodecFailure& failure) {
    throw ImageIOError(ImageIOError::Kind::encodeFailed,
                       "The " + std::string(type) + " writer failed: " + stripPeriod(failure.what()) + ".");
  } catch (const std::bad_alloc&) {
    throw ImageIOError(ImageIOError::Kind::encodeFailed, "The " + std::string(type) + " writer ran out of memory.");
  }
}

}  // namespace

ImageSource::ImageSource(const std::filesystem::path& file) : name_(file.filename().string()) {
  // Non-blocking, so that a FIFO or a device cannot stall the open; the type is checked next.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw ImageIOError(ImageIOError::Kind::unreadable, describe(name_, "could not be opened"));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  readFrom(fd);
}

// The caller's descriptor is used but not closed; it stays the caller's to close.
ImageSource::ImageSource(int fd, std::string name) : name_(std::move(name)) { readFrom(fd); }

void ImageSource::readFrom(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || status.st_size < 0)
    throw ImageIOError(ImageIOError::Kind::unreadable, describe(name_, "could not be read"));
  // Only regular files are accepted, so st_size is the real length and positional reads are
  // meaningful.
  if (!S_ISREG(status.st_mode))
    throw ImageIOError(ImageIOError::Kind::unreadable, describe(name_, "is not a regular file"));
  std::shared_ptr<const detail::InputBytes> input;
  try {
    input = std::make_shared<const detail::InputBytes>(fd, static_cast<std::uint64_t>(status.st_size));
  } catch (const detail::CodecFailure&) {
    throw ImageIOError(ImageIOError::Kind::unreadable, describe(name_, "could not be read"));
  }
  open(input);
}

ImageSource::ImageSource(std::shared_ptr<const Bytes> bytes, std::string name) : name_(std::move(name)) {
  // A null buffer is treated as an empty one, which then goes through the same signature checks.
  if (!bytes) bytes = std::make_shared<const Bytes>();
  open(std::make_shared<const detail::InputBytes>(std::move(bytes)));
}

void ImageSource::open(const std::shared_ptr<const detail::InputBytes>& input) {
  // The type is told from the first bytes alone, so that nothing more is read before a codec
  // that reads the file its own way takes over.
  Bytes head;
  try {
    // The head is at most signatureBytes, or the input's size when smaller. The second resize
    // trims it to what was actually read, for example when a file shrank after fstat.
    head.resize(static_cast<std::size_t>(std::min<std::uint64_t>(input->size(), detail::signatureBytes)));
    head.resize(input->readAt(0, head.data(), head.size()));
  } catch (const detail::CodecFailure&) {
    throw ImageIOError(ImageIOError::Kind::unreadable, describe(name_, "could not be read"));
  }
  // A codec that recognises the bytes but cannot open them leaves them to the later ones (a TIFF
  // taken for a camera raw is still a TIFF); the first refusal is the one reported.
  std::optional<ImageIOError> refusal;
  for (const detail::Codec* codec : detail::codecs()) {
    std::string_view type;
    try {
      // A codec with sniffInput may read beyond the head. A read failure there ends the search as
      // unreadable instead of trying the next codec.
      type = codec->sniffInput != nullptr ? codec->sniffInput(head, *input) : codec->sniff(head);
    } catch (const detail::CodecFailure&) {
      throw ImageIOError(ImageIOError::Kind::unreadable, describe(name_, "could not be read"));
    }
    if (type.empty()) continue;
    try {
      decoder_ = codec->open(input, type);
    } catch (const detail::CodecFailure& failure) {
      if (!refusal)
        refusal.emplace(ImageIOError::Kind::unreadable,
                        describe(name_, "is not a readable " + std::string(codec->name) + " image (" +
                                            stripPeriod(failure.what()) + ")"));
      continue;
    } catch (const std::bad_alloc&) {
      // Running out of memory ends the search at once rather than passing the input to later
      // codecs.
      throw ImageIOError(ImageIOError::Kind::unreadable, describe(name_, "needs more memory than there is"));
    }
    type_ = type;
    return;
  }
  // A refusal outranks the unknown-type message, so a damaged file of a recognised format is
  // reported as such.
  if (refusal) throw *refusal;
  throw ImageIOError(ImageIOError::Kind::unreadable, describe(name_, "is not an image of a known type"));
}

ImageSource::~ImageSource() = default;
ImageSource::ImageSource(ImageSource&&) noexcept = default;
ImageSource& ImageSource::operator=(ImageSource&&) noexcept = default;

std::size_t ImageSource::count() const {
  try {
    // Failures while counting are reported as unreadable, not as decode failures.
    return decoder_->count();
  } catch (const detail::CodecFailure& failure) {
    throw ImageIOError(ImageIOError::Kind::unreadable,
                       describe(name_, "could not be read (" + stripPeriod(failure.what()) + ")"));
  }
}

Properties ImageSource::properties(std::size_t index) const {
  try {
    // The index is checked on every call against the decoder's current count, before the cache is
    // consulted.
    if (index >= decoder_->count()) throw detail::CodecFailure("there is no image " + std::to_string(index));
    // One entry is cached: repeated calls for the same index return a copy without parsing again,
    // and asking for another index replaces it.
    if (!lastProperties_ || lastProperties_->first != index) lastProperties_.emplace(index, decoder_->properties(index));
    return lastProperties_->second;
  } catch (const detail::CodecFailure& failure) {
    throw ImageIOError(ImageIOError::Kind::decodeFailed,
                       describe(name_, "has unreadable properties (" + stripPeriod(failure.what()) + ")"));
  } catch (const std::bad_alloc&) {
    throw ImageIOError(ImageIOError::Kind::decodeFailed, describe(name_, "needs more memory than there is"));
  }
}

graphics::Image ImageSource::createImage(std::size_t index) const {
  return decoding(name_, [&] {
    if (index >= decoder_->count()) throw detail::CodecFailure("there is no image " + std::to_string(index));
    return decoder_->decode(index);
  });
}

std::optional<RowReader> ImageSource::rowReader(std::size_t index) const {
  // A missing row decoder is not an error: the result is nullopt while the index is valid, and an
  // out-of-range index still throws.
  return decoding(name_, [&]() -> std::optional<RowReader> {
    if (index >= decoder_->count()) throw detail::CodecFailure("there is no image " + std::to_string(index));
    auto decoder = decoder_->rowDecoder(index);
    if (!decoder) return std::nullopt;
    return RowReader(std::move(decoder), name_);
  });
}

RowFormat RowFormat::of(const graphics::Image& image) {
  RowFormat format;
  format.width = image.width();
  format.height = image.height();
  format.bitsPerComponent = image.bitsPerComponent();
  format.bitsPerPixel = image.bitsPerPixel();
  format.colorSpace = image.colorSpace();
  format.alphaInfo = image.alphaInfo();
  format.byteOrder = image.byteOrder();
  return format;
}

graphics::Image RowFormat::band(std::size_t rows, graphics::PixelBuffer pixels) const {
  // The band takes the format's bytesPerRow as its stride, so pixels must hold rows × bytesPerRow
  // bytes.
  return graphics::Image(width, rows, bitsPerComponent, bitsPerPixel, bytesPerRow(), colorSpace, alphaInfo, byteOrder,
                         std::move(pixels));
}

RowReader::RowReader(std::unique_ptr<detail::RowDecoder> decoder, std::string name)
    : decoder_(std::move(decoder)), name_(std::move(name)) {}
RowReader::~RowReader() = default;
RowReader::RowReader(RowReader&&) noexcept = default;
RowReader& RowReader::operator=(RowReader&&) noexcept = default;

const RowFormat& RowReader::format() const { return decoder_->format(); }

std::size_t RowReader::read(std::uint8_t* rows, std::size_t bytesPerRow, std::size_t count) {
  // Errors from the decoder are reported with the file name given when the reader was made.
  return decoding(name_, [&] { return decoder_->read(rows, bytesPerRow, count); });
}

RowWriter::RowWriter(std::unique_ptr<detail::RowEncoder> encoder, std::string type)
    : encoder_(std::move(encoder)), type_(std::move(type)) {}
RowWriter::~RowWriter() = default;
RowWriter::RowWriter(RowWriter&&) noexcept = default;
RowWriter& RowWriter::operator=(RowWriter&&) noexcept = default;

void RowWriter::write(const graphics::Image& rows) {
  encoding(type_, [&] { encoder_->write(rows); });
}

void RowWriter::finish() {
  encoding(type_, [&] { encoder_->finish(); });
}

std::optional<RowWriter> makeRowWriter(std::string_view typeIdentifier, const RowFormat& format,
                                       const Properties& properties, ByteSink& sink) {
  // The search stops at the first codec that has a row encoder and lists the type. When that codec
  // returns null for this layout, the result is nullopt without trying later codecs; a type
  // written only whole also gives nullopt.
  for (const detail::Codec* codec : detail::codecs()) {
    if (codec->rowEncoder == nullptr) continue;
    const auto& types = codec->writableTypes;
    if (std::find(types.begin(), types.end(), typeIdentifier) == types.end()) continue;
    auto encoder = encoding(typeIdentifier, [&] { return codec->rowEncoder(format, typeIdentifier, properties, sink); });
    if (!encoder) return std::nullopt;
    return RowWriter(std::move(encoder), std::string(typeIdentifier));
  }
  return std::nullopt;
}

Bytes encodeImage(const graphics::Image& image, std::string_view typeIdentifier, const Properties& properties) {
  // The first codec in registry order that can encode and lists the type is used; when none does,
  // an encodeFailed error names the type.
  for (const detail::Codec* codec : detail::codecs()) {
    if (codec->encode == nullptr) continue;
    const auto& types = codec->writableTypes;
    if (std::find(types.begin(), types.end(), typeIdentifier) == types.end()) continue;
    return encoding(typeIdentifier, [&] { return codec->encode(image, typeIdentifier, properties); });
  }
  throw ImageIOError(ImageIOError::Kind::encodeFailed, "There is no writer for " + std::string(typeIdentifier) + ".");
}

const std::set<std::string, std::less<>>& writableTypes() {
  // The set is built once, on first call, from codecs with a whole-image encoder. std::less<> lets
  // callers look up a string_view without building a string.
  static const auto types = [] {
    std::set<std::string, std::less<>> set;
    for (const detail::Codec* codec : detail::codecs())
      if (codec->encode != nullptr)
        for (std::string_view type : codec->writableTypes) set.emplace(type);
    return set;
  }();
  return types;
}

}  // namespace tavrin::imageio
