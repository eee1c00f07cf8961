// HEIF files written box by box for tests: the box helpers and a writer of files of several
// items with the properties, references and data the test gives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::testing::heif {

using Bytes = std::vector<std::uint8_t>;

inline void append(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = bytes; i-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
inline void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
inline void append(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

inline Bytes box(std::string_view type, const Bytes& body) {
  Bytes out;
  append(out, body.size() + 8, 4);
  append(out, type);
  append(out, body);
  return out;
}
// A box with version and flags 0.
inline Bytes fullBox(std::string_view type, const Bytes& body) {
  Bytes versioned(4, 0);
  append(versioned, body);
  return box(type, versioned);
}

// Property boxes.
inline Bytes ispeBox(std::uint32_t width, std::uint32_t height) {
  Bytes body;
  append(body, width, 4);
  append(body, height, 4);
  return fullBox("ispe", body);
}
// A rotation by `quarters` quarter turns anticlockwise.
inline Bytes irotBox(int quarters) { return box("irot", Bytes{static_cast<std::uint8_t>(quarters & 3)}); }
// A mirror about a vertical (axis 0: top and bottom swap) or horizontal axis.
inline Bytes imirBox(int axis) { return box("imir", Bytes{static_cast<std::uint8_t>(axis & 1)}); }
// A clean aperture of whole pixels, centred on the picture's centre moved by the offsets.
inline Bytes clapBox(std::uint32_t width, std::uint32_t height, std::int32_t offsetX, std::int32_t offsetY) {
  Bytes body;
  for (const std::int64_t value : {std::int64_t{width}, std::int64_t{height}, std::int64_t{offsetX}, std::int64_t{offsetY}}) {
    append(body, static_cast<std::uint32_t>(value), 4);
    append(body, 1, 4);
  }
  return box("clap", body);
}
inline Bytes auxcBox(std::string_view urn) {
  Bytes body;
  append(body, urn);
  body.push_back(0);
  return fullBox("auxC", body);
}
inline constexpr std::string_view alphaUrn = "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha";

struct Item {
  std::uint32_t id;
  std::string type;           // "hvc1", "av01", ...
  std::vector<Bytes> properties;  // whole boxes, associated in this order
  Bytes data;
};
struct Reference {
  std::string type;  // "auxl", "thmb", "dimg", ...
  std::uint32_t from;
  std::vector<std::uint32_t> to;
};

// A HEIF ("heic" or "avif" brand) of `items`, the first the primary, with `references`; every
// item's data in one mdat.
inline Bytes heifFile(std::string_view brand, const std::vector<Item>& items, const std::vector<Reference>& references) {
  Bytes ftyp;
  append(ftyp, brand);
  append(ftyp, 0, 4);
  append(ftyp, "mif1");
  append(ftyp, brand);
  Bytes hdlr(4, 0), pitm, iinf, ipco, ipma, iref;
  append(hdlr, "pict");
  append(hdlr, Bytes(13, 0));
  append(pitm, items.front().id, 2);
  append(iinf, items.size(), 2);
  std::size_t index = 0;
  append(ipma, items.size(), 4);
  for (const Item& item : items) {
    Bytes infe{2, 0, 0, 0};
    append(infe, item.id, 2);
    append(infe, 0, 2);
    append(infe, item.type);
    infe.push_back(0);  // no name
    append(iinf, box("infe", infe));
    append(ipma, item.id, 2);
    append(ipma, item.properties.size(), 1);
    for (const Bytes& property : item.properties) {
      append(ipco, property);
      // Codec configurations are essential.
      const bool essential = property.size() > 8 && (property[4] == 'h' || property[4] == 'a') && property[7] == 'C';
      append(ipma, (essential ? 0x80 : 0) | ++index, 1);
    }
  }
  for (const Reference& reference : references) {
    Bytes body;
    append(body, reference.from, 2);
    append(body, reference.to.size(), 2);
    for (std::uint32_t to : reference.to) append(body, to, 2);
    append(iref, box(reference.type, body));
  }
  const auto metaWith = [&](std::uint64_t dataOffset) {
    Bytes iloc{0x44, 0x00};
    append(iloc, items.size(), 2);
    for (const Item& item : items) {
      append(iloc, item.id, 2);
      append(iloc, 0, 2);  // data reference
      append(iloc, 1, 2);  // one extent
      append(iloc, dataOffset, 4);
      append(iloc, item.data.size(), 4);
      dataOffset += item.data.size();
    }
    Bytes body;
    append(body, fullBox("hdlr", hdlr));
    append(body, fullBox("pitm", pitm));
    append(body, fullBox("iinf", iinf));
    if (!iref.empty()) append(body, fullBox("iref", iref));
    Bytes iprp = box("ipco", ipco);
    append(iprp, fullBox("ipma", ipma));
    append(body, box("iprp", iprp));
    append(body, fullBox("iloc", iloc));
    return fullBox("meta", body);
  };
  Bytes file = box("ftyp", ftyp);
  Bytes mdat;
  for (const Item& item : items) append(mdat, item.data);
  const std::size_t dataOffset = file.size() + metaWith(0).size() + 8;
  append(file, metaWith(dataOffset));
  append(file, box("mdat", mdat));
  return file;
}

}  // namespace tavrin::testing::heif
