// PNG through libpng: every bit depth and colour type (palettes and low-bit gray expanded to 8
// bits, tRNS to alpha, 16-bit kept), Adam7, iCCP / sRGB / gAMA+cHRM colour, pHYs resolution; APNG
// files report their frame count. Non-interlaced images are decoded a row at a time, and written
// a row at a time with the image data compressed on several threads (idat_writer.hpp). libpng's
// setjmp stays inside this file, in functions whose locals are trivially destructible.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/imageio/codec.hpp"
#include "platform/imageio/metadata.hpp"
#include "platform/imageio/png/idat_writer.hpp"
#include "platform/imageio/png/png_text.hpp"

namespace tavrin::imageio::detail {
namespace {

constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

struct Failure {
  char message[200];
};

extern "C" void png_onError(png_structp png, png_const_charp message) {
  auto* failure = static_cast<Failure*>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  png_longjmp(png, 1);
}
extern "C" void png_onWarning(png_structp, png_const_charp) {}

// The file read in order, for libpng. Each chunk header is looked at as it passes: libpng
// allocates a chunk's length before reading it, so a length the file cannot hold is refused here.
// Image data is streamed, not allocated: a file cut short in it fails where its rows run out.
struct FileReader {
  std::optional<BufferedReader> input;
  std::uint64_t at = 0;
  std::uint64_t nextChunk = 8;  // where the next chunk starts, after the signature
};

// Why the chunk whose header is `header`, at `at` in a file of `size` bytes, cannot be read, or
// nothing when the file holds it (length, type, data and CRC).
std::optional<std::string> chunkBeyondFile(const std::uint8_t* header, std::uint64_t at, std::uint64_t size) {
  const std::uint64_t length = be32(header);
  if (length <= size - std::min(size, at + 12)) return std::nullopt;
  std::string type(reinterpret_cast<const char*>(header + 4), 4);
  for (char& c : type)
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
  return "the " + type + " chunk claims " + std::to_string(length) + " bytes, more than the file holds";
}

extern "C" void png_readBytes(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<FileReader*>(png_get_io_ptr(png));
  auto* failure = static_cast<Failure*>(png_get_error_ptr(png));
  std::size_t got = 0;
  bool failed = false;
  try {
    got = reader->input->read(reader->at, out, length);
  } catch (const CodecFailure& error) {
    std::snprintf(failure->message, sizeof Failure::message, "%s", error.what());
    failed = true;
  }
  if (failed) png_longjmp(png, 1);
  if (got < length) png_error(png, "the data ends early");
  if (reader->at == reader->nextChunk && length >= 8) {
    const bool imageData = std::memcmp(out + 4, "IDAT", 4) == 0 || std::memcmp(out + 4, "fdAT", 4) == 0;
    // The reason is copied out before the jump, which skips destructors.
    if (const auto beyond = imageData ? std::nullopt : chunkBeyondFile(out, reader->at, reader->input->input().size())) {
      std::snprintf(failure->message, sizeof Failure::message, "%s", beyond->c_str());
      failed = true;
    }
    reader->nextChunk = reader->at + 12 + be32(out);
  }
  if (failed) png_longjmp(png, 1);
  reader->at += length;
}

struct ReadState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  Failure failure{};
  FileReader reader{};
  ~ReadState() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
};

// Reads the chunks before the image data and sets up the expansions of decode().
bool readInfo(ReadState& state) {
  if (setjmp(png_jmpbuf(state.png))) return false;
  png_set_read_fn(state.png, &state.reader, png_readBytes);
  png_set_user_limits(state.png, 1u << 24, 1u << 24);
  png_set_chunk_malloc_max(state.png, 64u << 20);
  // Text chunks are read with the metadata, not here: libpng would inflate a compressed one
  // (up to the limit above) on every open, which a few bytes of hostile data turn into seconds.
  static constexpr png_byte textChunks[] = {'t', 'E', 'X', 't', '\0', 'z', 'T', 'X', 't', '\0', 'i', 'T', 'X', 't', '\0'};
  png_set_keep_unknown_chunks(state.png, PNG_HANDLE_CHUNK_NEVER, textChunks, 3);
  png_read_info(state.png, state.info);
  return true;
}

// The whole image at once: interlaced files, whose passes cannot be read row by row cheaply.
bool readImage(ReadState& state, png_bytep* rows) {
  if (setjmp(png_jmpbuf(state.png))) return false;
  png_read_image(state.png, rows);
  png_read_end(state.png, nullptr);
  return true;
}

// The next `count` rows, `stride` apart; after the last row of the image, the chunks after the
// image data (their CRCs checked, the end of the file found).
bool readRows(ReadState& state, std::uint8_t* rows, std::size_t stride, std::size_t count, bool toEnd) {
  if (setjmp(png_jmpbuf(state.png))) return false;
  for (std::size_t y = 0; y < count; ++y) png_read_row(state.png, rows + y * stride, nullptr);
  if (toEnd) png_read_end(state.png, nullptr);
  return true;
}

void open(ReadState& state, const InputBytes& input) {
  state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state.failure, png_onError, png_onWarning);
  if (state.png == nullptr) throw std::bad_alloc();
  state.info = png_create_info_struct(state.png);
  if (state.info == nullptr) throw std::bad_alloc();
  state.reader.input.emplace(input);
  state.reader.at = 0;
  state.reader.nextChunk = 8;
  if (!readInfo(state)) throw CodecFailure(state.failure.message);
}

// Frame count of an APNG (acTL before the image data), else 1. Throws when the file does not
// start with its header chunk.
std::size_t frameCount(const InputBytes& input) {
  BufferedReader reader(input);
  std::uint64_t at = 8;
  std::uint8_t chunk[12];
  if (!reader.readExactly(at, chunk, 8) || std::memcmp(&chunk[4], "IHDR", 4) != 0)
    throw CodecFailure("the file does not start with an image header");
  while (reader.readExactly(at, chunk, 12)) {
    const std::uint64_t length = be32(chunk);
    const std::uint8_t* type = &chunk[4];
    if (std::memcmp(type, "IDAT", 4) == 0) break;
    if (std::memcmp(type, "acTL", 4) == 0 && length >= 8) {
      const std::size_t frames = be32(&chunk[8]);
      return frames == 0 ? 1 : frames;
    }
    at += 12 + length;
  }
  return 1;
}

// The chunks the metadata reader looks at, as a file of their own: every chunk but the image
// data (which may be most of the file), each at most `largest` bytes, up to the end chunk.
Bytes metadataChunks(const InputBytes& input) {
  constexpr std::uint64_t largest = 64u << 20;
  // A small buffer: the walk reads little more than the header of each image data chunk it skips.
  BufferedReader reader(input, 4096);
  Bytes file(std::begin(signature), std::end(signature));
  std::uint64_t at = 8;
  std::uint8_t header[8];
  while (reader.readExactly(at, header, 8)) {
    const std::uint64_t length = be32(header);
    const std::uint8_t* type = &header[4];
    const bool imageData = std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "fdAT", 4) == 0;
    if (std::memcmp(type, "IEND", 4) == 0) break;
    // A chunk the file cannot hold ends the walk before anything is allocated for it.
    if (chunkBeyondFile(header, at, input.size())) break;
    if (!imageData && length <= largest) {
      const std::size_t had = file.size();
      file.resize(had + 12 + length);
      if (!reader.readExactly(at, file.data() + had, 12 + length)) {
        file.resize(had);
        break;
      }
    }
    at += 12 + length;
  }
  static constexpr std::uint8_t end[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  file.insert(file.end(), std::begin(end), std::end(end));
  return file;
}

graphics::ColorSpacePtr colourOf(png_structp png, png_infop info, graphics::ColorModel model) {
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &length) == PNG_INFO_iCCP)
    return spaceFor(model, {profile, length});
  int intent = 0;
  if (png_get_sRGB(png, info, &intent) == PNG_INFO_sRGB) return defaultSpace(model);
  double fileGamma = 0;
  const bool hasGamma = png_get_gAMA(png, info, &fileGamma) == PNG_INFO_gAMA && fileGamma > 0;
  double wx, wy, rx, ry, gx, gy, bx, by;
  const bool hasChromaticities = png_get_cHRM(png, info, &wx, &wy, &rx, &ry, &gx, &gy, &bx, &by) == PNG_INFO_cHRM;
  if (!hasGamma && !hasChromaticities) return defaultSpace(model);
  const double gamma = hasGamma ? 1.0 / fileGamma : 2.2;
  graphics::ColorSpacePtr space;
  if (model == graphics::ColorModel::monochrome) {
    space = graphics::ColorSpace::grayWithGamma(gamma);
  } else if (hasChromaticities) {
    space = graphics::ColorSpace::rgbFromChromaticities(wx, wy, rx, ry, gx, gy, bx, by, gamma);
  } else {
    space = graphics::ColorSpace::rgbFromChromaticities(0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06, gamma);
  }
  return space ? space : defaultSpace(model);
}

// The expansions every decode applies: palettes to RGB, low-bit gray to 8 bits, tRNS to alpha,
// 16-bit samples to host (little-endian) order, interlaced passes combined.
bool setTransforms(ReadState& state, int colorType, int bitDepth) {
  if (setjmp(png_jmpbuf(state.png))) return false;
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(state.png);
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(state.png);
  if (png_get_valid(state.png, state.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(state.png);
  if (bitDepth == 16) png_set_swap(state.png);
  png_set_interlace_handling(state.png);
  png_read_update_info(state.png, state.info);
  return true;
}

// Opens the file up to its image data with the expansions set up; the layout of the decoded
// image. When the whole image is wanted at once (`whole`), or the file is interlaced, its size is
// checked against the decoding limit before any pixel is decoded.
RowFormat prepare(ReadState& state, const InputBytes& input, bool whole) {
  open(state, input);
  const int colorType = png_get_color_type(state.png, state.info);
  const int bitDepth = png_get_bit_depth(state.png, state.info);
  const auto model =
      (colorType & PNG_COLOR_MASK_COLOR) ? graphics::ColorModel::rgb : graphics::ColorModel::monochrome;
  RowFormat format;
  format.colorSpace = colourOf(state.png, state.info, model);
  if (!setTransforms(state, colorType, bitDepth)) throw CodecFailure(state.failure.message);
  format.width = png_get_image_width(state.png, state.info);
  format.height = png_get_image_height(state.png, state.info);
  const std::size_t channels = png_get_channels(state.png, state.info);
  format.bitsPerComponent = png_get_bit_depth(state.png, state.info);
  format.bitsPerPixel = format.bitsPerComponent * channels;
  if (png_get_rowbytes(state.png, state.info) != format.bytesPerRow()) throw CodecFailure("unexpected row layout");
  if (whole || png_get_interlace_type(state.png, state.info) != PNG_INTERLACE_NONE)
    checkedBufferSize(format.width, format.height, format.bitsPerPixel / 8);
  format.alphaInfo = channels == 2 || channels == 4 ? graphics::AlphaInfo::last : graphics::AlphaInfo::none;
  format.byteOrder = format.bitsPerComponent == 16 ? graphics::ByteOrder::little16 : graphics::ByteOrder::byteOrderDefault;
  return format;
}

bool interlaced(const ReadState& state) {
  return png_get_interlace_type(state.png, state.info) != PNG_INTERLACE_NONE;
}

// The rows of a non-interlaced image as libpng decodes them, one at a time; the input is kept
// open with the decoder.
class PngRowDecoder final : public RowDecoder {
 public:
  PngRowDecoder(RowFormat format, Input bytes, std::unique_ptr<ReadState> state)
      : RowDecoder(std::move(format)), bytes_(std::move(bytes)), state_(std::move(state)) {}

  std::size_t read(std::uint8_t* rows, std::size_t bytesPerRow, std::size_t count) override {
    // After a failure libpng's state is undefined: the failure stands.
    if (failed_) throw CodecFailure(state_->failure.message);
    count = std::min(count, format().height - next_);
    if (count == 0) return 0;
    if (!readRows(*state_, rows, bytesPerRow, count, next_ + count == format().height)) {
      failed_ = true;
      throw CodecFailure(state_->failure.message);
    }
    next_ += count;
    return count;
  }

 private:
  Input bytes_;
  std::unique_ptr<ReadState> state_;
  std::size_t next_ = 0;
  bool failed_ = false;
};

class PngDecoder final : public Decoder {
 public:
  explicit PngDecoder(Input bytes) : bytes_(std::move(bytes)), frames_(frameCount(*bytes_)) {}

  std::size_t count() override { return frames_; }

  Properties properties(std::size_t) override {
    ReadState state;
    open(state, *bytes_);
    const int colorType = png_get_color_type(state.png, state.info);
    Header header;
    header.width = png_get_image_width(state.png, state.info);
    header.height = png_get_image_height(state.png, state.info);
    header.depth = png_get_bit_depth(state.png, state.info);
    header.hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(state.png, state.info, PNG_INFO_tRNS);
    header.model = (colorType & PNG_COLOR_MASK_COLOR) ? graphics::ColorModel::rgb : graphics::ColorModel::monochrome;
    header.indexed = colorType == PNG_COLOR_TYPE_PALETTE;
    header.space = colourOf(state.png, state.info, header.model);
    Properties properties = structuralProperties(header);
    Properties png;
    png.set("InterlaceType", static_cast<int>(png_get_interlace_type(state.png, state.info)));
    double gamma = 0;
    if (png_get_gAMA(state.png, state.info, &gamma) == PNG_INFO_gAMA) png.set("Gamma", gamma);
    int intent = 0;
    if (png_get_sRGB(state.png, state.info, &intent) == PNG_INFO_sRGB) png.set("sRGBIntent", intent);
    properties.set(std::string(keys::pngDictionary), std::move(png));
    png_uint_32 xPerUnit = 0, yPerUnit = 0;
    int unit = 0;
    if (png_get_pHYs(state.png, state.info, &xPerUnit, &yPerUnit, &unit) == PNG_INFO_pHYs &&
        unit == PNG_RESOLUTION_METER && xPerUnit > 0 && yPerUnit > 0) {
      properties.set(std::string(keys::dpiWidth), std::round(xPerUnit * 0.0254 * 100) / 100);
      properties.set(std::string(keys::dpiHeight), std::round(yPerUnit * 0.0254 * 100) / 100);
    }
    // Text chunks, and the Exif, IPTC and XMP that several tools store in them, are among the
    // chunks before and after the image data.
    const Bytes chunks = metadataChunks(*bytes_);
    metadata::read(chunks, properties);
    png::readText(chunks, properties);
    // An eXIf chunk before the image data, where the metadata library did not find Exif.
    png_uint_32 exifLength = 0;
    png_bytep exif = nullptr;
    if (!properties.contains(keys::tiffDictionary) && !properties.contains(keys::exifDictionary) &&
        png_get_eXIf_1(state.png, state.info, &exifLength, &exif) == PNG_INFO_eXIf && exif != nullptr)
      metadata::readExif({exif, exifLength}, properties);
    return properties;
  }

  graphics::Image decode(std::size_t) override {
    auto state = std::make_unique<ReadState>();
    RowFormat format = prepare(*state, *bytes_, true);
    if (!interlaced(*state)) {
      PngRowDecoder decoder(format, bytes_, std::move(state));
      return decodeAllRows(decoder);
    }
    const std::size_t rowBytes = format.bytesPerRow();
    // Every row is decoded into, so reused memory need not be cleared first.
    auto pixels = graphics::makePixelsToOverwrite(rowBytes * format.height);
    std::vector<png_bytep> rows(format.height);
    for (std::size_t y = 0; y < format.height; ++y) rows[y] = pixels->data() + y * rowBytes;
    if (!readImage(*state, rows.data())) throw CodecFailure(state->failure.message);
    return format.band(format.height, std::move(pixels));
  }

  // Interlaced images are decoded whole.
  std::unique_ptr<RowDecoder> rowDecoder(std::size_t) override {
    auto state = std::make_unique<ReadState>();
    RowFormat format = prepare(*state, *bytes_, false);
    if (interlaced(*state)) return nullptr;
    return std::make_unique<PngRowDecoder>(std::move(format), bytes_, std::move(state));
  }

 private:
  Input bytes_;
  std::size_t frames_;
};

std::string_view sniff(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 8 && std::memcmp(bytes.data(), signature, 8) == 0 ? "public.png" : "";
}

std::unique_ptr<Decoder> openDecoder(Input bytes, std::string_view) {
  return std::make_unique<PngDecoder>(std::move(bytes));
}

// --- writing ---
// libpng writes the signature and the chunks before the image data (IHDR, iCCP, pHYs); the image
// data is filtered and deflated here on several threads (ImageDataWriter), and IEND closes the file.

extern "C" void png_writeBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
extern "C" void png_flushBytes(png_structp) {}

struct WriteState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  Failure failure{};
  ~WriteState() {
    if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  }
};

// How one image is written: what comes from its layout and the properties.
struct WriteSettings {
  std::size_t width = 0;
  std::size_t height = 0;
  int bits = 8;
  int colorType = PNG_COLOR_TYPE_RGB;
  int colorChannels = 3;
  bool alpha = false;
  Bytes icc;
  std::string iccName;
  png_uint_32 xPerMetre = 0;
  png_uint_32 yPerMetre = 0;
  std::vector<png::TextChunk> text;

  std::size_t channels() const { return static_cast<std::size_t>(colorChannels) + (alpha ? 1 : 0); }
  std::size_t bytesPerPixel() const { return channels() * static_cast<std::size_t>(bits) / 8; }
};

// libpng's records of the settings' text chunks, pointing into them.
std::vector<png_text> textRecords(const WriteSettings& settings) {
  std::vector<png_text> records(settings.text.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const png::TextChunk& text = settings.text[i];
    records[i].compression = text.international ? PNG_ITXT_COMPRESSION_NONE : PNG_TEXT_COMPRESSION_NONE;
    records[i].key = const_cast<char*>(text.keyword.c_str());
    records[i].text = const_cast<char*>(text.text.c_str());
    records[i].text_length = text.international ? 0 : text.text.size();
    records[i].itxt_length = text.international ? text.text.size() : 0;
  }
  return records;
}

bool writeHeader(WriteState& state, const WriteSettings& settings, std::span<png_text> text, Bytes& output) {
  if (setjmp(png_jmpbuf(state.png))) return false;
  png_set_write_fn(state.png, &output, png_writeBytes, png_flushBytes);
  // The common 3144-byte sRGB profile is one libpng knows as slightly wrong and refuses; the
  // image's own profile is written as it is.
  png_set_option(state.png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
  png_set_benign_errors(state.png, 1);
  png_set_IHDR(state.png, state.info, static_cast<png_uint_32>(settings.width),
               static_cast<png_uint_32>(settings.height), settings.bits, settings.colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_iCCP(state.png, state.info, settings.iccName.c_str(), PNG_COMPRESSION_TYPE_BASE, settings.icc.data(),
               static_cast<png_uint_32>(settings.icc.size()));
  if (settings.xPerMetre > 0)
    png_set_pHYs(state.png, state.info, settings.xPerMetre, settings.yPerMetre, PNG_RESOLUTION_METER);
  if (!text.empty()) png_set_text(state.png, state.info, text.data(), static_cast<int>(text.size()));
  png_write_info(state.png, state.info);
  return true;
}

WriteSettings settingsFor(const RowFormat& format, const Properties& properties) {
  if (!format.colorSpace) throw CodecFailure("an image without colour space cannot be written");
  if (format.bitsPerComponent != 8 && format.bitsPerComponent != 16)
    throw CodecFailure("only 8- and 16-bit samples can be written");
  WriteSettings settings;
  settings.width = format.width;
  settings.height = format.height;
  settings.bits = static_cast<int>(format.bitsPerComponent);
  settings.alpha = graphics::hasRealAlpha(format.alphaInfo);
  settings.colorChannels = format.colorSpace->componentCount();
  switch (format.colorSpace->model()) {
    case graphics::ColorModel::monochrome:
      settings.colorType = settings.alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY;
      break;
    case graphics::ColorModel::rgb:
      settings.colorType = settings.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
      break;
    default: throw CodecFailure("PNG holds only gray and RGB images");
  }
  const auto& icc = format.colorSpace->iccData();
  settings.icc.assign(icc.begin(), icc.end());
  // The iCCP name is Latin-1 of 1 to 79 characters; the description is a good one when it fits.
  settings.iccName = format.colorSpace->description();
  const std::string& name = settings.iccName;
  if (name.empty() || name.size() > 79 || std::any_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126;
      }))
    settings.iccName = "ICC Profile";
  const Value* dpiX = properties.find(keys::dpiWidth);
  const Value* dpiY = properties.find(keys::dpiHeight);
  if (dpiX != nullptr && dpiY != nullptr && dpiX->number() && dpiY->number() && *dpiX->number() > 0 &&
      *dpiY->number() > 0 && *dpiX->number() < 1e6 && *dpiY->number() < 1e6) {
    settings.xPerMetre = static_cast<png_uint_32>(std::lround(*dpiX->number() / 0.0254));
    settings.yPerMetre = static_cast<png_uint_32>(std::lround(*dpiY->number() / 0.0254));
  }
  settings.text = png::textChunksToWrite(properties);
  return settings;
}

// Writes rows as they come: each is put in file order (16-bit samples big-endian, alpha straight
// and last) and handed to the image data writer, which compresses whole chunks as they fill.
class PngRowEncoder final : public RowEncoder {
 public:
  PngRowEncoder(const RowFormat& format, const Properties& properties, ByteSink& sink)
      : settings_(settingsFor(format, properties)), properties_(properties), sink_(&sink) {
    if (metadata::any(properties_)) {
      head_ = std::make_unique<metadata::HeadWriter>(sink, properties_, metadata::HeadWriter::Container::png);
      sink_ = head_.get();
    }
    WriteState state;
    state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state.failure, png_onError, png_onWarning);
    if (state.png == nullptr) throw std::bad_alloc();
    state.info = png_create_info_struct(state.png);
    if (state.info == nullptr) throw std::bad_alloc();
    std::vector<png_text> text = textRecords(settings_);
    if (!writeHeader(state, settings_, text, output_)) throw CodecFailure(state.failure.message);
    // Text is written plain and its large chunks compressed after: exiv2 cannot take a head whose
    // text inflates far, so with metadata that is done once exiv2 has written its chunks.
    if (!head_) output_ = png::withLargeTextCompressed(output_);
    // libpng has checked the size (at most a million pixels either way).
    const std::size_t rowBytes = settings_.width * settings_.bytesPerPixel();
    data_ = std::make_unique<png::ImageDataWriter>(settings_.width, settings_.height, rowBytes,
                                                   settings_.bytesPerPixel(), output_);
    passOn();
  }

  void write(const graphics::Image& rows) override {
    if (!data_) throw CodecFailure("the image is already finished");
    if (rows.width() != settings_.width || rows.height() > settings_.height - data_->rowsWritten())
      throw CodecFailure("the rows do not fit the image");
    const PlainPixels pixels = plainPixels(rows, true);
    if (pixels.bits != settings_.bits || pixels.colorChannels != settings_.colorChannels ||
        pixels.alpha != settings_.alpha)
      throw CodecFailure("the rows do not fit the image");
    const std::size_t rowBytes = pixels.rowBytes;
    for (std::size_t y = 0; y < pixels.height; ++y) {
      const std::uint8_t* in = pixels.row(y);
      std::uint8_t* out = data_->nextRow();
      if (settings_.bits == 8) {
        std::memcpy(out, in, rowBytes);
      } else {
        for (std::size_t i = 0; i < rowBytes; i += 2) {
          out[i] = in[i + 1];
          out[i + 1] = in[i];
        }
      }
      data_->commitRow();
    }
    passOn();
  }

  void finish() override {
    if (!data_) throw CodecFailure("the image is already finished");
    if (data_->rowsWritten() != settings_.height) throw CodecFailure("rows are missing");
    data_->finish();
    data_.reset();
    static constexpr std::uint8_t end[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    output_.insert(output_.end(), std::begin(end), std::end(end));
    passOn();
    if (head_) head_->finish();
  }

 private:
  // The chunks made so far go to the sink; the buffer is kept for the next ones.
  void passOn() {
    if (output_.empty()) return;
    sink_->write(output_);
    output_.clear();
  }

  WriteSettings settings_;
  Properties properties_;
  std::unique_ptr<metadata::HeadWriter> head_;
  ByteSink* sink_;
  Bytes output_;
  std::unique_ptr<png::ImageDataWriter> data_;
};

constexpr std::string_view writable[] = {"public.png"};

}  // namespace

const Codec pngCodec{"PNG", sniff, openDecoder, writable, encodeAsOneBand<rowEncoderOf<PngRowEncoder>>, rowEncoderOf<PngRowEncoder>};

}  // namespace tavrin::imageio::detail
