// TIFF writing: rows are LZW-compressed into strips as they come, behind a directory and metadata
// written first; the strip tables are filled in at the end.
#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "platform/imageio/metadata.hpp"
#include "platform/imageio/tiff/tiff_private.hpp"

namespace tavrin::imageio::detail::tiff {
namespace {

std::uint16_t photometricOf(graphics::ColorModel model) {
  switch (model) {
    case graphics::ColorModel::monochrome: return PHOTOMETRIC_MINISBLACK;
    case graphics::ColorModel::rgb: return PHOTOMETRIC_RGB;
    case graphics::ColorModel::cmyk: return PHOTOMETRIC_SEPARATED;
    case graphics::ColorModel::lab: return PHOTOMETRIC_ICCLAB;
    default: throw CodecFailure("TIFF holds only gray, RGB, CMYK and Lab images");
  }
}

// How an image is written: LZW with the horizontal predictor, contiguous samples, strips of
// libtiff's default height, the ICC profile and the resolution.
struct TiffSettings {
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 8, channels = 3, photometric = PHOTOMETRIC_RGB;
  int colours = 3;
  bool alpha = false, premultiplied = false;
  std::vector<std::uint8_t> icc;
  std::optional<std::pair<float, float>> dpi;
};

TiffSettings tiffSettingsFor(const RowFormat& format, const Properties& properties) {
  if (!format.colorSpace) throw CodecFailure("an image without colour space cannot be written");
  if (format.bitsPerComponent != 8 && format.bitsPerComponent != 16)
    throw CodecFailure("only 8- and 16-bit samples can be written");
  if (format.width > UINT32_MAX || format.height > UINT32_MAX) throw CodecFailure("the image is too large for TIFF");
  TiffSettings settings;
  settings.width = static_cast<std::uint32_t>(format.width);
  settings.height = static_cast<std::uint32_t>(format.height);
  settings.bits = static_cast<std::uint16_t>(format.bitsPerComponent);
  settings.photometric = photometricOf(format.colorSpace->model());
  settings.colours = format.colorSpace->componentCount();
  settings.alpha = graphics::hasRealAlpha(format.alphaInfo);
  settings.premultiplied = format.alphaInfo == graphics::AlphaInfo::premultipliedLast ||
                           format.alphaInfo == graphics::AlphaInfo::premultipliedFirst;
  settings.channels = static_cast<std::uint16_t>(settings.colours + (settings.alpha ? 1 : 0));
  const auto& icc = format.colorSpace->iccData();
  settings.icc.assign(icc.begin(), icc.end());
  const Value* dpiX = properties.find(keys::dpiWidth);
  const Value* dpiY = properties.find(keys::dpiHeight);
  if (dpiX != nullptr && dpiY != nullptr && dpiX->number() && dpiY->number() && *dpiX->number() > 0 &&
      *dpiY->number() > 0) {
    settings.dpi = {static_cast<float>(*dpiX->number()), static_cast<float>(*dpiY->number())};
  }
  return settings;
}

// Sets the tags of `settings` on a new directory; returns the strip height.
std::uint32_t setTags(TIFF* t, const TiffSettings& settings) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, settings.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, settings.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, settings.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, settings.channels);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, settings.photometric);
  if (settings.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  if (settings.alpha) {
    const std::uint16_t extra[] = {
        static_cast<std::uint16_t>(settings.premultiplied ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA)};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  const std::uint32_t rowsPerStrip = TIFFDefaultStripSize(t, 0);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(settings.icc.size()), settings.icc.data());
  if (settings.dpi) {
    TIFFSetField(t, TIFFTAG_XRESOLUTION, settings.dpi->first);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, settings.dpi->second);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  }
  return rowsPerStrip;
}

// libtiff's file of one directory and `strips` one-byte strips, which it puts first, laid out
// with the strips last instead: the directory and its values move up, their offsets with them.
// Nothing when the file holds more than that one plain directory.
std::optional<Bytes> withStripsLast(std::span<const std::uint8_t> file, std::uint32_t strips) {
  const TiffBytes tiff(file);
  const std::optional<std::vector<TiffBytes::Entry>> entries = tiff.firstEntries();
  if (!entries) return std::nullopt;
  const std::uint32_t directory = *tiff.firstDirectory();
  if (directory < 8 + std::size_t{strips} || tiff.read(directory + 2 + std::size_t{12} * entries->size(), 4) != 0u)
    return std::nullopt;
  const std::size_t shift = directory - 8;
  Bytes moved(file.begin(), file.begin() + 8);
  moved.insert(moved.end(), file.begin() + directory, file.end());
  TiffBytes::put(moved, 4, 8, 4, tiff.littleEndian);
  const std::size_t stripsAt = moved.size() + (moved.size() & 1);
  moved.resize(stripsAt + strips, 0);
  for (const TiffBytes::Entry& entry : *entries) {
    const std::size_t movedEntry = entry.at - shift;
    if (typeSize(entry.type) == 0) return std::nullopt;
    if (entry.tag == TIFFTAG_SUBIFD || entry.tag == TIFFTAG_EXIFIFD || entry.tag == TIFFTAG_GPSIFD) return std::nullopt;
    if (entry.tag == TIFFTAG_STRIPOFFSETS) {
      if (entry.type != TIFF_LONG || entry.count != strips) return std::nullopt;
      if (strips > 1 && entry.value < directory) return std::nullopt;
      const std::size_t table = strips > 1 ? entry.value - shift : movedEntry + 8;
      for (std::uint32_t strip = 0; strip < strips; ++strip)
        TiffBytes::put(moved, table + std::size_t{4} * strip, static_cast<std::uint32_t>(stripsAt + strip), 4,
                       tiff.littleEndian);
      if (strips > 1) TiffBytes::put(moved, movedEntry + 8, static_cast<std::uint32_t>(entry.value - shift), 4, tiff.littleEndian);
      continue;
    }
    if (typeSize(entry.type) * entry.count <= 4) continue;
    if (entry.value < directory) return std::nullopt;
    TiffBytes::put(moved, movedEntry + 8, static_cast<std::uint32_t>(entry.value - shift), 4, tiff.littleEndian);
  }
  return moved;
}

// Where a TIFF's strip tables sit, found in the file the metadata writer made around one byte of
// data per strip: the places of the two tables and of the data, which ends the file (the real
// strips take its place).
struct StripTables {
  bool littleEndian = true;
  std::size_t offsetsAt = 0;
  std::size_t countsAt = 0;
  std::size_t dataStart = 0;
};

std::optional<StripTables> stripTablesOf(std::span<const std::uint8_t> file, std::uint32_t strips) {
  const TiffBytes tiff(file);
  const std::optional<std::vector<TiffBytes::Entry>> entries = tiff.firstEntries();
  if (!entries || strips == 0) return std::nullopt;
  StripTables tables;
  tables.littleEndian = tiff.littleEndian;
  std::optional<std::size_t> offsetsAt, countsAt;
  for (const TiffBytes::Entry& entry : *entries) {
    if (entry.tag != TIFFTAG_STRIPOFFSETS && entry.tag != TIFFTAG_STRIPBYTECOUNTS) continue;
    if (entry.type != TIFF_LONG || entry.count != strips) return std::nullopt;
    // One strip: the value is the entry's own; more: the entry points at the table.
    (entry.tag == TIFFTAG_STRIPOFFSETS ? offsetsAt : countsAt) = strips > 1 ? entry.value : entry.at + 8;
  }
  if (!offsetsAt || !countsAt) return std::nullopt;
  tables.offsetsAt = *offsetsAt;
  tables.countsAt = *countsAt;
  const std::optional<std::uint32_t> first = tiff.read(tables.offsetsAt, 4);
  if (!first) return std::nullopt;
  tables.dataStart = *first;
  // One byte per strip, in order (each perhaps padded to a word), and nothing after them.
  std::size_t next = tables.dataStart;
  for (std::uint32_t i = 0; i < strips; ++i) {
    const std::optional<std::uint32_t> offset = tiff.read(tables.offsetsAt + std::size_t{4} * i, 4);
    if (!offset || *offset < next || *offset > next + 1) return std::nullopt;
    if (tiff.read(tables.countsAt + std::size_t{4} * i, 4) != 1u) return std::nullopt;
    next = *offset + std::size_t{1};
  }
  if (file.size() < next || file.size() > next + 1) return std::nullopt;
  return tables;
}

// The directory and metadata of the file, made beforehand around one byte of data per strip.
Bytes headFor(const TiffSettings& settings, const Properties& properties, std::uint32_t& strips) {
  Bytes output;
  Writing memory;
  memory.output = &output;
  {
    TiffHandle tiff = openTiff(memory);
    if (!tiff) throw CodecFailure(memory.lastError.empty() ? "the writer could not start" : memory.lastError);
    const std::uint32_t rowsPerStrip = setTags(tiff.get(), settings);
    strips = TIFFNumberOfStrips(tiff.get());
    if (rowsPerStrip == 0 || strips == 0) throw CodecFailure("the strips could not be laid out");
    std::uint8_t placeholder = 0;
    for (std::uint32_t strip = 0; strip < strips; ++strip) {
      if (TIFFWriteRawStrip(tiff.get(), strip, &placeholder, 1) != 1)
        throw CodecFailure(memory.lastError.empty() ? "the strips could not be laid out" : memory.lastError);
    }
    if (!TIFFWriteDirectory(tiff.get())) throw CodecFailure("the directory could not be written");
  }
  output.resize(memory.size);
  std::optional<Bytes> moved = withStripsLast(output, strips);
  if (!moved) return output;
  if (metadata::any(properties)) return metadata::write(*moved, properties);
  return std::move(*moved);
}

// libtiff's file while only its strips are wanted: every byte it appends after its 8-byte header
// goes on to the sink; the header, and the directory it writes when closed, are dropped.
struct StripPassing {
  ByteSink* sink = nullptr;
  std::uint64_t size = 0;
  std::uint64_t at = 0;
  bool stripsDone = false;
  std::exception_ptr failure;
  std::string lastError;
};

extern "C" {
tmsize_t tiff_passingRead(thandle_t, void*, tmsize_t) { return 0; }
tmsize_t tiff_passingWrite(thandle_t handle, void* in, tmsize_t length) {
  auto* file = static_cast<StripPassing*>(handle);
  if (length < 0) return -1;
  const auto count = static_cast<std::uint64_t>(length);
  const bool strip = !file->stripsDone && file->at >= 8;
  if (strip && file->at != file->size) {
    file->lastError = "a strip was not appended";
    return -1;
  }
  if (strip) {
    try {
      file->sink->write(std::span(static_cast<const std::uint8_t*>(in), count));
    } catch (...) {
      file->failure = std::current_exception();
      return -1;
    }
  }
  file->at += count;
  file->size = std::max(file->size, file->at);
  return length;
}
toff_t tiff_passingSeek(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<StripPassing*>(handle);
  const std::uint64_t base = whence == SEEK_CUR ? file->at : whence == SEEK_END ? file->size : 0;
  file->at = base + offset;
  return file->at;
}
toff_t tiff_passingSize(thandle_t handle) { return static_cast<StripPassing*>(handle)->size; }
}

// Writes rows as they come, LZW-compressed with the horizontal predictor into strips that go on to
// the sink as they fill. The directory and metadata are made first around placeholder strips and
// written ahead of them; at the end the strip tables in that head get the real places and sizes.
// Where the metadata writer lays a file out otherwise, the file is made in memory and the metadata
// written into it whole.
class TiffRowEncoder final : public RowEncoder {
 public:
  TiffRowEncoder(const RowFormat& format, const Properties& properties, ByteSink& sink)
      : settings_(tiffSettingsFor(format, properties)), properties_(properties), kept_(keptTagsIn(properties)),
        sink_(sink) {
    head_ = headFor(settings_, properties_, strips_);
    tables_ = stripTablesOf(head_, strips_);
    if (tables_ && !kept_.empty()) {
      // The kept tags go into the head's directory, ahead of the strips.
      std::optional<Bytes> withTags = withKeptTags(head_, kept_, tables_->dataStart);
      if (!withTags) throw CodecFailure("the kept tags could not be written");
      head_ = std::move(*withTags);
      tables_ = stripTablesOf(head_, strips_);
    }
    if (tables_) {
      head_.resize(tables_->dataStart);
      sink_.write(head_);
      passing_.sink = &sink_;
      tiff_ = openClient("strips", "w", &passing_, tiff_passingRead, tiff_passingWrite, tiff_passingSeek,
                         tiff_passingSize, passing_.lastError);
    } else {
      Bytes().swap(head_);
      memory_.output = &output_;
      tiff_ = openTiff(memory_);
    }
    if (!tiff_) throw CodecFailure(error("the writer could not start"));
    setTags(tiff_.get(), settings_);
    if (TIFFNumberOfStrips(tiff_.get()) != strips_) throw CodecFailure("the strips could not be laid out");
  }

  void write(const graphics::Image& rows) override {
    if (!tiff_) throw CodecFailure("the image is already finished");
    if (rows.width() != settings_.width || rows.height() > settings_.height - written_)
      throw CodecFailure("the rows do not fit the image");
    const PlainPixels pixels = plainPixels(rows, false);
    if (pixels.bits != settings_.bits || pixels.colorChannels != settings_.colours || pixels.alpha != settings_.alpha ||
        pixels.premultiplied != settings_.premultiplied)
      throw CodecFailure("the rows do not fit the image");
    line_.resize(pixels.rowBytes);
    for (std::size_t y = 0; y < pixels.height; ++y) {
      // libtiff's predictor works in place, so each row goes through a scratch copy.
      std::memcpy(line_.data(), pixels.row(y), pixels.rowBytes);
      if (TIFFWriteScanline(tiff_.get(), line_.data(), static_cast<std::uint32_t>(written_), 0) < 0)
        fail("a row could not be written");
      ++written_;
    }
  }

  void finish() override {
    if (!tiff_) throw CodecFailure("the image is already finished");
    if (written_ != settings_.height) throw CodecFailure("rows are missing");
    if (!tables_) {
      if (!TIFFWriteDirectory(tiff_.get())) throw CodecFailure(error("the directory could not be written"));
      tiff_.reset();
      output_.resize(memory_.size);
      Bytes bytes = std::move(output_);
      if (metadata::any(properties_)) bytes = metadata::write(bytes, properties_);
      if (!kept_.empty()) {
        std::optional<Bytes> withTags = withKeptTags(bytes, kept_, bytes.size());
        if (!withTags) throw CodecFailure("the kept tags could not be written");
        bytes = std::move(*withTags);
      }
      sink_.write(bytes);
      return;
    }
    if (!TIFFFlushData(tiff_.get())) fail("the last strip could not be written");
    const std::vector<std::uint8_t> offsets = stripTable(TIFFTAG_STRIPOFFSETS);
    const std::vector<std::uint8_t> counts = stripTable(TIFFTAG_STRIPBYTECOUNTS);
    passing_.stripsDone = true;
    tiff_.reset();
    sink_.writeAt(tables_->offsetsAt, offsets);
    sink_.writeAt(tables_->countsAt, counts);
  }

 private:
  std::string error(const char* fallback) const {
    const std::string& message = tables_ ? passing_.lastError : memory_.lastError;
    return message.empty() ? fallback : message;
  }
  // After libtiff gave up: the sink's own failure when it was the cause, else libtiff's message.
  [[noreturn]] void fail(const char* fallback) {
    if (passing_.failure) std::rethrow_exception(passing_.failure);
    throw CodecFailure(error(fallback));
  }

  // One strip table with the places in the file being written, in the head's byte order.
  std::vector<std::uint8_t> stripTable(ttag_t tag) const {
    std::uint64_t* values = nullptr;
    if (!TIFFGetField(tiff_.get(), tag, &values) || values == nullptr) throw CodecFailure("the strips are missing");
    std::vector<std::uint8_t> table(std::size_t{4} * strips_);
    for (std::uint32_t i = 0; i < strips_; ++i) {
      // libtiff's file starts with its own 8-byte header; here the head comes first.
      const std::uint64_t value = tag == TIFFTAG_STRIPOFFSETS ? values[i] - 8 + tables_->dataStart : values[i];
      if (value > UINT32_MAX) throw CodecFailure("the image is too large for a TIFF file");
      for (std::size_t b = 0; b < 4; ++b) {
        const auto byte = static_cast<std::uint8_t>(value >> (8 * b));
        table[std::size_t{4} * i + (tables_->littleEndian ? b : 3 - b)] = byte;
      }
    }
    return table;
  }

  TiffSettings settings_;
  Properties properties_;
  std::vector<KeptTag> kept_;
  ByteSink& sink_;
  Bytes head_;
  std::uint32_t strips_ = 0;
  std::optional<StripTables> tables_;
  StripPassing passing_;
  Bytes output_;
  Writing memory_;
  TiffHandle tiff_;
  std::size_t written_ = 0;
  std::vector<std::uint8_t> line_;
};

}  // namespace

std::unique_ptr<RowEncoder> openRowEncoder(const RowFormat& format, std::string_view type, const Properties& properties,
                                           ByteSink& sink) {
  return rowEncoderOf<TiffRowEncoder>(format, type, properties, sink);
}

}  // namespace tavrin::imageio::detail::tiff
