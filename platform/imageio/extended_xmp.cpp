// Extended XMP in JPEG APP1 segments: "http://ns.adobe.com/xmp/extension/\0", the GUID, the
// full length and this part's offset (both 32-bit big-endian), then the part.
#include "platform/imageio/extended_xmp.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tavrin::imageio::detail::xmp {
namespace {

constexpr std::string_view signature{"http://ns.adobe.com/xmp/extension/\0", 35};
constexpr std::size_t headerSize = signature.size() + 32 + 4 + 4;
// The most a segment's payload holds (its length field counts itself).
constexpr std::size_t segmentPayload = 65533;
// An extension larger than this is not read.
constexpr std::size_t largest = 64u << 20;

void putBe32(Bytes& out, std::size_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

std::optional<ExtendedXmp> readExtended(std::span<const std::uint8_t> jpeg) {
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
  std::optional<ExtendedXmp> found;
  std::vector<bool> covered;
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const std::uint8_t marker = jpeg[at + 1];
    if (marker == 0xDA || marker == 0xD9) break;
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    const std::size_t length = be16(&jpeg[at + 2]);
    if (length < 2 || at + 2 + length > jpeg.size()) break;
    const std::uint8_t* payload = &jpeg[at + 4];
    const std::size_t size = length - 2;
    if (marker == 0xE1 && size > headerSize &&
        std::memcmp(payload, signature.data(), signature.size()) == 0) {
      const std::string guid(reinterpret_cast<const char*>(payload + signature.size()), 32);
      const std::size_t total = be32(payload + signature.size() + 32);
      const std::size_t offset = be32(payload + signature.size() + 36);
      const std::size_t part = size - headerSize;
      if (!found && total > 0 && total <= largest) {
        found = ExtendedXmp{guid, std::string(total, '\0')};
        covered.assign(total, false);
      }
      if (found && found->guid == guid && found->packet.size() == total && offset <= total &&
          part <= total - offset) {
        std::memcpy(found->packet.data() + offset, payload + headerSize, part);
        std::fill(covered.begin() + static_cast<std::ptrdiff_t>(offset),
                  covered.begin() + static_cast<std::ptrdiff_t>(offset + part), true);
      }
    }
    at += 2 + length;
  }
  if (!found || std::find(covered.begin(), covered.end(), false) != covered.end())
    return std::nullopt;
  return found;
}

Bytes segments(const ExtendedXmp& extension) {
  Bytes out;
  const std::size_t perSegment = segmentPayload - headerSize;
  for (std::size_t offset = 0; offset < extension.packet.size(); offset += perSegment) {
    const std::size_t part = std::min(perSegment, extension.packet.size() - offset);
    out.push_back(0xFF);
    out.push_back(0xE1);
    const std::size_t length = 2 + headerSize + part;
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
    out.insert(out.end(), signature.begin(), signature.end());
    out.insert(out.end(), extension.guid.begin(), extension.guid.end());
    putBe32(out, extension.packet.size());
    putBe32(out, offset);
    out.insert(out.end(), extension.packet.begin() + static_cast<std::ptrdiff_t>(offset),
               extension.packet.begin() + static_cast<std::ptrdiff_t>(offset + part));
  }
  return out;
}

std::string merged(const std::string& main, std::string_view extension) {
  const std::size_t first = extension.find("<rdf:Description");
  const std::size_t last = extension.rfind("</rdf:Description>");
  const std::size_t end = main.rfind("</rdf:RDF>");
  if (first == std::string_view::npos || last == std::string_view::npos || last < first ||
      end == std::string::npos)
    return main;
  std::string out = main;
  const std::string_view descriptions =
      extension.substr(first, last + std::strlen("</rdf:Description>") - first);
  out.insert(end, std::string(descriptions) + "\n");
  return out;
}

}  // namespace tavrin::imageio::detail::xmp
