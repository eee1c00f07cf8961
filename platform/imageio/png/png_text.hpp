// Private to the PNG codec: the text chunks of a PNG (tEXt, zTXt, iTXt), read here rather than by
// libpng so that a compressed chunk is inflated once and never past a bound, and written back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/imageio/properties.hpp"

namespace tavrin::imageio::detail::png {

struct TextChunk {
  std::string keyword;  // Latin-1, 1 to 79 bytes
  std::string text;  // read: UTF-8 (tEXt and zTXt Latin-1 turned into UTF-8); to write: as stored
  bool international = false;  // to write: UTF-8 in iTXt, else Latin-1 in tEXt
};

// Text of this many bytes or more is written compressed: a large text, XMP above all, would
// otherwise grow the file by its whole size.
constexpr std::size_t compressedTextFrom = 1024;
// An XMP packet stays plain below this size, as readers that scan a file for its packet expect;
// only a packet too large to carry plainly is compressed.
constexpr std::size_t compressedXmpFrom = 64 * 1024;

// The text chunks of a whole PNG file, in file order. A chunk that is damaged is left out; one
// that would inflate past metadataBound (all of them together neither) is left out and sets
// `tooLarge`.
std::vector<TextChunk> readTextChunks(std::span<const std::uint8_t> file, bool* tooLarge = nullptr);

// Adds what the text chunks hold to the properties: Exif, IPTC and XMP stored as hex "Raw profile
// type ..." chunks and the XMP chunk ("XML:com.adobe.xmp") where the file had none elsewhere,
// and every other chunk under {PNG} (Title, Author, Description, Comment, Copyright,
// CreationTime, Software, ...: keywords without their spaces).
void readText(std::span<const std::uint8_t> file, Properties& into);

// The text entries of a {PNG} dictionary (every text value but the structural ones) as chunks to
// write, keywords with their spaces back ("CreationTime" becomes "Creation Time") and in Latin-1,
// texts in Latin-1 where they have that form. Throws CodecFailure for a keyword PNG cannot hold.
std::vector<TextChunk> textChunksToWrite(const Properties& properties);

// The chunks of a PNG file or head (signature first) with every tEXt and uncompressed iTXt whose
// text has compressedTextFrom bytes or more (an XMP packet compressedXmpFrom) rewritten
// compressed (as zTXt, or iTXt with its compression flag); every other chunk as it was.
std::vector<std::uint8_t> withLargeTextCompressed(std::span<const std::uint8_t> png);

}  // namespace tavrin::imageio::detail::png
