// PNG text chunks: walked over the file's bytes, compressed ones inflated with a bound.
#include "platform/imageio/png/png_text.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/imageio/codec.hpp"
#include "platform/imageio/metadata.hpp"

namespace tavrin::imageio::detail::png {
namespace {

// No text chunk inflates past this, and all of a file's together neither.
constexpr std::size_t inflateBound = metadataBound;

// The zlib stream inflated, or nothing when it is damaged or would pass `limit` (then `over` is
// set).
std::optional<std::string> inflated(std::span<const std::uint8_t> compressed, std::size_t limit, bool& over) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  std::string out;
  std::array<char, 16384> buffer;
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
    stream.avail_out = static_cast<uInt>(buffer.size());
    status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = buffer.size() - stream.avail_out;
    if (out.size() + produced > limit) {
      status = Z_MEM_ERROR;
      over = true;
    }
    else
      out.append(buffer.data(), produced);
    if (status == Z_OK && produced == 0 && stream.avail_in == 0)
      status = Z_DATA_ERROR;  // cut short
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

std::string latin1ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The text in Latin-1 when every character has a Latin-1 form, else nothing.
std::optional<std::string> utf8ToLatin1(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size()) {
      out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// One text chunk's data: "keyword\0text" (tEXt), "keyword\0method compressed" (zTXt), or
// "keyword\0flag method language\0translated\0text" (iTXt).
std::optional<TextChunk> parseChunk(std::string_view type, std::span<const std::uint8_t> data,
                                    std::size_t& budget, bool& over) {
  const auto zero = std::find(data.begin(), data.end(), std::uint8_t{0});
  if (zero == data.end() || zero == data.begin() || zero - data.begin() > 79) return std::nullopt;
  TextChunk chunk{std::string(data.begin(), zero), {}};
  std::span<const std::uint8_t> rest =
      data.subspan(static_cast<std::size_t>(zero - data.begin()) + 1);
  const auto take = [&](std::span<const std::uint8_t> bytes, bool compressed, bool latin1) -> bool {
    std::string text;
    if (compressed) {
      auto plain = inflated(bytes, budget, over);
      if (!plain) return false;
      text = std::move(*plain);
    } else {
      text.assign(bytes.begin(), bytes.end());
    }
    budget -= std::min(budget, text.size());
    chunk.text = latin1 ? latin1ToUtf8(text) : std::move(text);
    return true;
  };
  if (type == "tEXt") return take(rest, false, true) ? std::optional(chunk) : std::nullopt;
  if (type == "zTXt") {
    if (rest.empty() || rest[0] != 0) return std::nullopt;
    return take(rest.subspan(1), true, true) ? std::optional(chunk) : std::nullopt;
  }
  // iTXt: compression flag and method, then language and translated keyword, each ended by a zero.
  if (rest.size() < 2) return std::nullopt;
  const bool compressed = rest[0] != 0;
  rest = rest.subspan(2);
  for (int field = 0; field < 2; ++field) {
    const auto end = std::find(rest.begin(), rest.end(), std::uint8_t{0});
    if (end == rest.end()) return std::nullopt;
    rest = rest.subspan(static_cast<std::size_t>(end - rest.begin()) + 1);
  }
  return take(rest, compressed, false) ? std::optional(chunk) : std::nullopt;
}

// The bytes of a "Raw profile type ..." text: "\n<name>\n<length>\n" and the bytes in hex, in
// lines. Stops at the stated length; nothing when there is no hex at all.
std::vector<std::uint8_t> rawProfileBytes(std::string_view text) {
  std::size_t at = 0;
  for (int line = 0; line < 2; ++line) {  // the name, then the length
    while (at < text.size() && text[at] == '\n') ++at;
    at = text.find('\n', at);
    if (at == std::string_view::npos) return {};
  }
  std::size_t length = 0;
  {
    std::size_t digits = text.rfind('\n', at - 1);
    digits = digits == std::string_view::npos ? 0 : digits + 1;
    for (std::size_t i = digits; i < at; ++i)
      if (text[i] >= '0' && text[i] <= '9')
        length = std::min<std::size_t>(length * 10 + (text[i] - '0'), inflateBound);
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(std::min(length, text.size() / 2));
  int high = -1;
  for (std::size_t i = at; i < text.size() && bytes.size() < length; ++i) {
    const char c = text[i];
    int nibble = -1;
    if (c >= '0' && c <= '9')
      nibble = c - '0';
    else if (c >= 'a' && c <= 'f')
      nibble = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      nibble = c - 'A' + 10;
    if (nibble < 0) continue;
    if (high < 0) {
      high = nibble;
    } else {
      bytes.push_back(static_cast<std::uint8_t>((high << 4) | nibble));
      high = -1;
    }
  }
  return bytes;
}

// Keywords whose chunks describe the file's pixels or hold what is read as Exif, IPTC or XMP.
constexpr std::string_view rawProfilePrefix = "Raw profile type ";
constexpr std::string_view xmpKeyword = "XML:com.adobe.xmp";

// {PNG} entries that are not text chunks: they describe the old pixels or file.
constexpr std::string_view structuralEntries[] = {
    "InterlaceType",      "Gamma",     "sRGBIntent", "Chromaticities", "DelayTime",
    "UnclampedDelayTime", "LoopCount", "FrameInfo"};

// Where an uncompressed iTXt's text starts in the chunk's data (after the keyword, the compression
// flag and method, the language and the translated keyword), or nothing when it is compressed or
// damaged.
std::optional<std::size_t> uncompressedItxtText(std::span<const std::uint8_t> data) {
  const auto zeroFrom = [&](std::size_t from) -> std::optional<std::size_t> {
    if (from >= data.size()) return std::nullopt;
    const auto zero = std::find(data.begin() + static_cast<std::ptrdiff_t>(from), data.end(), std::uint8_t{0});
    if (zero == data.end()) return std::nullopt;
    return static_cast<std::size_t>(zero - data.begin());
  };
  const auto keywordEnd = zeroFrom(0);
  if (!keywordEnd || *keywordEnd + 2 >= data.size() || data[*keywordEnd + 1] != 0) return std::nullopt;
  const auto languageEnd = zeroFrom(*keywordEnd + 3);
  if (!languageEnd) return std::nullopt;
  const auto translatedEnd = zeroFrom(*languageEnd + 1);
  if (!translatedEnd) return std::nullopt;
  return *translatedEnd + 1;
}

}  // namespace

std::vector<TextChunk> readTextChunks(std::span<const std::uint8_t> file, bool* tooLarge) {
  std::vector<TextChunk> chunks;
  std::size_t budget = inflateBound;
  bool over = false;
  std::size_t at = 8;
  while (at + 12 <= file.size()) {
    const std::size_t length = be32(&file[at]);
    if (length > file.size() - at - 12) break;
    const std::string_view type(reinterpret_cast<const char*>(&file[at + 4]), 4);
    if (type == "IEND") break;
    if (type == "tEXt" || type == "zTXt" || type == "iTXt") {
      if (auto chunk = parseChunk(type, file.subspan(at + 8, length), budget, over))
        chunks.push_back(std::move(*chunk));
    }
    at += 12 + length;
  }
  if (tooLarge != nullptr) *tooLarge = over;
  return chunks;
}

void readText(std::span<const std::uint8_t> file, Properties& into) {
  Properties png;
  if (const Properties* existing = into.dictionary(keys::pngDictionary)) png = *existing;
  bool tooLarge = false;
  std::vector<TextChunk> chunks = readTextChunks(file, &tooLarge);
  // Text that inflates past the bound is not read; how far it went is the size reported.
  if (tooLarge) metadata::markTooLarge(inflateBound + 1, into);
  for (TextChunk& chunk : chunks) {
    if (chunk.keyword.starts_with(rawProfilePrefix)) {
      const std::string_view profile =
          std::string_view(chunk.keyword).substr(rawProfilePrefix.size());
      const std::vector<std::uint8_t> bytes = rawProfileBytes(chunk.text);
      if ((profile == "exif" || profile == "APP1") && !into.contains(keys::tiffDictionary) &&
          !into.contains(keys::exifDictionary) && !into.contains(keys::gpsDictionary)) {
        metadata::readExif(bytes, into);
      } else if ((profile == "iptc" || profile == "8bim") && !into.contains(keys::iptcDictionary)) {
        metadata::readIptc(bytes, into);
      } else if (profile == "xmp" && !into.contains(keys::xmp)) {
        metadata::readXmp(std::string(bytes.begin(), bytes.end()), into);
      }
      continue;
    }
    if (chunk.keyword == xmpKeyword) {
      if (!into.contains(keys::xmp)) metadata::readXmp(std::move(chunk.text), into);
      continue;
    }
    std::string key = chunk.keyword;
    std::erase(key, ' ');
    if (std::find(std::begin(structuralEntries), std::end(structuralEntries), key) !=
        std::end(structuralEntries))
      continue;
    // A keyword that repeats keeps its first text.
    if (!png.contains(key)) png.set(std::move(key), std::move(chunk.text));
  }
  if (!png.empty()) into.set(std::string(keys::pngDictionary), std::move(png));
}

std::vector<TextChunk> textChunksToWrite(const Properties& properties) {
  std::vector<TextChunk> chunks;
  const Properties* png = properties.dictionary(keys::pngDictionary);
  if (png == nullptr) return chunks;
  for (const auto& [key, value] : *png) {
    if (!value.isText() || std::find(std::begin(structuralEntries), std::end(structuralEntries),
                                     key) != std::end(structuralEntries))
      continue;
    const std::optional<std::string> keyword =
        utf8ToLatin1(key == "CreationTime" ? "Creation Time" : key);
    // 1 to 79 printable Latin-1 characters, no leading or trailing space.
    if (!keyword || keyword->empty() || keyword->size() > 79 || keyword->front() == ' ' ||
        keyword->back() == ' ' || std::any_of(keyword->begin(), keyword->end(), [](char c) {
          const auto u = static_cast<unsigned char>(c);
          return u < 32 || (u > 126 && u < 161);
        }))
      throw CodecFailure("the PNG text keyword \"" + key + "\" cannot be stored");
    std::optional<std::string> latin1 = utf8ToLatin1(value.text());
    if (latin1 && latin1->find('\0') == std::string::npos) {
      chunks.push_back({*keyword, std::move(*latin1), false});
    } else {
      chunks.push_back({*keyword, value.text(), true});
    }
  }
  return chunks;
}

std::vector<std::uint8_t> withLargeTextCompressed(std::span<const std::uint8_t> png) {
  std::vector<std::uint8_t> out(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(8, png.size())));
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    const std::size_t length = be32(&png[at]);
    if (length > png.size() - at - 12) break;
    const std::span<const std::uint8_t> chunk = png.subspan(at, 12 + length);
    at += 12 + length;
    const std::span<const std::uint8_t> data = chunk.subspan(8, length);
    const bool latin1 = std::equal(chunk.begin() + 4, chunk.begin() + 8, "tEXt");
    const bool international = std::equal(chunk.begin() + 4, chunk.begin() + 8, "iTXt");
    std::optional<std::size_t> textStart;
    if (latin1) {
      const auto zero = std::find(data.begin(), data.end(), std::uint8_t{0});
      if (zero != data.end()) textStart = static_cast<std::size_t>(zero - data.begin()) + 1;
    } else if (international) {
      textStart = uncompressedItxtText(data);
    }
    const bool xmp = international && std::string_view(reinterpret_cast<const char*>(data.data()),
                                                        std::min<std::size_t>(data.size(), 18)) ==
                                           std::string_view("XML:com.adobe.xmp\0", 18);
    if (!textStart || data.size() - *textStart < (xmp ? compressedXmpFrom : compressedTextFrom)) {
      out.insert(out.end(), chunk.begin(), chunk.end());
      continue;
    }
    const std::span<const std::uint8_t> text = data.subspan(*textStart);
    uLongf deflatedSize = compressBound(static_cast<uLong>(text.size()));
    std::vector<std::uint8_t> deflated(deflatedSize);
    if (compress2(deflated.data(), &deflatedSize, text.data(), static_cast<uLong>(text.size()), 6) != Z_OK)
      throw CodecFailure("the PNG text could not be compressed");
    deflated.resize(deflatedSize);
    // The type and the fields before the text: a tEXt becomes a zTXt with the method after its
    // keyword, an iTXt has its compression flag set (the method is deflate, 0, in both).
    std::vector<std::uint8_t> body(chunk.begin() + 4, chunk.begin() + 8 + static_cast<std::ptrdiff_t>(*textStart));
    if (latin1) {
      std::copy_n("zTXt", 4, body.begin());
      body.push_back(0);
    } else {
      std::find(body.begin() + 4, body.end(), std::uint8_t{0})[1] = 1;
    }
    body.insert(body.end(), deflated.begin(), deflated.end());
    const std::size_t dataLength = body.size() - 4;
    std::uint8_t lengthBytes[4];
    putBE32(lengthBytes, static_cast<std::uint32_t>(dataLength));
    std::uint8_t crcBytes[4];
    putBE32(crcBytes, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
    out.insert(out.end(), lengthBytes, lengthBytes + 4);
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), crcBytes, crcBytes + 4);
  }
  out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(std::min(at, png.size())), png.end());
  return out;
}

}  // namespace tavrin::imageio::detail::png
