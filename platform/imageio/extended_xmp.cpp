// Extended XMP in JPEG APP1 segments: "http://ns.adobe.com/xmp/extension/\0", the GUID, the
// full length and this part's offset (both 32-bit big-endian), then the part.
#include "platform/imageio/extended_xmp.hpp"

#include <algorithm>
#include <cctype>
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

constexpr std::string_view gainMapNamespace = "http://ns.adobe.com/hdr-gain-map/1.0/";
constexpr std::string_view containerNamespace = "http://ns.google.com/photos/1.0/container/";

bool isNameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.' || c == ':';
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the white space before `at` starts.
std::size_t spaceBefore(std::string_view text, std::size_t at) {
  while (at > 0 && isSpace(text[at - 1])) --at;
  return at;
}

// The end of the attribute value (a quoted text) that starts at or after `at`, past the closing
// quote; npos when there is none.
std::size_t endOfQuoted(std::string_view text, std::size_t at) {
  while (at < text.size() && isSpace(text[at])) ++at;
  if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) return std::string_view::npos;
  const std::size_t close = text.find(text[at], at + 1);
  return close == std::string_view::npos ? close : close + 1;
}

// The declaration of `uri` (xmlns:P="uri"): where it starts and its prefix P; nothing when the
// packet does not bind the namespace.
std::optional<std::pair<std::size_t, std::string>> declaration(std::string_view packet, std::string_view uri) {
  for (std::size_t at = packet.find(uri); at != std::string_view::npos; at = packet.find(uri, at + 1)) {
    if (at < 2 || (packet[at - 1] != '"' && packet[at - 1] != '\'')) continue;
    std::size_t equals = spaceBefore(packet, at - 1);
    if (equals == 0 || packet[equals - 1] != '=') continue;
    const std::size_t nameEnd = spaceBefore(packet, equals - 1);
    std::size_t nameStart = nameEnd;
    while (nameStart > 0 && isNameCharacter(packet[nameStart - 1])) --nameStart;
    const std::string_view name = packet.substr(nameStart, nameEnd - nameStart);
    if (name.starts_with("xmlns:") && name.size() > 6) return std::pair(nameStart, std::string(name.substr(6)));
  }
  return std::nullopt;
}

// Removes the properties `prefix`:`name` (every name when `name` is empty), as attributes and as
// elements, each with the white space before it.
void removeProperties(std::string& packet, const std::string& prefix, std::string_view name) {
  const std::string qualified = prefix + ":" + std::string(name);
  std::size_t at = 0;
  while ((at = packet.find(qualified, at)) != std::string::npos) {
    std::size_t nameEnd = at + qualified.size();
    while (nameEnd < packet.size() && isNameCharacter(packet[nameEnd])) ++nameEnd;
    const std::string element = packet.substr(at, nameEnd - at);
    if (nameEnd == at + prefix.size() + 1 || (!name.empty() && nameEnd != at + qualified.size()) ||
        (at > 0 && isNameCharacter(packet[at - 1]))) {
      at = nameEnd;
      continue;
    }
    std::size_t end = std::string::npos;
    std::size_t start = at;
    if (at > 0 && packet[at - 1] == '<') {
      // An element: empty (<P:N .../>) or up to its closing tag.
      start = at - 1;
      const std::size_t tagEnd = packet.find('>', nameEnd);
      if (tagEnd != std::string::npos && packet[tagEnd - 1] == '/') {
        end = tagEnd + 1;
      } else if (tagEnd != std::string::npos) {
        const std::size_t close = packet.find("</" + element, tagEnd);
        const std::size_t closeEnd = close == std::string::npos ? close : packet.find('>', close);
        if (closeEnd != std::string::npos) end = closeEnd + 1;
      }
    } else if (at > 0 && isSpace(packet[at - 1])) {
      // An attribute: P:N="value".
      std::size_t equals = nameEnd;
      while (equals < packet.size() && isSpace(packet[equals])) ++equals;
      if (equals < packet.size() && packet[equals] == '=') end = endOfQuoted(packet, equals + 1);
    }
    if (end == std::string::npos) {
      at = nameEnd;
      continue;
    }
    start = spaceBefore(packet, start);
    packet.erase(start, end - start);
    at = start;
  }
}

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

std::string withoutAppendedImages(std::string packet) {
  if (const auto gainMap = declaration(packet, gainMapNamespace)) {
    removeProperties(packet, gainMap->second, "");
    if (const auto declared = declaration(packet, gainMapNamespace)) {
      const std::size_t start = spaceBefore(packet, declared->first);
      const std::size_t end = endOfQuoted(packet, packet.find('=', declared->first) + 1);
      if (end != std::string::npos) packet.erase(start, end - start);
    }
  }
  if (const auto container = declaration(packet, containerNamespace))
    removeProperties(packet, container->second, "Directory");
  return packet;
}

}  // namespace tavrin::imageio::detail::xmp
