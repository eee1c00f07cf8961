// Bayer DNGs written byte by byte, for tests and benchmarks: 16-bit samples (14 bits used) in an
// RGGB pattern, in one strip or in tiles, with the directory after the image data, so that in a
// file of more than 64 KiB it lies past the first 64 KiB as many cameras' do. The image data may
// be left out of the file while the directory still points at it, as a damaged file does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrin::testing {

struct DngLayout {
  std::uint32_t width = 64;
  std::uint32_t height = 48;
  std::uint32_t tileSize = 0;  // 0: one strip; else square tiles of this many pixels
  bool dataMissing = false;    // the directory points at image data the file does not hold
};

inline std::vector<std::uint8_t> makeBayerDng(const DngLayout& layout) {
  std::vector<std::uint8_t> file = {'I', 'I', 42, 0, 0, 0, 0, 0};
  const auto put16 = [&](std::uint32_t v) {
    file.push_back(static_cast<std::uint8_t>(v));
    file.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  const auto put32 = [&](std::uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  const auto set32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };

  // The image data: whole tiles (padded past the image's edge) or one strip of rows.
  const std::uint32_t tile = layout.tileSize;
  const std::uint32_t across = tile == 0 ? 1 : (layout.width + tile - 1) / tile;
  const std::uint32_t down = tile == 0 ? 1 : (layout.height + tile - 1) / tile;
  const std::uint32_t pieceWidth = tile == 0 ? layout.width : tile;
  const std::uint32_t pieceHeight = tile == 0 ? layout.height : tile;
  const std::uint32_t pieceBytes = pieceWidth * pieceHeight * 2;
  std::vector<std::uint32_t> offsets, counts;
  const std::uint32_t dataStart = static_cast<std::uint32_t>(file.size());
  for (std::uint32_t ty = 0; ty < down; ++ty) {
    for (std::uint32_t tx = 0; tx < across; ++tx) {
      offsets.push_back(dataStart + static_cast<std::uint32_t>(offsets.size()) * pieceBytes);
      counts.push_back(pieceBytes);
      if (layout.dataMissing) continue;
      for (std::uint32_t y = 0; y < pieceHeight; ++y) {
        for (std::uint32_t x = 0; x < pieceWidth; ++x) {
          const std::uint32_t gx = tx * pieceWidth + x, gy = ty * pieceHeight + y;
          // Smooth ramps per colour site, bright enough to tell from black.
          const std::uint32_t site = (gy & 1) * 2 + (gx & 1);
          put16((1000 + (gx * 7 + gy * 5) % 9000 + site * 1500) & 0x3FFF);
        }
      }
    }
  }

  // Arrays that do not fit an entry go after the directory; their places are filled in last.
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::vector<std::uint8_t> value;  // little-endian bytes
  };
  const auto longs = [](const std::vector<std::uint32_t>& values) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t v : values)
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return bytes;
  };
  const auto shorts = [](const std::vector<std::uint32_t>& values) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t v : values) bytes.insert(bytes.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
    return bytes;
  };
  const auto ascii = [](const std::string& text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
  };
  const auto rationals = [&](const std::vector<std::int32_t>& values) {
    std::vector<std::uint32_t> parts;
    for (std::int32_t v : values) parts.insert(parts.end(), {static_cast<std::uint32_t>(v), 10000u});
    return longs(parts);
  };
  const auto count32 = [](const std::vector<std::uint32_t>& v) { return static_cast<std::uint32_t>(v.size()); };
  std::vector<Entry> entries = {
      {254, 4, 1, longs({0})},
      {256, 4, 1, longs({layout.width})},
      {257, 4, 1, longs({layout.height})},
      {258, 3, 1, shorts({16})},
      {259, 3, 1, shorts({1})},
      {262, 3, 1, shorts({32803})},
      {271, 2, 7, ascii("Tavrin")},
      {272, 2, 5, ascii("Test")},
  };
  if (tile == 0) {
    entries.push_back({273, 4, count32(offsets), longs(offsets)});
    entries.push_back({277, 3, 1, shorts({1})});
    entries.push_back({278, 4, 1, longs({layout.height})});
    entries.push_back({279, 4, count32(counts), longs(counts)});
    entries.push_back({284, 3, 1, shorts({1})});
  } else {
    entries.push_back({277, 3, 1, shorts({1})});
    entries.push_back({284, 3, 1, shorts({1})});
    entries.push_back({322, 4, 1, longs({tile})});
    entries.push_back({323, 4, 1, longs({tile})});
    entries.push_back({324, 4, count32(offsets), longs(offsets)});
    entries.push_back({325, 4, count32(counts), longs(counts)});
  }
  entries.push_back({33421, 3, 2, shorts({2, 2})});
  entries.push_back({33422, 1, 4, {0, 1, 1, 2}});
  entries.push_back({50706, 1, 4, {1, 4, 0, 0}});
  entries.push_back({50708, 2, 12, ascii("Tavrin Test")});
  entries.push_back({50717, 4, 1, longs({16383})});
  // An sRGB-like camera: XYZ (D65) to camera RGB.
  entries.push_back({50721, 10, 9, rationals({32406, -15372, -4986, -9689, 18758, 415, 557, -2040, 10570})});
  entries.push_back({50728, 5, 3, longs({1, 1, 1, 1, 1, 1})});
  entries.push_back({50778, 3, 1, shorts({21})});

  const std::uint32_t directory = static_cast<std::uint32_t>(file.size());
  set32(4, directory);
  put16(static_cast<std::uint32_t>(entries.size()));
  std::vector<std::pair<std::size_t, const Entry*>> outside;
  for (const Entry& entry : entries) {
    put16(entry.tag);
    put16(entry.type);
    put32(entry.count);
    if (entry.value.size() <= 4) {
      std::vector<std::uint8_t> inline4 = entry.value;
      inline4.resize(4, 0);
      file.insert(file.end(), inline4.begin(), inline4.end());
    } else {
      outside.emplace_back(file.size(), &entry);
      put32(0);
    }
  }
  put32(0);  // no next directory
  for (const auto& [at, entry] : outside) {
    set32(at, static_cast<std::uint32_t>(file.size()));
    file.insert(file.end(), entry->value.begin(), entry->value.end());
    if (file.size() % 2 != 0) file.push_back(0);
  }
  return file;
}

}  // namespace tavrin::testing
