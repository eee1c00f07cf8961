// Private to the TIFF codec: the libtiff handles over a file being read or written, a directory's
// layout read from its tags, and a classic TIFF's integers read from its bytes. The reader lives in
// tiff_reading.cpp, the writer in tiff_writing.cpp, the layout in tiff_layout.cpp.
#pragma once

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/imageio/codec.hpp"

namespace tavrin::imageio::detail::tiff {

// A file being read: libtiff's client reads by offset through a buffer (random access, as
// libtiff needs), so that only the parts of the file it asks for are read.
struct Reading {
  std::optional<BufferedReader> reader;
  std::uint64_t at = 0;
  std::string lastError;
};

// A file being written, into memory.
struct Writing {
  Bytes* output = nullptr;
  std::size_t size = 0;
  std::size_t at = 0;
  std::string lastError;
};

struct TiffDeleter {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffDeleter>;

// Opens the input for reading (never mapped: libtiff reads what it needs through the client).
TiffHandle openTiff(Reading& file, const InputBytes& input);
// Opens a new file in memory for writing.
TiffHandle openTiff(Writing& memory);
// Opens a client of the caller's own, with libtiff's messages kept in `lastError`.
TiffHandle openClient(const char* name, const char* mode, thandle_t client, TIFFReadWriteProc read,
                      TIFFReadWriteProc write, TIFFSeekProc seek, TIFFSizeProc size, std::string& lastError);

// What a directory holds, from its tags.
struct Layout {
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
  std::uint16_t format = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE;
  std::uint16_t extraCount = 0;
  const std::uint16_t* extra = nullptr;
  std::uint16_t inkSet = INKSET_CMYK;
  int colorChannels = 1;
  bool alpha = false;
  bool associated = false;
  std::uint16_t alphaSample = 0;  // which sample is alpha, when there is one
  const char* refusal = nullptr;  // why the directory is not read, for a layout that is not
  graphics::ColorModel model = graphics::ColorModel::monochrome;
  std::span<const std::uint8_t> icc;
};

// Has libtiff's SGILog codec decode to floating-point Y or XYZ (relative to D65); after each
// change of directory, before its layout is read.
void askForFloatLog(TIFF* tiff);
Layout layoutOf(TIFF* tiff);
// Whether the scanline reader handles the layout; the rest goes through libtiff's RGBA reader.
bool readsByScanline(TIFF* tiff, const Layout& layout);

// Reads the integers of a classic TIFF held in memory, in its byte order; nothing past its end.
struct TiffBytes {
  std::span<const std::uint8_t> file;
  bool littleEndian;

  explicit TiffBytes(std::span<const std::uint8_t> bytes) : file(bytes), littleEndian(!bytes.empty() && bytes[0] == 'I') {}
  std::optional<std::uint32_t> read(std::size_t at, std::size_t size) const {
    if (at > file.size() || size > file.size() - at) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = value << 8 | file[littleEndian ? at + size - 1 - i : at + i];
    return value;
  }
  static void put(Bytes& into, std::size_t at, std::uint32_t value, std::size_t size, bool littleEndian) {
    for (std::size_t i = 0; i < size; ++i)
      into[at + (littleEndian ? i : size - 1 - i)] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  // The first directory's offset, or nothing for a file that is not a classic TIFF.
  std::optional<std::uint32_t> firstDirectory() const {
    if (read(2, 2) != 42u) return std::nullopt;
    return read(4, 4);
  }

  // One entry of a directory, where it starts and what it holds.
  struct Entry {
    std::size_t at;
    std::uint32_t tag, type, count, value;
  };
  // The entries of the first directory, or nothing when any of them lies outside the file.
  std::optional<std::vector<Entry>> firstEntries() const {
    const std::optional<std::uint32_t> directory = firstDirectory();
    const std::optional<std::uint32_t> count = directory ? read(*directory, 2) : std::nullopt;
    if (!count) return std::nullopt;
    std::vector<Entry> entries;
    for (std::uint32_t i = 0; i < *count; ++i) {
      const std::size_t at = *directory + 2 + std::size_t{12} * i;
      const std::optional<std::uint32_t> tag = read(at, 2), type = read(at + 2, 2), values = read(at + 4, 4),
                                         value = read(at + 8, 4);
      if (!tag || !type || !values || !value) return std::nullopt;
      entries.push_back({at, *tag, *type, *values, *value});
    }
    return entries;
  }
};

// Whether every strip or tile of the current directory lies within a file of `fileSize` bytes.
bool dataWithinFile(TIFF* tiff, std::uint64_t fileSize);

// Bytes a value of a TIFF field type takes; 0 for a type that is not known.
std::size_t typeSize(std::uint32_t type);

// A tag of a first directory that a rewrite keeps as it is: its field type, its count and its
// value's bytes in little-endian order.
struct KeptTag {
  std::uint16_t tag, type;
  std::uint32_t count;
  std::string bytes;
};
// The properties key under which the kept tags go from the source to the writer, each by its
// number: {Type, Count, Value (the bytes as text)}.
inline constexpr std::string_view keptTagsKey = "{TIFFKeptTags}";
// At most this many bytes of kept values are read from one file.
inline constexpr std::size_t keptTagsLimit = std::size_t{16} << 20;

// The kept tags of the input's first directory (TIFF or BigTIFF; nothing for a file that is neither).
std::vector<KeptTag> keptTagsOf(const InputBytes& input);
Properties keptTagsProperties(const std::vector<KeptTag>& tags);
// The kept tags the properties carry; throws CodecFailure when they are malformed.
std::vector<KeptTag> keptTagsIn(const Properties& properties);
// The classic TIFF `file` with the kept tags that its first directory lacks added: the directory
// is written anew, with their values, at `insertAt` (what lay from there moves down, and every
// place pointing there with it). Nothing when the file is not one that can be laid out so.
std::optional<Bytes> withKeptTags(std::span<const std::uint8_t> file, const std::vector<KeptTag>& tags,
                                  std::size_t insertAt);

std::string_view sniff(std::span<const std::uint8_t> bytes);
std::unique_ptr<Decoder> openDecoder(Input bytes, std::string_view type);
std::unique_ptr<RowEncoder> openRowEncoder(const RowFormat& format, std::string_view type, const Properties& properties,
                                           ByteSink& sink);

}  // namespace tavrin::imageio::detail::tiff
