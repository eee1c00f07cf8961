// A walk over a TIFF's directories that reads only their entries, through the input's pread.
#include "platform/imageio/tiff_metadata_ranges.hpp"

#include <algorithm>
#include <array>

namespace tavrin::imageio::detail::metadata {
namespace {

// Entries with these tags point at further directories: the Exif, GPS and interoperability tags
// hold one offset each, while the sub-image tag can hold several.
constexpr std::uint16_t subIfdsTag = 330;
constexpr std::uint16_t exifIfdTag = 34665;
constexpr std::uint16_t gpsIfdTag = 34853;
constexpr std::uint16_t interoperabilityIfdTag = 40965;
// No file needs more directories or entries than these; a loop of offsets stops at them.
constexpr int mostDirectories = 64;
// A directory claiming more entries than this has only its first 4096 read.
constexpr std::uint32_t mostEntries = 4096;

// Gives 0 for unknown types, so such an entry's size is 0 and no out-of-line range is added for
// it.
std::size_t typeSize(std::uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;  // byte, ascii, sbyte, undefined
    case 3: case 8: return 2;                  // short, sshort
    case 4: case 9: case 11: case 13: return 4;  // long, slong, float, ifd
    case 5: case 10: case 12: return 8;        // rational, srational, double
    default: return 0;
  }
}

// directories_ counts every directory visited in the whole walk, so the cap of 64 bounds the total
// work and also ends offset loops.
class Walk {
 public:
  explicit Walk(const InputBytes& file) : file_(file) {}

  // An unreadable header or a byte-order mark other than II or MM gives no ranges; otherwise the
  // 8-byte header is always included.
  std::vector<InputBytes::Range> ranges() {
    std::array<std::uint8_t, 8> header{};
    if (file_.readAt(0, header.data(), header.size()) != header.size()) return {};
    if (header[0] == 'I' && header[1] == 'I') {
      little_ = true;
    } else if (!(header[0] == 'M' && header[1] == 'M')) {
      return {};
    }
    add(0, header.size());
    if (u16(header.data() + 2) != 42) return ranges_;  // BigTIFF: exiv2 reads none of it
    directory(u32(header.data() + 4));
    return ranges_;
  }

 private:
  std::uint32_t u16(const std::uint8_t* p) const { return little_ ? le16(p) : be16(p); }
  std::uint32_t u32(const std::uint8_t* p) const {
    return little_ ? le32(p) : be32(p);
  }

  // Clips ranges to the file's end: with a 100-byte file, add(90, 20) records {90, 10}, and an
  // offset of 100 or more adds nothing.
  void add(std::uint64_t offset, std::uint64_t size) {
    if (offset >= file_.size()) return;
    ranges_.push_back({offset, std::min(size, file_.size() - offset)});
  }

  // An offset below 8 would land in the header, so it is ignored.
  void directory(std::uint64_t offset) {
    if (offset < 8 || ++directories_ > mostDirectories) return;
    std::array<std::uint8_t, 2> count{};
    if (file_.readAt(offset, count.data(), count.size()) != count.size()) return;
    const std::uint32_t entries = std::min(u16(count.data()), mostEntries);
    // The entries plus the 4-byte next-directory offset: 3 entries read 40 bytes, and the range
    // covers 42.
    std::vector<std::uint8_t> table(std::size_t{entries} * 12 + 4);
    const std::size_t got = file_.readAt(offset + 2, table.data(), table.size());
    add(offset, 2 + got);
    // Only entries that were read whole are used, so a table cut short by the file's end still
    // yields its complete entries.
    for (std::uint32_t i = 0; i < entries && (i + 1) * 12 <= got; ++i) {
      const std::uint8_t* entry = table.data() + std::size_t{i} * 12;
      const std::uint16_t tag = static_cast<std::uint16_t>(u16(entry));
      const std::uint64_t size = typeSize(static_cast<std::uint16_t>(u16(entry + 2))) * std::uint64_t{u32(entry + 4)};
      const std::uint32_t value = u32(entry + 8);
      if (size > 4) add(value, size);
      if (tag == exifIfdTag || tag == gpsIfdTag || tag == interoperabilityIfdTag) {
        directory(value);
      } else if (tag == subIfdsTag) {
        // One sub-image offset sits in the entry's own value field; more sit in an out-of-line
        // array.
        subDirectories(size > 4 ? value : offset + 2 + std::uint64_t{i} * 12 + 8, u32(entry + 4));
      }
    }
  }

  void subDirectories(std::uint64_t at, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count && i < mostDirectories; ++i) {
      std::array<std::uint8_t, 4> offset{};
      // A short read stops the list.
      if (file_.readAt(at + std::uint64_t{i} * 4, offset.data(), offset.size()) != offset.size()) return;
      directory(u32(offset.data()));
    }
  }

  const InputBytes& file_;
  bool little_ = false;
  int directories_ = 0;
  std::vector<InputBytes::Range> ranges_;
};

}  // namespace

std::vector<InputBytes::Range> tiffMetadataRanges(const InputBytes& file) { return Walk(file).ranges(); }

}  // namespace tavrin::imageio::detail::metadata
