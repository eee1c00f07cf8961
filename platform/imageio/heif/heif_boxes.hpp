// The boxes of a HEIF file that the HEIF codec reads itself, beside libheif: the box structure,
// the item properties and their associations, and a table of the items (type, properties, data
// and references) read once. Every read is bounds-checked; what is malformed is left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavrin::imageio::detail::heif {

struct Box {
  std::string_view type;
  std::span<const std::uint8_t> body;
};

// The boxes directly inside `data`, stopping at the first malformed one.
std::vector<Box> boxesIn(std::span<const std::uint8_t> data);
// The body of the first box of `type` directly inside `data` (empty when there is none).
std::span<const std::uint8_t> child(std::span<const std::uint8_t> data, std::string_view type);
// The body of the file's meta box after its version and flags (empty when there is none).
std::span<const std::uint8_t> metaBody(std::span<const std::uint8_t> file);

// The item property boxes of a file (meta/iprp/ipco) and their associations (ipma).
struct ItemPropertyBoxes {
  std::vector<Box> ipco;
  std::vector<Box> ipma;
};
ItemPropertyBoxes itemPropertyBoxes(std::span<const std::uint8_t> file);

// One item's associations in an ipma box: `count` property indices of `indexBytes` each, from
// byte `first` of the box's body.
struct Associations {
  std::uint32_t item;
  std::size_t first, count, indexBytes;
  // The 1-based ipco index of association `a` (0: none).
  std::size_t index(std::span<const std::uint8_t> body, std::size_t a) const;
};

// The entries of an ipma box, as far as they lie inside it.
std::vector<Associations> associationsIn(std::span<const std::uint8_t> body);

// The item properties associated with `item`, in association order.
std::vector<Box> itemProperties(std::span<const std::uint8_t> file, std::uint32_t item);

// An item's data: its extents, joined when there are several.
class ItemData {
 public:
  explicit ItemData(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  explicit ItemData(std::vector<std::uint8_t> joined)
      : joined_(std::move(joined)), bytes_(joined_) {}
  // Moving keeps the joined bytes where they are, so the view stays valid.
  ItemData(ItemData&&) noexcept = default;
  ItemData(const ItemData&) = delete;
  ItemData& operator=(const ItemData&) = delete;
  ItemData& operator=(ItemData&&) = delete;
  std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> joined_;
  std::span<const std::uint8_t> bytes_;
};

// The items of a file (meta/iinf, iprp, iloc, iref), read once so that a file of many items
// (a grid of tiles) is looked up in constant time per item.
class ItemTable {
 public:
  explicit ItemTable(std::span<const std::uint8_t> file);

  // The item's four-character type ("hvc1", "grid", ...); empty when the item is not listed.
  std::string_view type(std::uint32_t item) const;
  // The item's properties in association order.
  const std::vector<Box>& properties(std::uint32_t item) const;
  // The first property of `type` associated with the item (empty when there is none).
  std::span<const std::uint8_t> property(std::uint32_t item, std::string_view type) const;
  // The item's data; nothing when it has no location this reader follows (a file offset or the
  // meta box's idat) or its extents lie outside the file. Throws CodecFailure when the extents
  // add up to more than the file (or idat) holds, as only overlapping ones can.
  std::optional<ItemData> data(std::uint32_t item) const;
  // Throws CodecFailure when any item's extents add up to more than the file (or idat) holds:
  // libheif reads metadata items whole when it opens a file.
  void checkDataSizes() const;
  // The items `from` refers to by references of `type`, in order.
  std::vector<std::uint32_t> referencedFrom(std::uint32_t from, std::string_view type) const;
  // The items that refer to `to` by references of `type`.
  std::vector<std::uint32_t> referringTo(std::uint32_t to, std::string_view type) const;

 private:
  struct Extent {
    std::uint64_t offset, length;
  };
  struct Location {
    bool inIdat = false;
    std::vector<Extent> extents;
  };
  // A reference of `type` to or from `item`.
  struct Reference {
    std::string_view type;
    std::uint32_t item;
  };

  // The sum of the location's extent lengths, after checking it against its source.
  std::uint64_t checkedSize(const Location& location) const;

  std::span<const std::uint8_t> file_;
  std::span<const std::uint8_t> idat_;
  std::unordered_map<std::uint32_t, std::string_view> types_;
  std::unordered_map<std::uint32_t, std::vector<Box>> properties_;
  std::unordered_map<std::uint32_t, Location> locations_;
  std::unordered_map<std::uint32_t, std::vector<Reference>> referencesFrom_, referencesTo_;
};

}  // namespace tavrin::imageio::detail::heif
