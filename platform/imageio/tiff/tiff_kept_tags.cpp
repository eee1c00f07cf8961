// The tags of a TIFF's first directory that a rewrite keeps as they are: every tag that neither
// describes the old pixel layout or compression nor belongs to the metadata the image I/O layer
// carries itself (Exif, XMP, IPTC, the descriptive tags of {TIFF}, the ICC profile). They are read
// from the file's bytes, go through the properties, and are added to the new file's directory.
#include <algorithm>
#include <charconv>
#include <iterator>

#include "platform/imageio/tiff/tiff_private.hpp"

namespace tavrin::imageio::detail::tiff {
namespace {

// Tags a rewrite never keeps, in order: the old pixels' layout, compression and colour, places in
// the old file, and what the writer and the metadata writer put in themselves.
constexpr std::uint16_t notKept[] = {
    256, 257, 258, 259, 262, 263, 264, 265, 266,  // size, samples, compression, photometric, fill
    269, 270, 271, 272, 274,                      // {TIFF}: document name, description, make, model; orientation
    273, 277, 278, 279, 280, 281, 284,            // strips, samples per pixel, sample range, planes
    282, 283, 285, 286, 287, 296,                 // resolution, page name and position ({TIFF})
    288, 289, 290, 291, 292, 293, 301,            // free space, gray response, fax options, transfer function
    305, 306, 315, 316, 318, 319,                 // {TIFF}: software, date, artist, host, white point, primaries
    317, 320, 321, 322, 323, 324, 325,            // predictor, colour map, halftone hints, tiles
    326, 327, 328, 330, 332, 333, 334, 336,       // fax lines, sub-images, inks
    338, 339, 340, 341, 342, 347,                 // extra samples, sample format, ranges, JPEG tables
    512, 513, 514, 515, 517, 518, 519, 520, 521,  // old-style JPEG
    529, 530, 531, 532,                           // YCbCr, reference black and white
    700,                                          // XMP
    18246, 18249,                                 // {TIFF}: rating
    32781,                                        // {TIFF}: image ID
    32995, 32996, 32997,                          // matteing, data type, image depth
    33421, 33422,                                 // colour filter array
    33432,                                        // {TIFF}: copyright
    33723, 34377,                                 // IPTC, image resources
    34665, 34675, 34853,                          // Exif directory, ICC profile, GPS directory
    37724,                                        // the old pixels' layers
    40091, 40092, 40093, 40094, 40095,            // {TIFF}: XP texts
    40965,                                        // interoperability directory
};

bool isKept(std::uint16_t tag) { return std::find(std::begin(notKept), std::end(notKept), tag) == std::end(notKept); }

// Whether an entry's value is a place in the file (strips, tiles, other directories).
bool isPlace(std::uint32_t tag, std::uint32_t type) {
  return type == TIFF_IFD || tag == TIFFTAG_STRIPOFFSETS || tag == TIFFTAG_TILEOFFSETS || tag == TIFFTAG_SUBIFD ||
         tag == TIFFTAG_EXIFIFD || tag == TIFFTAG_GPSIFD || tag == TIFFTAG_INTEROPERABILITYIFD ||
         tag == TIFFTAG_JPEGIFOFFSET;
}

// Field types that can be kept: those of classic TIFF whose values are not offsets into the file.
bool isKeptType(std::uint16_t type) { return type != TIFF_IFD && typeSize(type) != 0; }

// The bytes of `count` values of `type`, turned from one byte order to the other.
void swapValues(std::string& bytes, std::uint16_t type) {
  // Rationals are pairs of 4-byte integers.
  const std::size_t element = type == TIFF_RATIONAL || type == TIFF_SRATIONAL ? 4 : typeSize(type);
  if (element < 2) return;
  for (std::size_t at = 0; at + element <= bytes.size(); at += element) std::reverse(&bytes[at], &bytes[at + element]);
}

// Reads the integers of a TIFF or BigTIFF input in its byte order.
class FileIntegers {
 public:
  explicit FileIntegers(const InputBytes& input) : reader_(input, 4096) {
    std::uint8_t order[2] = {};
    if (reader_.readExactly(0, order, 2)) littleEndian_ = order[0] == 'I';
  }
  bool littleEndian() const { return littleEndian_; }
  std::optional<std::uint64_t> read(std::uint64_t at, std::size_t size) {
    std::uint8_t bytes[8] = {};
    if (!reader_.readExactly(at, bytes, size)) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = value << 8 | bytes[littleEndian_ ? size - 1 - i : i];
    return value;
  }
  bool readBytes(std::uint64_t at, std::string& into) {
    return reader_.readExactly(at, into.data(), into.size());
  }

 private:
  BufferedReader reader_;
  bool littleEndian_ = true;
};

}  // namespace

std::vector<KeptTag> keptTagsOf(const InputBytes& input) {
  FileIntegers file(input);
  const std::optional<std::uint64_t> version = file.read(2, 2);
  if (version != 42u && version != 43u) return {};
  const bool big = version == 43u;
  // Classic: 2-byte count, 12-byte entries with a 4-byte count and value; BigTIFF: 8, 20, 8.
  const std::size_t countSize = big ? 8 : 2, entrySize = big ? 20 : 12, fieldSize = big ? 8 : 4;
  const std::optional<std::uint64_t> directory = file.read(big ? 8 : 4, fieldSize);
  const std::optional<std::uint64_t> entries = directory ? file.read(*directory, countSize) : std::nullopt;
  if (!entries) return {};
  std::vector<KeptTag> kept;
  std::size_t keptBytes = 0;
  for (std::uint64_t i = 0; i < std::min<std::uint64_t>(*entries, 65535); ++i) {
    const std::uint64_t at = *directory + countSize + i * entrySize;
    const std::optional<std::uint64_t> tag = file.read(at, 2), type = file.read(at + 2, 2),
                                       count = file.read(at + 4, fieldSize);
    if (!tag || !type || !count) break;
    const auto tagNumber = static_cast<std::uint16_t>(*tag);
    const auto typeNumber = static_cast<std::uint16_t>(*type);
    if (!isKept(tagNumber) || !isKeptType(typeNumber) || *count > UINT32_MAX) continue;
    const std::uint64_t size = *count * typeSize(typeNumber);
    if (size > keptTagsLimit - keptBytes) continue;
    KeptTag entry{tagNumber, typeNumber, static_cast<std::uint32_t>(*count), std::string(size, '\0')};
    const std::optional<std::uint64_t> offset = size <= fieldSize ? at + 4 + fieldSize : file.read(at + 4 + fieldSize, fieldSize);
    // A value outside the file is no value to keep.
    if (!offset || !file.readBytes(*offset, entry.bytes)) continue;
    if (!file.littleEndian()) swapValues(entry.bytes, typeNumber);
    keptBytes += size;
    kept.push_back(std::move(entry));
  }
  return kept;
}

Properties keptTagsProperties(const std::vector<KeptTag>& tags) {
  Properties properties;
  for (const KeptTag& tag : tags) {
    Properties field{{"Type", static_cast<int>(tag.type)}, {"Count", static_cast<std::int64_t>(tag.count)}};
    field.set("Value", tag.bytes);
    properties.set(std::to_string(tag.tag), std::move(field));
  }
  return properties;
}

std::vector<KeptTag> keptTagsIn(const Properties& properties) {
  const Properties* tags = properties.dictionary(keptTagsKey);
  if (tags == nullptr) return {};
  std::vector<KeptTag> kept;
  for (const auto& [name, value] : *tags) {
    unsigned number = 0;
    const auto parsed = std::from_chars(name.data(), name.data() + name.size(), number);
    if (parsed.ec != std::errc() || parsed.ptr != name.data() + name.size() || number > 65535) continue;
    const Properties* field = value.isDictionary() ? &value.dictionary() : nullptr;
    const Value* type = field != nullptr ? field->find("Type") : nullptr;
    const Value* count = field != nullptr ? field->find("Count") : nullptr;
    const Value* bytes = field != nullptr ? field->find("Value") : nullptr;
    if (type == nullptr || count == nullptr || bytes == nullptr || !type->isInteger() || !count->isInteger() ||
        !bytes->isText())
      throw CodecFailure("the kept TIFF tag " + name + " is malformed");
    const auto typeNumber = static_cast<std::uint16_t>(type->integer());
    if (!isKept(static_cast<std::uint16_t>(number)) || !isKeptType(typeNumber) || count->integer() < 0 ||
        static_cast<std::uint64_t>(count->integer()) * typeSize(typeNumber) != bytes->text().size())
      throw CodecFailure("the kept TIFF tag " + name + " is malformed");
    kept.push_back({static_cast<std::uint16_t>(number), typeNumber, static_cast<std::uint32_t>(count->integer()),
                    bytes->text()});
  }
  return kept;
}

std::optional<Bytes> withKeptTags(std::span<const std::uint8_t> file, const std::vector<KeptTag>& tags,
                                  std::size_t insertAt) {
  const TiffBytes tiff(file);
  const std::optional<std::vector<TiffBytes::Entry>> entries = tiff.firstEntries();
  const std::optional<std::uint32_t> directory = tiff.firstDirectory();
  if (!entries || !directory || insertAt > file.size()) return std::nullopt;
  const std::optional<std::uint32_t> next = tiff.read(*directory + 2 + std::size_t{12} * entries->size(), 4);
  if (!next) return std::nullopt;
  // What the directory lacks of the kept tags (the file's own entries win).
  std::vector<const KeptTag*> added;
  for (const KeptTag& tag : tags)
    if (std::none_of(entries->begin(), entries->end(), [&](const TiffBytes::Entry& e) { return e.tag == tag.tag; }))
      added.push_back(&tag);
  if (added.empty()) return Bytes(file.begin(), file.end());

  // The new directory and its values, inserted at `insertAt` (on a word boundary); what follows
  // moves down by the inserted length, and the places that point there with it.
  const std::size_t at = insertAt + (insertAt & 1);
  const std::size_t count = entries->size() + added.size();
  if (count > 65535) return std::nullopt;
  const std::size_t directorySize = 2 + 12 * count + 4;
  Bytes block(at - insertAt + directorySize, 0);
  const std::size_t base = at - insertAt;  // the directory's place in the block
  const auto put = [&](std::size_t offset, std::uint32_t value, std::size_t size) {
    TiffBytes::put(block, offset, value, size, tiff.littleEndian);
  };
  std::size_t shift = 0;  // known once the values are laid out
  struct Row {
    std::uint16_t tag;
    const TiffBytes::Entry* old;
    const KeptTag* kept;
  };
  std::vector<Row> rows;
  for (const TiffBytes::Entry& entry : *entries) rows.push_back({static_cast<std::uint16_t>(entry.tag), &entry, nullptr});
  for (const KeptTag* tag : added) rows.push_back({tag->tag, nullptr, tag});
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.tag < b.tag; });

  // Values of the added tags that do not fit an entry go after the directory.
  std::vector<std::size_t> valueAt(rows.size(), 0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].kept == nullptr || rows[i].kept->bytes.size() <= 4) continue;
    if (block.size() & 1) block.push_back(0);
    valueAt[i] = block.size();
    std::string value = rows[i].kept->bytes;
    if (!tiff.littleEndian) swapValues(value, rows[i].kept->type);
    block.insert(block.end(), value.begin(), value.end());
  }
  if (block.size() & 1) block.push_back(0);
  shift = block.size();
  if (file.size() + shift > UINT32_MAX) return std::nullopt;
  const auto moved = [&](std::uint32_t offset) {
    return static_cast<std::uint32_t>(offset >= insertAt ? offset + shift : offset);
  };

  put(base, static_cast<std::uint32_t>(count), 2);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::size_t entryAt = base + 2 + 12 * i;
    put(entryAt, rows[i].tag, 2);
    if (rows[i].old != nullptr) {
      const TiffBytes::Entry& old = *rows[i].old;
      put(entryAt + 2, old.type, 2);
      put(entryAt + 4, old.count, 4);
      const bool inlineValue = typeSize(old.type) * old.count <= 4;
      if (!inlineValue || (isPlace(old.tag, old.type) && old.count == 1)) {
        put(entryAt + 8, moved(old.value), 4);
      } else {
        std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(old.at + 8), 4, block.begin() + static_cast<std::ptrdiff_t>(entryAt + 8));
      }
      continue;
    }
    const KeptTag& kept = *rows[i].kept;
    put(entryAt + 2, kept.type, 2);
    put(entryAt + 4, kept.count, 4);
    if (kept.bytes.size() > 4) {
      put(entryAt + 8, static_cast<std::uint32_t>(insertAt + valueAt[i]), 4);
    } else {
      std::string value = kept.bytes;
      if (!tiff.littleEndian) swapValues(value, kept.type);
      std::copy(value.begin(), value.end(), block.begin() + static_cast<std::ptrdiff_t>(entryAt + 8));
    }
  }
  put(base + 2 + 12 * count, *next == 0 ? 0 : moved(*next), 4);

  Bytes out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(insertAt));
  out.insert(out.end(), block.begin(), block.end());
  out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(insertAt), file.end());
  TiffBytes::put(out, 4, static_cast<std::uint32_t>(at), 4, tiff.littleEndian);
  // Tables of strip or tile places that lie before the insertion keep pointing past it.
  for (const TiffBytes::Entry& entry : *entries) {
    if ((entry.tag != TIFFTAG_STRIPOFFSETS && entry.tag != TIFFTAG_TILEOFFSETS) || entry.type != TIFF_LONG ||
        entry.count < 2)
      continue;
    const std::size_t table = moved(entry.value);
    const TiffBytes written(out);
    for (std::uint32_t i = 0; i < entry.count; ++i) {
      const std::optional<std::uint32_t> place = written.read(table + std::size_t{4} * i, 4);
      if (!place) return std::nullopt;
      if (*place >= insertAt) TiffBytes::put(out, table + std::size_t{4} * i, static_cast<std::uint32_t>(*place + shift), 4, tiff.littleEndian);
    }
  }
  return out;
}

}  // namespace tavrin::imageio::detail::tiff
