// Extended XMP in JPEG APP1 segments: "http://ns.adobe.com/xmp/extension/\0", the GUID, the
// full length and this part's offset (both 32-bit big-endian), then the part.
#include "platform/imageio/extended_xmp.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace tavrin::imageio::detail::xmp {
namespace {

// The signature includes its closing NUL, so it is 35 bytes long and a match also checks that the
// namespace text ends exactly there.
constexpr std::string_view signature{"http://ns.adobe.com/xmp/extension/\0", 35};
// Each extension segment has this fixed header: the 35-byte signature, 32 GUID characters, then
// the total length and the part's offset as 4 bytes each, 75 bytes in all.
constexpr std::size_t headerSize = signature.size() + 32 + 4 + 4;
// The most a segment's payload holds (its length field counts itself).
constexpr std::size_t segmentPayload = 65533;
// An extension larger than this is not read.
constexpr std::size_t largest = 64u << 20;

// Properties in these namespaces announce images appended to the file. withoutAppendedImages finds
// their prefixes through declaration instead of assuming them.
constexpr std::string_view gainMapNamespace = "http://ns.adobe.com/hdr-gain-map/1.0/";
constexpr std::string_view containerNamespace = "http://ns.google.com/photos/1.0/container/";

// These are the characters accepted inside an XML qualified name. They are used to find where a
// name begins or ends, so that a match inside a longer name can be rejected.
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
  // Only a double or a single quote opens a value, and the same character closes it, so 'a"b' ends
  // at the second single quote.
  if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) return std::string_view::npos;
  const std::size_t close = text.find(text[at], at + 1);
  return close == std::string_view::npos ? close : close + 1;
}

// The declaration of `uri` (xmlns:P="uri"): where it starts and its prefix P; nothing when the
// packet does not bind the namespace.
std::optional<std::pair<std::size_t, std::string>> declaration(std::string_view packet, std::string_view uri) {
  // Each occurrence of the URI is checked in turn, and one not directly preceded by a quote is
  // passed over.
  for (std::size_t at = packet.find(uri); at != std::string_view::npos; at = packet.find(uri, at + 1)) {
    if (at < 2 || (packet[at - 1] != '"' && packet[at - 1] != '\'')) continue;
    // This walks back over white space from the opening quote to where the '=' should be, so
    // xmlns:P = "uri" is recognised too.
    std::size_t equals = spaceBefore(packet, at - 1);
    if (equals == 0 || packet[equals - 1] != '=') continue;
    const std::size_t nameEnd = spaceBefore(packet, equals - 1);
    std::size_t nameStart = nameEnd;
    while (nameStart > 0 && isNameCharacter(packet[nameStart - 1])) --nameStart;
    const std::string_view name = packet.substr(nameStart, nameEnd - nameStart);
    // Only xmlns: with a non-empty prefix qualifies, and a default xmlns="uri" binding is passed
    // over. For example, xmlns:hdrgm="…" yields the position of the x in xmlns and the prefix
    // "hdrgm".
    if (name.starts_with("xmlns:") && name.size() > 6) return std::pair(nameStart, std::string(name.substr(6)));
  }
  return std::nullopt;
}

// Removes the properties `prefix`:`name` (every name when `name` is empty), as attributes and as
// elements, each with the white space before it.
void removeProperties(std::string& packet, const std::string& prefix, std::string_view name) {
  // With an empty name, qualified is "P:", so every name under the prefix matches.
  const std::string qualified = prefix + ":" + std::string(name);
  std::size_t at = 0;
  while ((at = packet.find(qualified, at)) != std::string::npos) {
    std::size_t nameEnd = at + qualified.size();
    while (nameEnd < packet.size() && isNameCharacter(packet[nameEnd])) ++nameEnd;
    const std::string element = packet.substr(at, nameEnd - at);
    // A match is skipped in three cases: the name after the colon is empty; a specific name is
    // wanted but the match runs on into a longer one (P:Directory against P:DirectoryX); or the
    // match is the tail of a longer prefix (xP:…).
    if (nameEnd == at + prefix.size() + 1 || (!name.empty() && nameEnd != at + qualified.size()) ||
        (at > 0 && isNameCharacter(packet[at - 1]))) {
      at = nameEnd;
      continue;
    }
    std::size_t end = std::string::npos;
    std::size_t start = at;
    // A match counts as an element only when '<' directly precedes the name.
    if (at > 0 && packet[at - 1] == '<') {
      // An element: empty (<P:N .../>) or up to its closing tag.
      start = at - 1;
      const std::size_t tagEnd = packet.find('>', nameEnd);
      // A '/' just before the tag's '>' marks an empty element, which ends at that '>'.
      if (tagEnd != std::string::npos && packet[tagEnd - 1] == '/') {
        end = tagEnd + 1;
      } else if (tagEnd != std::string::npos) {
        // The first closing tag with the same name after the opening tag ends the removal, and
        // everything in between is removed with it.
        const std::size_t close = packet.find("</" + element, tagEnd);
        const std::size_t closeEnd = close == std::string::npos ? close : packet.find('>', close);
        if (closeEnd != std::string::npos) end = closeEnd + 1;
      }
    } else if (at > 0 && isSpace(packet[at - 1])) {
      // An attribute: P:N="value".
      std::size_t equals = nameEnd;
      while (equals < packet.size() && isSpace(packet[equals])) ++equals;
      // An attribute needs white space before its name and an '=' after it. The end then lies past
      // the value's closing quote.
      if (equals < packet.size() && packet[equals] == '=') end = endOfQuoted(packet, equals + 1);
    }
    // A match recognised as neither a whole element nor an attribute is left in place, and the
    // search resumes after its name.
    if (end == std::string::npos) {
      at = nameEnd;
      continue;
    }
    // The leading white space is removed as well. The search restarts at start because the
    // following text has shifted left onto it.
    start = spaceBefore(packet, start);
    packet.erase(start, end - start);
    at = start;
  }
}

// The MD5 digest of `data` (RFC 1321) in upper-case hexadecimal, as extended XMP names its GUID.
std::string md5Hex(std::string_view data) {
  // These two tables give each of the 64 steps its additive constant and its rotation amount.
  static constexpr std::uint32_t k[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
      0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
      0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
      0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
      0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
      0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
      0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
  static constexpr int r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  // Padding adds a 0x80 byte, then zeros up to 56 mod 64, then the bit length as 8 bytes with the
  // low byte first, so only whole 64-byte blocks remain. For example, 3 bytes of data pad to 56
  // bytes, and the length makes one block of 64.
  std::string message(data);
  const std::uint64_t bits = std::uint64_t{data.size()} * 8;
  message += '\x80';
  while (message.size() % 64 != 56) message += '\0';
  for (int i = 0; i < 8; ++i) message += static_cast<char>(bits >> (8 * i));
  std::uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  for (std::size_t block = 0; block < message.size(); block += 64) {
    std::uint32_t w[16];
    // Each block is read as sixteen 32-bit words.
    for (int i = 0; i < 16; ++i)
      w[i] = le32(reinterpret_cast<const std::uint8_t*>(message.data() + block + std::size_t(i) * 4));
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
      std::uint32_t f = 0;
      int g = 0;
      // The 64 steps form four rounds of 16. Each round has its own mixing function and its own
      // order g in which it takes the words.
      if (i < 16) {
        f = (b & c) | (~b & d), g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c), g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d, g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d), g = (7 * i) % 16;
      }
      const std::uint32_t rotated = a + f + k[i] + w[g];
      a = d, d = c, c = b;
      // This rotates left by r[i]. The shifts used are 4 to 23, so neither shift is by 32.
      b += (rotated << r[i]) | (rotated >> (32 - r[i]));
    }
    // The result of each block is added into the running state.
    h[0] += a, h[1] += b, h[2] += c, h[3] += d;
  }
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string hex;
  // Each word gives its bytes low byte first, at two upper-case digits per byte, making 32
  // characters in all.
  for (std::uint32_t word : h)
    for (int i = 0; i < 4; ++i) {
      const auto byte = static_cast<std::uint8_t>(word >> (8 * i));
      hex += digits[byte >> 4];
      hex += digits[byte & 0x0F];
    }
  return hex;
}

// The most a JPEG's main XMP segment holds after its namespace signature.
constexpr std::size_t mainPacketLimit = 65502;

// Only the low 32 bits are written, most significant byte first, as the length and offset fields
// are laid out.
void putBe32(Bytes& out, std::size_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

std::optional<ExtendedXmp> readExtended(std::span<const std::uint8_t> jpeg) {
  // Only data that starts with the start-of-image marker is considered.
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
  std::optional<ExtendedXmp> found;
  std::vector<bool> covered;
  std::size_t at = 2;
  // The walk covers the marker segments before the image data and stops at start-of-scan or
  // end-of-image.
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const std::uint8_t marker = jpeg[at + 1];
    if (marker == 0xDA || marker == 0xD9) break;
    // A repeated 0xFF is fill, so the walk advances one byte.
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    // These markers carry no length field.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    const std::size_t length = be16(&jpeg[at + 2]);
    // A length below 2, or one running past the data, ends the walk. The parts gathered so far are
    // still judged below.
    if (length < 2 || at + 2 + length > jpeg.size()) break;
    const std::uint8_t* payload = &jpeg[at + 4];
    const std::size_t size = length - 2;
    if (marker == 0xE1 && size > headerSize &&
        std::memcmp(payload, signature.data(), signature.size()) == 0) {
      const std::string guid(reinterpret_cast<const char*>(payload + signature.size()), 32);
      const std::size_t total = be32(payload + signature.size() + 32);
      const std::size_t offset = be32(payload + signature.size() + 36);
      const std::size_t part = size - headerSize;
      // The first segment with a total from 1 byte up to 64 MiB fixes the GUID and the size.
      // Segments with another GUID or a different total are then ignored.
      if (!found && total > 0 && total <= largest) {
        found = ExtendedXmp{guid, std::string(total, '\0')};
        covered.assign(total, false);
      }
      // Parts are placed by their offset, so the order of segments does not matter and overlapping
      // parts overwrite each other. Writing the bound as total minus offset keeps the check from
      // overflowing.
      if (found && found->guid == guid && found->packet.size() == total && offset <= total &&
          part <= total - offset) {
        std::memcpy(found->packet.data() + offset, payload + headerSize, part);
        std::fill(covered.begin() + static_cast<std::ptrdiff_t>(offset),
                  covered.begin() + static_cast<std::ptrdiff_t>(offset + part), true);
      }
    }
    at += 2 + length;
  }
  // covered has one flag per byte, and any byte still uncovered means the result is nothing.
  if (!found || std::find(covered.begin(), covered.end(), false) != covered.end())
    return std::nullopt;
  return found;
}

Bytes segments(const ExtendedXmp& extension) {
  Bytes out;
  // Each segment carries up to 65533 − 75 = 65458 bytes of the packet. For example, a 100000-byte
  // packet gives two parts: 65458 bytes at offset 0 and 34542 bytes at offset 65458. An empty
  // packet gives no segments.
  const std::size_t perSegment = segmentPayload - headerSize;
  for (std::size_t offset = 0; offset < extension.packet.size(); offset += perSegment) {
    const std::size_t part = std::min(perSegment, extension.packet.size() - offset);
    out.push_back(0xFF);
    out.push_back(0xE1);
    // The length counts its own 2 bytes plus the header and the part, at most 65535, so it fits in
    // the 16-bit field.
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
  // Everything from the start of the first description to the end of the last one is copied, along
  // with whatever lies between them.
  const std::size_t first = extension.find("<rdf:Description");
  const std::size_t last = extension.rfind("</rdf:Description>");
  const std::size_t end = main.rfind("</rdf:RDF>");
  if (first == std::string_view::npos || last == std::string_view::npos || last < first ||
      end == std::string::npos)
    return main;
  std::string out = main;
  const std::string_view descriptions =
      extension.substr(first, last + std::strlen("</rdf:Description>") - first);
  // The descriptions go just before the last </rdf:RDF> of the main packet, so they join its RDF.
  out.insert(end, std::string(descriptions) + "\n");
  return out;
}

std::string withoutAppendedImages(std::string packet) {
  if (const auto gainMap = declaration(packet, gainMapNamespace)) {
    // Every property under the gain-map prefix is removed first. The declaration is then looked up
    // again, because the removal shifted the text, and is erased with its leading white space.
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

std::optional<SplitXmp> splitForJpeg(std::string_view packet) {
  // A packet of up to 65502 bytes fits the main segment and is not split.
  if (packet.size() <= mainPacketLimit) return std::nullopt;
  // The extension is the packet's x:xmpmeta without the packet wrapper around it.
  const std::size_t start = packet.find("<x:xmpmeta");
  const std::size_t close = packet.rfind("</x:xmpmeta>");
  if (start == std::string_view::npos || close == std::string_view::npos || close < start) return std::nullopt;
  ExtendedXmp extension{"", std::string(packet.substr(start, close + std::strlen("</x:xmpmeta>") - start))};
  // The GUID is the digest of exactly the bytes of the extension that segments will write.
  extension.guid = md5Hex(extension.packet);
  // The main packet holds only xmpNote:HasExtendedXMP with the GUID, which keeps it far below the
  // main segment's limit.
  std::string main =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" xmpNote:HasExtendedXMP=\"" +
      extension.guid + "\"/></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
  return SplitXmp{std::move(main), std::move(extension)};
}

}  // namespace tavrin::imageio::detail::xmp
