// JPEG through libjpeg-turbo: baseline, progressive and arithmetic-coded; gray, RGB, CMYK and
// YCCK (the Adobe APP14 form stores inverted inks); ICC profiles split over APP2 markers; the
// multi-picture (MPF) images of stereo files as further images. libjpeg's longjmp error handling
// stays inside this file: every setjmp sits in a function whose locals are trivially destructible.
#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

// libjpeg's header needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

#include "platform/graphics/bitmap_context.hpp"
#include "platform/imageio/codec.hpp"
#include "platform/imageio/image_source.hpp"
#include "platform/imageio/metadata.hpp"

namespace tavrin::imageio::detail {
namespace {

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool truncated;
  bool scanEndedEarly;  // the entropy-coded data stopped at a marker before the last block
};

extern "C" void jpeg_onError(j_common_ptr info) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  // A message already set (by the source, which knows why the file could not be read) stands.
  if (manager->message[0] == '\0') (*info->err->format_message)(info, manager->message);
  std::longjmp(manager->jump, 1);
}

extern "C" void jpeg_onMessage(j_common_ptr info, int level) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) manager->truncated = true;
  if (level < 0 && info->err->msg_code == JWRN_HIT_MARKER) manager->scanEndedEarly = true;
}

extern "C" void jpeg_onOutput(j_common_ptr) {}

void installErrorManager(ErrorManager& manager) {
  jpeg_std_error(&manager.pub);
  manager.pub.error_exit = jpeg_onError;
  manager.pub.emit_message = jpeg_onMessage;
  manager.pub.output_message = jpeg_onOutput;
  manager.message[0] = '\0';
  manager.truncated = false;
  manager.scanEndedEarly = false;
}

// --- reading ---

// libjpeg's source: one frame of the input, read through a buffer of its own. At the end of the
// frame a fake end marker is given with the warning libjpeg's own sources give.
struct FileSource {
  jpeg_source_mgr pub;
  const InputBytes* input;
  std::uint64_t next;  // offset of the next byte to read
  std::uint64_t end;   // offset just past the frame
  JOCTET* buffer;
  std::size_t capacity;
};

extern "C" void jpeg_initSource(j_decompress_ptr) {}
extern "C" void jpeg_termSource(j_decompress_ptr) {}

extern "C" boolean jpeg_fillSource(j_decompress_ptr info) {
  auto* source = reinterpret_cast<FileSource*>(info->src);
  std::size_t got = 0;
  bool failed = false;
  try {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(source->capacity, source->end - source->next));
    got = source->input->readAt(source->next, source->buffer, want);
  } catch (const CodecFailure& failure) {
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    std::snprintf(errors->message, sizeof errors->message, "%s", failure.what());
    failed = true;
  }
  if (failed) ERREXIT(info, JERR_FILE_READ);
  if (got == 0) {
    WARNMS(info, JWRN_JPEG_EOF);
    static const JOCTET endOfImage[2] = {0xFF, JPEG_EOI};
    source->pub.next_input_byte = endOfImage;
    source->pub.bytes_in_buffer = 2;
    return TRUE;
  }
  source->next += got;
  source->pub.next_input_byte = source->buffer;
  source->pub.bytes_in_buffer = got;
  return TRUE;
}

extern "C" void jpeg_skipSource(j_decompress_ptr info, long count) {
  auto* source = reinterpret_cast<FileSource*>(info->src);
  if (count <= 0) return;
  const auto skip = static_cast<std::size_t>(count);
  if (skip <= source->pub.bytes_in_buffer) {
    source->pub.next_input_byte += skip;
    source->pub.bytes_in_buffer -= skip;
    return;
  }
  source->next = std::min<std::uint64_t>(source->end, source->next + (skip - source->pub.bytes_in_buffer));
  source->pub.bytes_in_buffer = 0;
}

struct ReadState {
  jpeg_decompress_struct info;
  ErrorManager errors;
  FileSource source{};
  std::vector<JOCTET> buffer = std::vector<JOCTET>(std::size_t{1} << 16);
  bool created = false;
  bool finished = false;  // every row read and the decompression finished
  // Whether scan data that ends before the last block fails the read; libjpeg would fill the rest
  // with gray, row after row, for as many rows as the header claims.
  bool scanMustBeWhole = false;
  JOCTET* icc = nullptr;
  unsigned iccLength = 0;
  ~ReadState() {
    if (created) jpeg_destroy_decompress(&info);
    std::free(icc);
  }
};

// A byte range of the input: one frame of the file.
struct Frame {
  std::uint64_t offset;
  std::uint64_t size;
};

// Header, markers and ICC profile of the frame; false with errors.message set on failure.
bool readHeader(ReadState& state, const InputBytes& input, Frame frame) {
  installErrorManager(state.errors);
  state.info.err = &state.errors.pub;
  if (setjmp(state.errors.jump)) return false;
  jpeg_create_decompress(&state.info);
  state.created = true;
  state.info.mem->max_memory_to_use = static_cast<long>(std::min<std::size_t>(decodeLimit(), 1ul << 31));
  state.source.pub.init_source = jpeg_initSource;
  state.source.pub.fill_input_buffer = jpeg_fillSource;
  state.source.pub.skip_input_data = jpeg_skipSource;
  state.source.pub.resync_to_restart = jpeg_resync_to_restart;
  state.source.pub.term_source = jpeg_termSource;
  state.source.input = &input;
  state.source.next = frame.offset;
  state.source.end = frame.offset + frame.size;
  state.source.buffer = state.buffer.data();
  state.source.capacity = state.buffer.size();
  state.info.src = &state.source.pub;
  jpeg_save_markers(&state.info, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&state.info, TRUE);
  if (!jpeg_read_icc_profile(&state.info, &state.icc, &state.iccLength)) {
    state.icc = nullptr;
    state.iccLength = 0;
  }
  return true;
}

bool startDecompress(ReadState& state) {
  if (setjmp(state.errors.jump)) return false;
  jpeg_start_decompress(&state.info);
  return true;
}

// Up to `count` rows into `pixels`; `done` says how many. False with errors.message set when the
// data is damaged or ends early.
bool readRows(ReadState& state, std::uint8_t* pixels, std::size_t rowBytes, std::size_t count, std::size_t& done) {
  done = 0;
  if (setjmp(state.errors.jump)) return false;
  while (done < count && state.info.output_scanline < state.info.output_height) {
    JSAMPROW row = pixels + done * rowBytes;
    jpeg_read_scanlines(&state.info, &row, 1);
    if (state.errors.truncated || (state.scanMustBeWhole && state.errors.scanEndedEarly)) {
      std::strcpy(state.errors.message, "the data ends early");
      return false;
    }
    ++done;
  }
  if (state.info.output_scanline == state.info.output_height && !state.finished) {
    jpeg_finish_decompress(&state.info);
    state.finished = true;
  }
  return !state.errors.truncated && !(state.scanMustBeWhole && state.errors.scanEndedEarly);
}

graphics::ColorModel modelOf(const jpeg_decompress_struct& info) {
  switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE: return graphics::ColorModel::monochrome;
    case JCS_CMYK:
    case JCS_YCCK: return graphics::ColorModel::cmyk;
    default: return graphics::ColorModel::rgb;
  }
}

// The markers and segments of a frame before its first scan, read a buffer at a time: the part
// of the file that holds its frames' places and its metadata.
Bytes readHead(const InputBytes& input, Frame frame) {
  Bytes head;
  // Makes `head` hold at least `n` bytes, unless the frame ends first.
  const auto holds = [&](std::size_t n) {
    while (head.size() < n && head.size() < frame.size) {
      const std::size_t had = head.size();
      const auto want = static_cast<std::size_t>(
          std::min<std::uint64_t>(frame.size, std::max<std::size_t>({n, 2 * had, std::size_t{1} << 16})));
      head.resize(want);
      head.resize(had + input.readAt(frame.offset + had, head.data() + had, want - had));
      if (head.size() == had) break;
    }
    return head.size() >= n;
  };
  std::size_t at = 2;
  while (holds(at + 4) && head[at] == 0xFF) {
    const std::uint8_t marker = head[at + 1];
    if (marker == 0xDA || marker == 0xD9) break;
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    const std::size_t length = be16(&head[at + 2]);
    if (length < 2 || !holds(at + 2 + length)) break;
    at += 2 + length;
  }
  head.resize(std::min(at, head.size()));
  return head;
}

// The head of a frame as the metadata reader takes it: its segments and an empty scan.
Bytes metadataOf(Bytes head) {
  static constexpr std::uint8_t emptyScan[] = {0xFF, 0xDA, 0xFF, 0xD9};
  head.insert(head.end(), std::begin(emptyScan), std::end(emptyScan));
  return head;
}

// The images of a multi-picture file of `fileSize` bytes whose first frame begins with `bytes`
// (its head): the primary and its multi-frame companions (stereo, panorama, multi-angle).
// Thumbnails and gain maps are not images of their own.
std::vector<Frame> findFrames(std::span<const std::uint8_t> bytes, std::uint64_t fileSize) {
  std::vector<Frame> frames{{0, fileSize}};
  std::size_t at = 2;
  while (at + 4 <= bytes.size() && bytes[at] == 0xFF) {
    const std::uint8_t marker = bytes[at + 1];
    if (marker == 0xDA || marker == 0xD9) break;
    if (marker == 0xFF) { ++at; continue; }
    const std::size_t length = be16(&bytes[at + 2]);
    if (length < 2 || at + 2 + length > bytes.size()) break;
    const std::uint8_t* segment = &bytes[at + 4];
    const std::size_t segmentSize = length - 2;
    if (marker == 0xE2 && segmentSize > 16 && std::memcmp(segment, "MPF\0", 4) == 0) {
      const std::uint8_t* tiff = segment + 4;
      const std::size_t tiffSize = segmentSize - 4;
      const std::size_t base = static_cast<std::size_t>(tiff - bytes.data());
      const bool little = tiff[0] == 'I';
      const auto u16 = [&](std::size_t o) { return o + 2 <= tiffSize ? (little ? le16(tiff + o) : be16(tiff + o)) : 0u; };
      const auto u32 = [&](std::size_t o) { return o + 4 <= tiffSize ? (little ? le32(tiff + o) : be32(tiff + o)) : 0u; };
      const std::size_t ifd = u32(4);
      const std::size_t entries = u16(ifd);
      std::size_t count = 0, entryOffset = 0;
      for (std::size_t i = 0; i < entries && i < 64; ++i) {
        const std::size_t e = ifd + 2 + i * 12;
        if (u16(e) == 0xB001) count = u32(e + 8);
        if (u16(e) == 0xB002) entryOffset = u32(e + 8);
      }
      for (std::size_t i = 1; i < count && i < 64 && entryOffset != 0; ++i) {
        const std::size_t e = entryOffset + i * 16;
        if (e + 16 > tiffSize) break;
        const std::uint32_t type = u32(e) & 0xFFFFFF;
        const std::size_t size = u32(e + 4);
        const std::size_t offset = base + u32(e + 8);
        const bool multiFrame = type == 0x020001 || type == 0x020002 || type == 0x020003;
        if (multiFrame && offset < fileSize && size <= fileSize - offset) frames.push_back({offset, size});
      }
      break;
    }
    at += 2 + length;
  }
  return frames;
}

// One frame decoded a band at a time: the header is read and the decompression started when it
// is made, the input is kept open with the decoder. `whole`: all rows are wanted at once, so the
// decoded image must fit the decoding limit. Band by band, scan data that ends early fails the
// read instead of decoding as gray, so that a small file cannot stand for a huge image there.
class JpegRowDecoder final : public RowDecoder {
 public:
  static std::unique_ptr<JpegRowDecoder> open(Input bytes, Frame frame, bool whole) {
    auto state = std::make_unique<ReadState>();
    state->scanMustBeWhole = !whole;
    if (!readHeader(*state, *bytes, frame)) throw CodecFailure(state->errors.message);
    if (state->info.data_precision != 8) throw CodecFailure("samples of more than 8 bits are not supported");
    const graphics::ColorModel model = modelOf(state->info);
    std::size_t channels = 3;
    if (model == graphics::ColorModel::monochrome) {
      state->info.out_color_space = JCS_GRAYSCALE;
      channels = 1;
    } else if (model == graphics::ColorModel::cmyk) {
      state->info.out_color_space = JCS_CMYK;
      channels = 4;
    } else {
      state->info.out_color_space = JCS_RGB;
    }
    RowFormat format;
    format.width = state->info.image_width;
    format.height = state->info.image_height;
    // Over the decoding limit fails here, before any pixel is decoded.
    if (whole) checkedBufferSize(format.width, format.height, channels);
    format.bitsPerComponent = 8;
    format.bitsPerPixel = 8 * channels;
    format.colorSpace = spaceFor(model, {state->icc, state->iccLength});
    const bool inverted = model == graphics::ColorModel::cmyk && state->info.saw_Adobe_marker;
    if (!startDecompress(*state)) throw CodecFailure(state->errors.message);
    return std::unique_ptr<JpegRowDecoder>(new JpegRowDecoder(std::move(format), std::move(bytes), std::move(state), inverted));
  }

  std::size_t read(std::uint8_t* rows, std::size_t bytesPerRow, std::size_t count) override {
    std::size_t done = 0;
    if (!readRows(*state_, rows, bytesPerRow, count, done)) throw CodecFailure(state_->errors.message);
    // Adobe's CMYK JPEGs store inverted inks; the image carries inks the ICC way (0 = no ink).
    if (inverted_) {
      const std::size_t used = format().bytesPerRow();
      for (std::size_t y = 0; y < done; ++y)
        for (std::uint8_t* sample = rows + y * bytesPerRow; sample != rows + y * bytesPerRow + used; ++sample)
          *sample = static_cast<std::uint8_t>(255 - *sample);
    }
    return done;
  }

 private:
  JpegRowDecoder(RowFormat format, Input bytes, std::unique_ptr<ReadState> state, bool inverted)
      : RowDecoder(std::move(format)), bytes_(std::move(bytes)), state_(std::move(state)), inverted_(inverted) {}

  Input bytes_;
  std::unique_ptr<ReadState> state_;
  bool inverted_;
};

class JpegDecoder final : public Decoder {
 public:
  explicit JpegDecoder(Input bytes)
      : bytes_(std::move(bytes)), frames_(findFrames(readHead(*bytes_, {0, bytes_->size()}), bytes_->size())) {}

  std::size_t count() override { return frames_.size(); }

  Properties properties(std::size_t index) override {
    ReadState state;
    const Frame frame = frames_.at(index);
    if (!readHeader(state, *bytes_, frame)) throw CodecFailure(state.errors.message);
    Header header;
    header.width = state.info.image_width;
    header.height = state.info.image_height;
    header.depth = state.info.data_precision;
    header.model = modelOf(state.info);
    header.space = spaceFor(header.model, {state.icc, state.iccLength});
    Properties properties = structuralProperties(header);
    Properties jfif;
    if (state.info.saw_JFIF_marker) {
      jfif.set("JFIFVersion", List{Value(state.info.JFIF_major_version), Value(state.info.JFIF_minor_version)});
      jfif.set("DensityUnit", static_cast<int>(state.info.density_unit));
      jfif.set("XDensity", static_cast<int>(state.info.X_density));
      jfif.set("YDensity", static_cast<int>(state.info.Y_density));
      const double scale = state.info.density_unit == 1 ? 1.0 : state.info.density_unit == 2 ? 2.54 : 0.0;
      if (scale > 0 && state.info.X_density > 0 && state.info.Y_density > 0) {
        properties.set(std::string(keys::dpiWidth), state.info.X_density * scale);
        properties.set(std::string(keys::dpiHeight), state.info.Y_density * scale);
      }
    }
    jfif.set("IsProgressive", static_cast<bool>(state.info.progressive_mode));
    properties.set(std::string(keys::jfifDictionary), std::move(jfif));
    metadata::read(metadataOf(readHead(*bytes_, frame)), properties);
    return properties;
  }

  graphics::Image decode(std::size_t index) override {
    return decodeAllRows(*JpegRowDecoder::open(bytes_, frames_.at(index), true));
  }

  std::unique_ptr<RowDecoder> rowDecoder(std::size_t index) override;

 private:
  Input bytes_;
  std::vector<Frame> frames_;
};

std::unique_ptr<RowDecoder> JpegDecoder::rowDecoder(std::size_t index) {
  return JpegRowDecoder::open(bytes_, frames_.at(index), false);
}

std::string_view sniff(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF ? "public.jpeg" : "";
}

std::unique_ptr<Decoder> open(Input bytes, std::string_view) { return std::make_unique<JpegDecoder>(std::move(bytes)); }

// --- writing ---

// Compressed bytes go through a buffer of their own to the encoder's sink. A failure of the sink is
// kept and given back once libjpeg has been left, never thrown through it.
struct SinkDestination {
  static constexpr std::size_t bufferSize = std::size_t{256} << 10;
  jpeg_destination_mgr pub;
  ByteSink* sink;
  Bytes buffer;
  std::exception_ptr failure;
};

// Hands `count` buffered bytes to the sink; false (the failure kept) when it throws.
bool passOn(SinkDestination& destination, std::size_t count) {
  try {
    destination.sink->write(std::span(destination.buffer).first(count));
  } catch (...) {
    destination.failure = std::current_exception();
    return false;
  }
  destination.pub.next_output_byte = destination.buffer.data();
  destination.pub.free_in_buffer = destination.buffer.size();
  return true;
}

extern "C" void jpeg_initDestination(j_compress_ptr info) {
  auto& destination = *reinterpret_cast<SinkDestination*>(info->dest);
  bool allocated = true;
  try {
    destination.buffer.resize(SinkDestination::bufferSize);
  } catch (const std::bad_alloc&) {
    allocated = false;
  }
  if (!allocated) ERREXIT(info, JERR_OUT_OF_MEMORY);
  destination.pub.next_output_byte = destination.buffer.data();
  destination.pub.free_in_buffer = destination.buffer.size();
}

extern "C" boolean jpeg_passOnDestination(j_compress_ptr info) {
  auto& destination = *reinterpret_cast<SinkDestination*>(info->dest);
  if (!passOn(destination, destination.buffer.size())) ERREXIT(info, JERR_FILE_WRITE);
  return TRUE;
}

extern "C" void jpeg_termDestination(j_compress_ptr info) {
  auto& destination = *reinterpret_cast<SinkDestination*>(info->dest);
  if (!passOn(destination, destination.buffer.size() - destination.pub.free_in_buffer))
    ERREXIT(info, JERR_FILE_WRITE);
}

// How one image is written: the settings that come from its layout and the properties.
struct WriteSettings {
  std::size_t width = 0;
  std::size_t height = 0;
  int components = 3;
  J_COLOR_SPACE inputSpace = JCS_RGB;
  int quality = 90;
  bool progressive = false;
  int densityUnit = 0;
  unsigned xDensity = 0;
  unsigned yDensity = 0;
  Bytes icc;
};

struct WriteState {
  jpeg_compress_struct info;
  ErrorManager errors;
  SinkDestination destination;
  bool created = false;
  ~WriteState() {
    if (created) jpeg_destroy_compress(&info);
  }
};

// Sets up the compressor writing into `sink` and writes the headers; false with errors.message set
// on failure.
bool startCompress(WriteState& state, const WriteSettings& settings, ByteSink& sink) {
  installErrorManager(state.errors);
  state.info.err = &state.errors.pub;
  if (setjmp(state.errors.jump)) return false;
  jpeg_create_compress(&state.info);
  state.created = true;
  state.destination.pub.init_destination = jpeg_initDestination;
  state.destination.pub.empty_output_buffer = jpeg_passOnDestination;
  state.destination.pub.term_destination = jpeg_termDestination;
  state.destination.sink = &sink;
  state.info.dest = &state.destination.pub;
  state.info.image_width = static_cast<JDIMENSION>(settings.width);
  state.info.image_height = static_cast<JDIMENSION>(settings.height);
  state.info.input_components = settings.components;
  state.info.in_color_space = settings.inputSpace;
  jpeg_set_defaults(&state.info);
  jpeg_set_quality(&state.info, settings.quality, TRUE);
  if (settings.progressive) jpeg_simple_progression(&state.info);
  if (settings.densityUnit > 0) {
    state.info.write_JFIF_header = TRUE;
    state.info.density_unit = static_cast<UINT8>(settings.densityUnit);
    state.info.X_density = static_cast<UINT16>(settings.xDensity);
    state.info.Y_density = static_cast<UINT16>(settings.yDensity);
  }
  jpeg_start_compress(&state.info, TRUE);
  if (!settings.icc.empty())
    jpeg_write_icc_profile(&state.info, settings.icc.data(), static_cast<unsigned>(settings.icc.size()));
  return true;
}

bool writeRows(WriteState& state, JSAMPROW* rows, std::size_t count) {
  if (setjmp(state.errors.jump)) return false;
  jpeg_write_scanlines(&state.info, rows, static_cast<JDIMENSION>(count));
  return true;
}

bool finishCompress(WriteState& state) {
  if (setjmp(state.errors.jump)) return false;
  jpeg_finish_compress(&state.info);
  return true;
}

bool jpegHolds(graphics::ColorModel model) {
  return model == graphics::ColorModel::monochrome || model == graphics::ColorModel::rgb ||
         model == graphics::ColorModel::cmyk;
}

// Rows in a model JPEG cannot hold (Lab, say), drawn into sRGB, as a writer of any colour space
// must do.
graphics::Image inSRGB(const graphics::Image& image) {
  auto context = graphics::BitmapContext::create(image.width(), image.height(), 8,
                                                 graphics::ColorSpace::named(graphics::names::sRGB),
                                                 image.hasAlpha() ? graphics::bitmapInfo::premultipliedLast8
                                                                  : graphics::bitmapInfo::noneSkipLast8);
  if (!context) throw CodecFailure("the image could not be converted to a colour space JPEG holds");
  context->setInterpolationQuality(graphics::InterpolationQuality::none);
  if (!context->drawImage(image, {0, 0, static_cast<double>(image.width()), static_cast<double>(image.height())})) {
    throw CodecFailure("the image could not be converted to a colour space JPEG holds");
  }
  return std::move(*context).makeImage();
}

// 8-bit RGB with an ignored fourth byte: the compressor takes it as it is and skips the byte.
bool isRGBX(std::size_t bits, graphics::AlphaInfo alpha, graphics::ByteOrder order, const graphics::ColorSpace& space) {
  return bits == 8 && alpha == graphics::AlphaInfo::noneSkipLast && order != graphics::ByteOrder::little32 &&
         space.model() == graphics::ColorModel::rgb;
}
bool isRGBX(const graphics::Image& image) {
  return isRGBX(image.bitsPerComponent(), image.alphaInfo(), image.byteOrder(), *image.colorSpace());
}

WriteSettings settingsFor(const RowFormat& format, const Properties& properties) {
  WriteSettings settings;
  settings.width = format.width;
  settings.height = format.height;
  const graphics::ColorSpacePtr space = jpegHolds(format.colorSpace->model())
                                            ? format.colorSpace
                                            : graphics::ColorSpace::named(graphics::names::sRGB);
  switch (space->model()) {
    case graphics::ColorModel::monochrome: settings.inputSpace = JCS_GRAYSCALE; break;
    case graphics::ColorModel::rgb: settings.inputSpace = JCS_RGB; break;
    // Written the Adobe way (inverted inks under an APP14 marker), as readers expect.
    case graphics::ColorModel::cmyk: settings.inputSpace = JCS_CMYK; break;
    default: throw CodecFailure("JPEG holds only gray, RGB and CMYK images");
  }
  settings.components = space->componentCount();
  // Rows JPEG cannot hold are drawn into 8-bit sRGB with a skipped byte when opaque.
  const bool converted = space != format.colorSpace;
  if (converted ? !graphics::hasRealAlpha(format.alphaInfo)
                : isRGBX(format.bitsPerComponent, format.alphaInfo, format.byteOrder, *space)) {
    settings.inputSpace = JCS_EXT_RGBX;
    settings.components = 4;
  }
  settings.quality = std::clamp(static_cast<int>(std::lround(lossyQuality(properties, 0.9) * 100.0)), 1, 100);
  if (const Properties* jfif = properties.dictionary(keys::jfifDictionary)) {
    if (const Value* progressive = jfif->find("IsProgressive"); progressive && progressive->isFlag())
      settings.progressive = progressive->flag();
  }
  const Value* dpiX = properties.find(keys::dpiWidth);
  const Value* dpiY = properties.find(keys::dpiHeight);
  if (dpiX != nullptr && dpiY != nullptr && dpiX->number() && dpiY->number()) {
    const double x = *dpiX->number(), y = *dpiY->number();
    if (x > 0 && y > 0 && x < 65536 && y < 65536) {
      settings.densityUnit = 1;
      settings.xDensity = static_cast<unsigned>(std::lround(x));
      settings.yDensity = static_cast<unsigned>(std::lround(y));
    }
  }
  const auto& icc = space->iccData();
  settings.icc.assign(icc.begin(), icc.end());
  return settings;
}

// Compresses rows as they come. Alpha and the ignored fourth sample are dropped row by row (JPEG
// has no place for them), 16-bit samples narrowed, so that nothing is copied whole.
class JpegRowEncoder final : public RowEncoder {
 public:
  JpegRowEncoder(const RowFormat& format, const Properties& properties, ByteSink& sink)
      : settings_(settingsFor(format, properties)), properties_(properties), state_(std::make_unique<WriteState>()) {
    if (metadata::any(properties_))
      head_ = std::make_unique<metadata::HeadWriter>(sink, properties_, metadata::HeadWriter::Container::jpeg);
    if (!startCompress(*state_, settings_, head_ ? *head_ : sink)) fail();
  }

  void write(const graphics::Image& rows) override {
    const graphics::Image image = jpegHolds(rows.colorSpace()->model()) ? rows : inSRGB(rows);
    if (image.width() != settings_.width || rows.height() > settings_.height - written_)
      throw CodecFailure("the rows do not fit the image");
    if (settings_.inputSpace == JCS_EXT_RGBX) {
      if (!isRGBX(image)) throw CodecFailure("the rows do not fit the image");
      writeScanlines(image.data(), image.bytesPerRow(), image.height());
      return;
    }
    PlainPixels pixels = plainPixels(image, true);
    narrowTo8(pixels);
    if (pixels.colorChannels != settings_.components) throw CodecFailure("the rows do not fit the image");
    const bool cmyk = settings_.inputSpace == JCS_CMYK;
    if (!pixels.alpha && !cmyk && pixels.borrowed != nullptr) {
      writeScanlines(pixels.borrowed, pixels.borrowedStride, pixels.height);
      return;
    }
    // Alpha dropped and inks inverted row by row; JPEG has no place for alpha.
    const std::size_t colourBytes = pixels.width * static_cast<std::size_t>(pixels.colorChannels);
    row_.resize(colourBytes);
    const auto stride = static_cast<std::size_t>(pixels.channels());
    const auto colours = static_cast<std::size_t>(pixels.colorChannels);
    for (std::size_t y = 0; y < pixels.height; ++y) {
      const std::uint8_t* in = pixels.row(y);
      for (std::size_t x = 0; x < pixels.width; ++x)
        for (std::size_t c = 0; c < colours; ++c) row_[x * colours + c] = in[x * stride + c];
      if (cmyk)
        for (auto& sample : row_) sample = static_cast<std::uint8_t>(255 - sample);
      writeScanlines(row_.data(), colourBytes, 1);
    }
  }

  void finish() override {
    if (written_ != settings_.height) throw CodecFailure("rows are missing");
    if (!finishCompress(*state_)) fail();
    state_.reset();
    if (head_) head_->finish();
  }

 private:
  // After libjpeg gave up: the sink's own failure when it was the cause, else libjpeg's message.
  [[noreturn]] void fail() {
    if (state_->destination.failure) std::rethrow_exception(state_->destination.failure);
    throw CodecFailure(state_->errors.message);
  }

  // `count` rows of `inputSpace` samples, `stride` bytes apart.
  void writeScanlines(const std::uint8_t* rows, std::size_t stride, std::size_t count) {
    for (std::size_t y = 0; y < count; ++y) {
      JSAMPROW row = const_cast<JSAMPROW>(rows + y * stride);
      if (!writeRows(*state_, &row, 1)) fail();
    }
    written_ += count;
  }

  WriteSettings settings_;
  Properties properties_;
  std::unique_ptr<metadata::HeadWriter> head_;
  std::unique_ptr<WriteState> state_;
  std::vector<std::uint8_t> row_;
  std::size_t written_ = 0;
};

std::unique_ptr<RowEncoder> rowEncoder(const RowFormat& format, std::string_view, const Properties& properties,
                                       ByteSink& sink) {
  if (!format.colorSpace) throw CodecFailure("the image has no colour space");
  return std::make_unique<JpegRowEncoder>(format, properties, sink);
}

constexpr std::string_view writable[] = {"public.jpeg"};

}  // namespace

const Codec jpegCodec{"JPEG", sniff, open, writable, encodeAsOneBand<rowEncoder>, rowEncoder};

}  // namespace tavrin::imageio::detail
