// The picture sizes a HEIF image item makes its decoder allocate (see heif_picture_sizes.hpp).
#include "platform/imageio/heif/heif_picture_sizes.hpp"

#include <string>
#include <unordered_set>
#include <vector>

#include "platform/imageio/codec.hpp"
#include "platform/imageio/heif/heif_boxes.hpp"
#include "platform/imageio/image_source.hpp"

namespace tavrin::imageio::detail::heif {
namespace {

// Bits read most significant first; a read past the end yields 0 and marks the reader failed.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // Up to 32 bits as an unsigned number.
  std::uint64_t bits(unsigned count) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < count; ++i) {
      if (position_ >= bytes_.size() * 8) {
        failed_ = true;
        return 0;
      }
      value = (value << 1) | ((bytes_[position_ / 8] >> (7 - position_ % 8)) & 1u);
      ++position_;
    }
    return value;
  }
  void skip(std::size_t count) {
    if (count > bytes_.size() * 8 - position_) {
      failed_ = true;
      position_ = bytes_.size() * 8;
      return;
    }
    position_ += count;
  }
  // The number of zero bits before the next one bit, which is read too.
  unsigned leadingZeros() {
    unsigned zeros = 0;
    while (!failed_ && bits(1) == 0) ++zeros;
    return zeros;
  }
  // An HEVC Exp-Golomb number, ue(v); more than 31 leading zeros is malformed.
  std::uint64_t expGolomb() {
    const unsigned zeros = leadingZeros();
    if (zeros > 31) failed_ = true;
    if (failed_) return 0;
    return ((std::uint64_t{1} << zeros) - 1) + bits(zeros);
  }
  // An AV1 uvlc(), skipped: the same code, where 32 or more leading zeros carry no value bits.
  void skipUvlc() {
    const unsigned zeros = leadingZeros();
    if (zeros < 32) skip(zeros);
  }
  bool ok() const { return !failed_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
  bool failed_ = false;
};

constexpr unsigned hevcSpsType = 33;
constexpr unsigned av1SequenceHeaderType = 1;
// The largest coding block of HEVC and AV1: a coded picture covers its size rounded up to it.
constexpr std::uint64_t largestBlock = 64;

// The spatial extent (ispe) of an item.
std::optional<PictureSize> spatialExtent(const ItemTable& items, std::uint32_t item) {
  const auto ispe = items.property(item, "ispe");
  if (ispe.size() < 12) return std::nullopt;
  return PictureSize{be32(&ispe[4]), be32(&ispe[8])};
}

std::string describe(const PictureSize& size) {
  return std::to_string(size.width) + " × " + std::to_string(size.height);
}

// Refuses a picture of `size` for an item of `extent` (either way round: some writers store the
// displayed size of a turned image) with `rounding` allowed on each side, or beyond the limit.
void checkSize(const PictureSize& size, const std::optional<PictureSize>& extent,
               std::uint64_t rounding, std::size_t bytesPerPixel) {
  if (size.width == 0 || size.height == 0) return;  // the decoder refuses it
  if (extent) {
    const auto roundUp = [&](std::uint64_t length) {
      return (length + rounding - 1) / rounding * rounding;
    };
    const auto within = [&](std::uint64_t width, std::uint64_t height) {
      return size.width <= roundUp(width) && size.height <= roundUp(height);
    };
    if (!within(extent->width, extent->height) && !within(extent->height, extent->width))
      throw CodecFailure("the image decodes to " + describe(size) +
                         " pixels where its header says " + describe(*extent));
  }
  // Both sides are below 2³², so the product cannot overflow.
  if (size.width * size.height > decodeLimit() / bytesPerPixel)
    throw CodecFailure("the image decodes to " + describe(size) +
                       " pixels, more than the decoding limit");
}

// The sizes of the SPS NAL units in `nals`, each after a big-endian length of `lengthBytes`.
void sizesInNalUnits(std::span<const std::uint8_t> nals, std::size_t lengthBytes,
                     std::vector<PictureSize>& sizes) {
  std::size_t at = 0;
  while (lengthBytes > 0 && nals.size() - at > lengthBytes) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < lengthBytes; ++i) length = (length << 8) | nals[at + i];
    at += lengthBytes;
    const std::size_t available = std::min(length, nals.size() - at);
    if (const auto size = hevcPictureSize(nals.subspan(at, available))) sizes.push_back(*size);
    at += available;
  }
}

// The sizes of the sequence headers among the OBUs of `obus`.
void sizesInObus(std::span<const std::uint8_t> obus, std::vector<PictureSize>& sizes) {
  std::size_t at = 0;
  while (at < obus.size()) {
    const std::uint8_t header = obus[at];
    const unsigned type = (header >> 3) & 15;
    at += (header & 4) != 0 ? 2 : 1;  // the extension byte
    if (at > obus.size()) return;
    std::size_t length = obus.size() - at;
    if ((header & 2) != 0) {
      // leb128, at most 8 bytes.
      std::uint64_t value = 0;
      int shift = 0;
      bool more = true;
      while (more && shift < 56 && at < obus.size()) {
        value |= std::uint64_t{obus[at] & 0x7Fu} << shift;
        more = (obus[at++] & 0x80) != 0;
        shift += 7;
      }
      if (more) return;
      length = static_cast<std::size_t>(std::min<std::uint64_t>(value, obus.size() - at));
    }
    if (type == av1SequenceHeaderType)
      if (const auto size = av1MaximumFrameSize(obus.subspan(at, length))) sizes.push_back(*size);
    at += length;
  }
}

// Every picture size the coded item `item` gives its decoder: its configuration's parameter sets
// and any in its data, which the decoder reads after them.
std::vector<PictureSize> codedSizes(const ItemTable& items, std::uint32_t item,
                                    std::string_view type) {
  std::vector<PictureSize> sizes;
  const std::optional<ItemData> data = items.data(item);
  if (type == "hvc1") {
    const auto hvcC = items.property(item, "hvcC");
    std::size_t lengthBytes = 4;
    if (hvcC.size() >= 23) {
      lengthBytes = (hvcC[21] & 3u) + 1;
      std::size_t at = 23;
      for (unsigned arrays = hvcC[22]; arrays > 0 && at + 3 <= hvcC.size(); --arrays) {
        std::size_t count = be16(&hvcC[at + 1]);
        at += 3;
        for (; count > 0 && at + 2 <= hvcC.size(); --count) {
          const std::size_t length = std::min<std::size_t>(be16(&hvcC[at]), hvcC.size() - at - 2);
          if (const auto size = hevcPictureSize(hvcC.subspan(at + 2, length)))
            sizes.push_back(*size);
          at += 2 + length;
        }
      }
    }
    // The HEVC decoder under libheif reads 4-byte lengths whatever hvcC declares: the data is
    // read both ways, so that no parameter set hides behind the other way's boundaries.
    if (data) sizesInNalUnits(data->bytes(), 4, sizes);
    if (data && lengthBytes != 4) sizesInNalUnits(data->bytes(), lengthBytes, sizes);
  } else if (type == "av01") {
    const auto av1C = items.property(item, "av1C");
    if (av1C.size() > 4) sizesInObus(av1C.subspan(4), sizes);
    if (data) sizesInObus(data->bytes(), sizes);
  }
  return sizes;
}

// The canvas of a grid or overlay item: its output size, in 16- or 32-bit fields after
// `fieldsBefore` bytes.
std::optional<PictureSize> canvasSize(const ItemTable& items, std::uint32_t item,
                                      std::size_t fieldsBefore) {
  const std::optional<ItemData> data = items.data(item);
  if (!data) return std::nullopt;
  const auto bytes = data->bytes();
  if (bytes.size() < 2) return std::nullopt;
  const bool wide = (bytes[1] & 1) != 0;
  const std::size_t field = wide ? 4 : 2;
  if (bytes.size() < fieldsBefore + 2 * field) return std::nullopt;
  const auto read = [&](std::size_t at) -> std::uint64_t {
    return wide ? be32(&bytes[at]) : be16(&bytes[at]);
  };
  return PictureSize{read(fieldsBefore), read(fieldsBefore + field)};
}

void checkItem(const ItemTable& items, std::uint32_t item, std::size_t bytesPerPixel) {
  const std::string_view type = items.type(item);
  const auto extent = spatialExtent(items, item);
  if (type == "hvc1" || type == "av01") {
    for (const PictureSize& size : codedSizes(items, item, type))
      checkSize(size, extent, largestBlock, bytesPerPixel);
  } else if (type == "grid" || type == "iovl") {
    // grid: version, flags, rows, columns; iovl: version, flags, four 16-bit fill values.
    if (const auto canvas = canvasSize(items, item, type == "grid" ? 4 : 10))
      checkSize(*canvas, extent, 1, bytesPerPixel);
  }
}

}  // namespace

std::optional<PictureSize> hevcPictureSize(std::span<const std::uint8_t> nal) {
  if (nal.size() < 3 || ((nal[0] >> 1) & 0x3Fu) != hevcSpsType) return std::nullopt;
  // The payload without emulation prevention bytes (0 0 3), as far as the size can lie.
  std::vector<std::uint8_t> payload;
  unsigned zeros = 0;
  for (std::size_t i = 2; i < nal.size() && payload.size() < 256; ++i) {
    if (zeros >= 2 && nal[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = nal[i] == 0 ? zeros + 1 : 0;
    payload.push_back(nal[i]);
  }
  BitReader bits(payload);
  bits.skip(4);  // sps_video_parameter_set_id
  const auto subLayers = static_cast<unsigned>(bits.bits(3));
  bits.skip(1);   // sps_temporal_id_nesting_flag
  bits.skip(96);  // the general profile, tier and level
  bool profilePresent[8] = {}, levelPresent[8] = {};
  for (unsigned i = 0; i < subLayers; ++i) {
    profilePresent[i] = bits.bits(1) != 0;
    levelPresent[i] = bits.bits(1) != 0;
  }
  if (subLayers > 0) bits.skip(2 * (8 - subLayers));
  for (unsigned i = 0; i < subLayers; ++i) {
    if (profilePresent[i]) bits.skip(88);
    if (levelPresent[i]) bits.skip(8);
  }
  bits.expGolomb();                         // sps_seq_parameter_set_id
  if (bits.expGolomb() == 3) bits.skip(1);  // chroma_format_idc, separate_colour_plane_flag
  const std::uint64_t width = bits.expGolomb();
  const std::uint64_t height = bits.expGolomb();
  if (!bits.ok()) return std::nullopt;
  return PictureSize{width, height};
}

std::optional<PictureSize> av1MaximumFrameSize(std::span<const std::uint8_t> payload) {
  BitReader bits(payload);
  bits.skip(4);  // seq_profile, still_picture
  if (bits.bits(1) != 0) {
    bits.skip(5);  // reduced_still_picture_header: seq_level_idx only
  } else {
    bool decoderModel = false;
    std::size_t bufferDelayBits = 0;
    if (bits.bits(1) != 0) {                   // timing_info_present_flag
      bits.skip(64);                           // num_units_in_display_tick, time_scale
      if (bits.bits(1) != 0) bits.skipUvlc();  // equal_picture_interval
      decoderModel = bits.bits(1) != 0;
      if (decoderModel) {
        bufferDelayBits = bits.bits(5) + 1;
        bits.skip(32 + 5 + 5);
      }
    }
    const bool displayDelay = bits.bits(1) != 0;
    for (auto points = bits.bits(5) + 1; points > 0 && bits.ok(); --points) {
      bits.skip(12);                       // operating_point_idc
      if (bits.bits(5) > 7) bits.skip(1);  // seq_level_idx, seq_tier
      if (decoderModel && bits.bits(1) != 0) bits.skip(2 * bufferDelayBits + 1);
      if (displayDelay && bits.bits(1) != 0) bits.skip(4);
    }
  }
  const auto widthBits = static_cast<unsigned>(bits.bits(4)) + 1;
  const auto heightBits = static_cast<unsigned>(bits.bits(4)) + 1;
  const std::uint64_t width = bits.bits(widthBits) + 1;
  const std::uint64_t height = bits.bits(heightBits) + 1;
  if (!bits.ok()) return std::nullopt;
  return PictureSize{width, height};
}

void checkPictureSizes(std::span<const std::uint8_t> file, std::uint32_t item,
                       std::size_t bytesPerPixel) {
  const ItemTable items(file);
  // The item, its alpha plane (an auxiliary image referring to it), and what each derives from.
  std::vector<std::uint32_t> pending = items.referringTo(item, "auxl");
  pending.push_back(item);
  std::unordered_set<std::uint32_t> seen;
  while (!pending.empty()) {
    const std::uint32_t next = pending.back();
    pending.pop_back();
    if (!seen.insert(next).second) continue;
    checkItem(items, next, bytesPerPixel);
    for (std::uint32_t source : items.referencedFrom(next, "dimg")) pending.push_back(source);
  }
}

}  // namespace tavrin::imageio::detail::heif
