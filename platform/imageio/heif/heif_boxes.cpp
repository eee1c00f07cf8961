// The boxes of a HEIF file that the HEIF codec reads itself (see heif_boxes.hpp).
#include "platform/imageio/heif/heif_boxes.hpp"

#include <algorithm>

#include "platform/imageio/codec.hpp"

namespace tavrin::imageio::detail::heif {
namespace {

// Big-endian fields read in order from a box body; a read past the end yields 0 and marks the
// reader failed, so that a caller checks once after a group of fields.
class FieldReader {
 public:
  // `at` lets a reader start past a full box's version and flags, as the constructor's iinf and
  // iloc reads do with 4.
  explicit FieldReader(std::span<const std::uint8_t> body, std::size_t at = 0)
      : body_(body), at_(at) {}
  // An unsigned field of `bytes` bytes (0, 1, 2, 4 or 8; 0 reads nothing).
  std::uint64_t read(std::size_t bytes) {
    // The `at_ > body_.size()` test comes first so that `body_.size() - at_` cannot wrap, and
    // widths above 8 would overflow the 64-bit value; moving `at_` to the end makes every later
    // read fail too.
    if (bytes > 8 || at_ > body_.size() || bytes > body_.size() - at_) {
      failed_ = true;
      at_ = body_.size();
      return 0;
    }
    std::uint64_t value = 0;
    // Big-endian: the bytes 0x01 0x02 read with `bytes` 2 give 0x0102, 258.
    for (std::size_t i = 0; i < bytes; ++i) value = (value << 8) | body_[at_ + i];
    at_ += bytes;
    return value;
  }
  // On failure the position stays where it was; the view returned on success points into the body,
  // so it lives only as long as the file's bytes.
  std::string_view fourCc() {
    if (at_ > body_.size() || body_.size() - at_ < 4) {
      failed_ = true;
      return {};
    }
    const std::string_view code(reinterpret_cast<const char*>(&body_[at_]), 4);
    at_ += 4;
    return code;
  }
  bool ok() const { return !failed_; }
  std::size_t at() const { return at_; }

 private:
  std::span<const std::uint8_t> body_;
  std::size_t at_;
  bool failed_ = false;
};

// A lasting empty vector, so that properties() can return a reference for an item with no
// associations.
const std::vector<Box> noProperties;

}  // namespace

std::vector<Box> boxesIn(std::span<const std::uint8_t> data) {
  std::vector<Box> boxes;
  std::size_t at = 0;
  // Each box starts with a 32-bit size and a four-character type; size 1 means a 64-bit size
  // follows, and size 0 means the box runs to the end of `data`.
  while (at + 8 <= data.size()) {
    std::uint64_t size = be32(&data[at]);
    std::size_t header = 8;
    if (size == 1 && at + 16 <= data.size()) {
      size = (std::uint64_t{be32(&data[at + 8])} << 32) | be32(&data[at + 12]);
      header = 16;
    } else if (size == 0) {
      size = data.size() - at;
    }
    // Written as `data.size() - at` so the test cannot overflow; a size of 1 without room for its
    // 64-bit form stays 1, below the header, and ends the scan here, dropping this box and all
    // after it.
    if (size < header || size > data.size() - at) break;
    boxes.push_back({std::string_view(reinterpret_cast<const char*>(&data[at + 4]), 4),
                     data.subspan(at + header, static_cast<std::size_t>(size) - header)});
    at += static_cast<std::size_t>(size);
  }
  return boxes;
}

// Parses every box of `data` on each call, so a duplicate type yields only the first.
std::span<const std::uint8_t> child(std::span<const std::uint8_t> data, std::string_view type) {
  for (const Box& box : boxesIn(data))
    if (box.type == type) return box.body;
  return {};
}

std::span<const std::uint8_t> metaBody(std::span<const std::uint8_t> file) {
  const auto meta = child(file, "meta");
  // The meta box is a full box: its first 4 bytes are version and flags.
  return meta.size() < 4 ? std::span<const std::uint8_t>{} : meta.subspan(4);
}

ItemPropertyBoxes itemPropertyBoxes(std::span<const std::uint8_t> file) {
  const auto iprp = child(metaBody(file), "iprp");
  // ipco keeps its boxes in order, so that association index n names ipco[n - 1]; every ipma box
  // is kept, not only the first.
  ItemPropertyBoxes boxes{boxesIn(child(iprp, "ipco")), {}};
  for (const Box& box : boxesIn(iprp))
    if (box.type == "ipma") boxes.ipma.push_back(box);
  return boxes;
}

// The top bit of each index is the essential flag, masked off: the byte 0x83 gives 3, the 16-bit
// 0x8005 gives 5. `a` must be below `count`, which associationsIn keeps inside the body.
std::size_t Associations::index(std::span<const std::uint8_t> body, std::size_t a) const {
  const std::uint8_t* at = &body[first + a * indexBytes];
  return indexBytes == 2 ? (be16(at) & 0x7FFF) : (at[0] & 0x7Fu);
}

std::vector<Associations> associationsIn(std::span<const std::uint8_t> body) {
  std::vector<Associations> entries;
  if (body.size() < 8) return entries;
  // Version 1 or higher carries 32-bit item IDs; bit 0 of the last flags byte makes indices 2
  // bytes. The entry count sits at bytes 4 to 7 and entries start at 8.
  const bool wideIds = body[0] >= 1;
  const std::size_t indexBytes = (body[3] & 1) != 0 ? 2 : 1;
  std::size_t at = 8;
  for (std::uint32_t entry = be32(&body[4]); entry > 0; --entry) {
    // An entry needs at least its item ID and its one-byte count; a truncated entry ends the list,
    // keeping those before it.
    if (at + (wideIds ? 5 : 3) > body.size()) break;
    const std::uint32_t item = wideIds ? be32(&body[at]) : be16(&body[at]);
    at += wideIds ? 4 : 2;
    const std::size_t count = body[at++];
    // Checked before the entry is kept, so that index() reads only inside the body.
    if (at + count * indexBytes > body.size()) break;
    entries.push_back({item, at, count, indexBytes});
    at += count * indexBytes;
  }
  return entries;
}

// Parses the file's properties again on every call; ItemTable does the same work once for all
// items.
std::vector<Box> itemProperties(std::span<const std::uint8_t> file, std::uint32_t item) {
  const ItemPropertyBoxes boxes = itemPropertyBoxes(file);
  std::vector<Box> found;
  for (const Box& ipma : boxes.ipma)
    for (const Associations& entry : associationsIn(ipma.body)) {
      if (entry.item != item) continue;
      for (std::size_t a = 0; a < entry.count; ++a) {
        const std::size_t index = entry.index(ipma.body, a);
        if (index >= 1 && index <= boxes.ipco.size()) found.push_back(boxes.ipco[index - 1]);
      }
    }
  return found;
}

ItemTable::ItemTable(std::span<const std::uint8_t> file) : file_(file) {
  const auto meta = metaBody(file);
  idat_ = child(meta, "idat");

  // Item types (iinf, whose entries of version 2 and 3 name one).
  const auto iinf = child(meta, "iinf");
  if (!iinf.empty()) {
    // Version 0 has a 16-bit entry count after version and flags, later versions a 32-bit one; the
    // count itself is not used, and `std::min` keeps a short box from being overrun.
    const std::size_t entries = iinf[0] == 0 ? 6 : 8;
    for (const Box& infe : boxesIn(iinf.subspan(std::min(entries, iinf.size())))) {
      // Only infe versions 2 and 3 name an item type: version 2 has a 16-bit item ID, version 3 a
      // 32-bit one.
      if (infe.type != "infe" || infe.body.empty() || infe.body[0] < 2) continue;
      FieldReader fields(infe.body, 4);
      const auto item = static_cast<std::uint32_t>(fields.read(infe.body[0] == 2 ? 2 : 4));
      fields.read(2);  // protection index
      const std::string_view type = fields.fourCc();
      // `emplace` keeps the first type of an item listed twice; the view points into the file's
      // bytes.
      if (fields.ok()) types_.emplace(item, type);
    }
  }

  const ItemPropertyBoxes boxes = itemPropertyBoxes(file);
  for (const Box& ipma : boxes.ipma)
    for (const Associations& entry : associationsIn(ipma.body)) {
      // Creates the item's entry even when none of its indices is valid, and appends when several
      // ipma entries name the same item.
      auto& found = properties_[entry.item];
      for (std::size_t a = 0; a < entry.count; ++a) {
        const std::size_t index = entry.index(ipma.body, a);
        if (index >= 1 && index <= boxes.ipco.size()) found.push_back(boxes.ipco[index - 1]);
      }
    }

  // Item locations (iloc): extents in the file or in idat.
  const auto iloc = child(meta, "iloc");
  // At least version, flags and the two bytes of field widths: offset and length widths in the
  // first, base offset and (from version 1) index widths in the second.
  if (iloc.size() >= 6) {
    const unsigned version = iloc[0];
    FieldReader fields(iloc, 4);
    const auto sizes = fields.read(1), moreSizes = fields.read(1);
    const std::size_t offsetBytes = sizes >> 4, lengthBytes = sizes & 15,
                      baseBytes = moreSizes >> 4;
    const std::size_t indexBytes = version >= 1 ? (moreSizes & 15) : 0;
    // The loop stops as soon as a read fails, so a huge item count over a short box ends quickly.
    for (auto items = fields.read(version < 2 ? 2 : 4); items > 0 && fields.ok(); --items) {
      const auto item = static_cast<std::uint32_t>(fields.read(version < 2 ? 2 : 4));
      // The construction method is the low 4 bits of a 16-bit field: 0 is a file offset, 1 is
      // idat.
      const auto method = version >= 1 ? fields.read(2) & 15 : 0;
      const auto dataReference = fields.read(2);
      const auto base = fields.read(baseBytes);
      Location location{method == 1, {}};
      // A width of 0 reads nothing and gives 0, so with no offset field every extent starts at the
      // base offset.
      for (auto extents = fields.read(2); extents > 0 && fields.ok(); --extents) {
        fields.read(indexBytes);
        const auto offset = fields.read(offsetBytes);
        const auto length = fields.read(lengthBytes);
        location.extents.push_back({base + offset, length});
      }
      // Only data in this file, at a file offset or in idat, is followed.
      if (fields.ok() && dataReference == 0 && method <= 1) locations_[item] = std::move(location);
    }
  }

  // Item references (iref): one box per reference type and referring item.
  const auto iref = child(meta, "iref");
  if (iref.size() >= 4) {
    // Version 0 uses 16-bit item IDs, later versions 32-bit; each child box holds the referring
    // item, a 16-bit count and the items it refers to.
    const std::size_t idBytes = iref[0] == 0 ? 2 : 4;
    for (const Box& box : boxesIn(iref.subspan(4))) {
      FieldReader fields(box.body);
      const auto from = static_cast<std::uint32_t>(fields.read(idBytes));
      for (auto count = fields.read(2); count > 0 && fields.ok(); --count) {
        const auto to = static_cast<std::uint32_t>(fields.read(idBytes));
        if (!fields.ok()) break;
        // Kept both ways so that lookups from either end need no scan; each list keeps the file's
        // order.
        referencesFrom_[from].push_back({box.type, to});
        referencesTo_[to].push_back({box.type, from});
      }
    }
  }
}

std::string_view ItemTable::type(std::uint32_t item) const {
  const auto found = types_.find(item);
  return found == types_.end() ? std::string_view{} : found->second;
}

const std::vector<Box>& ItemTable::properties(std::uint32_t item) const {
  const auto found = properties_.find(item);
  return found == properties_.end() ? noProperties : found->second;
}

std::span<const std::uint8_t> ItemTable::property(std::uint32_t item, std::string_view type) const {
  for (const Box& box : properties(item))
    if (box.type == type) return box.body;
  return {};
}

// Example: a 1000-byte file with extents {0, 600} and {100, 600} each lie inside it, but the total
// reaches 1200 and throws on the second extent.
std::uint64_t ItemTable::checkedSize(const Location& location) const {
  const std::uint64_t source = location.inIdat ? idat_.size() : file_.size();
  std::uint64_t total = 0;
  for (const Extent& extent : location.extents) {
    // A length of 0 runs to the end of the source.
    total += extent.length == 0 && extent.offset <= source ? source - extent.offset : extent.length;
    // Extents that overlap could make the data many times the file (libheif joins them).
    if (total > source) throw CodecFailure("the data of an item is larger than the file");
  }
  return total;
}

void ItemTable::checkDataSizes() const {
  // Only the throw matters; the sizes are discarded.
  for (const auto& [item, location] : locations_) (void)checkedSize(location);
}

// The size check comes first, so an overlarge total throws before anything is joined; an extent
// outside the source gives nothing instead.
std::optional<ItemData> ItemTable::data(std::uint32_t item) const {
  const auto found = locations_.find(item);
  if (found == locations_.end() || found->second.extents.empty()) return std::nullopt;
  (void)checkedSize(found->second);
  const std::span<const std::uint8_t> source = found->second.inIdat ? idat_ : file_;
  std::vector<std::span<const std::uint8_t>> pieces;
  for (const Extent& extent : found->second.extents) {
    // An offset equal to the source's size with length 0 gives an empty piece.
    if (extent.offset > source.size()) return std::nullopt;
    const std::uint64_t left = source.size() - extent.offset;
    const std::uint64_t length = extent.length == 0 ? left : extent.length;
    if (length > left) return std::nullopt;
    pieces.push_back(
        source.subspan(static_cast<std::size_t>(extent.offset), static_cast<std::size_t>(length)));
  }
  // One extent is a view into the file (or idat), valid only while those bytes live; several are
  // copied into a buffer the ItemData owns.
  if (pieces.size() == 1) return ItemData(pieces.front());
  std::vector<std::uint8_t> joined;
  for (const auto piece : pieces) joined.insert(joined.end(), piece.begin(), piece.end());
  return ItemData(std::move(joined));
}

namespace {

// Serves both reference maps, which share the same shape.
std::vector<std::uint32_t> itemsOf(const auto& references, std::uint32_t item,
                                   std::string_view type) {
  std::vector<std::uint32_t> items;
  const auto found = references.find(item);
  if (found == references.end()) return items;
  for (const auto& reference : found->second)
    if (reference.type == type) items.push_back(reference.item);
  return items;
}

}  // namespace

std::vector<std::uint32_t> ItemTable::referencedFrom(std::uint32_t from,
                                                     std::string_view type) const {
  return itemsOf(referencesFrom_, from, type);
}

std::vector<std::uint32_t> ItemTable::referringTo(std::uint32_t to, std::string_view type) const {
  return itemsOf(referencesTo_, to, type);
}

}  // namespace tavrin::imageio::detail::heif
