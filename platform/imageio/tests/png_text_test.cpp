// PNG text chunks as properties: the text of tEXt, zTXt and iTXt, Exif and IPTC in hex "Raw
// profile type" chunks, damaged and oversized compressed chunks left out, and text written back.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "platform/imageio/image_destination.hpp"
#include "platform/imageio/image_source.hpp"
#include "platform/imageio/tests/test_images.hpp"

namespace tavrin::imageio {
namespace {

// An 8 × 6, 8-bit sRGB gradient encoded as PNG with no properties; each test adds its chunks to
// this base.
Bytes plainPng() {
  return encodeImage(
      testing::gradientImage(8, 6, 8, graphics::ColorSpace::named(graphics::names::sRGB)),
      "public.png", {});
}

std::string deflated(const std::string& text) {
  // compressBound gives the largest output zlib can make for this input, so the buffer is always
  // big enough; compress then writes the real length back into `size`.
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
           static_cast<uLong>(text.size()));
  // The result is a full zlib stream, header and checksum included, which is the form zTXt and
  // compressed iTXt chunks carry.
  out.resize(size);
  return out;
}

// The PNG with a chunk of `type` and `data` put before its IEND.
Bytes withChunk(Bytes png, const char* type, const std::string& data) {
  // The length field is the data size as four big-endian bytes, most significant first; 13 bytes
  // of data give 00 00 00 0D.
  Bytes chunk;
  for (int shift = 24; shift >= 0; shift -= 8)
    chunk.push_back(static_cast<std::uint8_t>(data.size() >> shift));
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  // The CRC covers the type and the data but not the length, so the first four bytes are skipped;
  // a seed of 0 is zlib's starting value.
  const uLong crc = crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
  for (int shift = 24; shift >= 0; shift -= 8)
    chunk.push_back(static_cast<std::uint8_t>(crc >> shift));
  // The last 12 bytes of the PNG are the empty IEND chunk (length, type, CRC), so inserting at
  // end() - 12 puts the new chunk just before it; successive calls keep the chunks in the order
  // they were added.
  png.insert(png.end() - 12, chunk.begin(), chunk.end());
  return png;
}

Properties propertiesOf(const Bytes& png) {
  // The name "text.png" is only a label; the type still comes from the bytes.
  return ImageSource(std::make_shared<const Bytes>(png), "text.png").properties(0);
}

// A minimal big-endian Exif block: IFD0 with Make "Acme" and Artist "Zoë".
std::string exifHex() {
  // The value offsets count from the start of the TIFF header: 8 header bytes + 2 for the count +
  // 2 × 12 for the entries + 4 for the next-directory offset = 38, and 38 + 5 = 43. The whole TIFF
  // part is 48 bytes.
  const std::string tiff =
      std::string("MM\0\x2a\0\0\0\x08", 8) + std::string("\0\x02", 2) +
      std::string("\x01\x0f\0\x02\0\0\0\x05\0\0\0\x26", 12) +  // Make, 5 bytes at 38
      std::string("\x01\x3b\0\x02\0\0\0\x05\0\0\0\x2b", 12) +  // Artist, 5 bytes at 43
      std::string("\0\0\0\0", 4) + std::string("Acme\0", 5) + std::string("Zo\xc3\xab\0", 5);
  // With the six-byte prefix the block is 54 bytes, and that count is what the hex text declares.
  const std::string block = std::string("Exif\0\0", 6) + tiff;
  static const char digits[] = "0123456789abcdef";
  // The raw-profile layout is a newline, the profile name, a padded decimal byte count, and then
  // the bytes as lowercase hex.
  std::string hex = "\nexif\n    " + std::to_string(block.size()) + "\n";
  for (std::size_t i = 0; i < block.size(); ++i) {
    hex += digits[static_cast<unsigned char>(block[i]) >> 4];
    hex += digits[static_cast<unsigned char>(block[i]) & 15];
    // A line break follows every 36 bytes (72 hex digits); for 54 bytes, one break falls after
    // byte 35 and the last 18 bytes sit on the final line.
    if (i % 36 == 35) hex += '\n';
  }
  return hex + "\n";
}

TEST(PngText, EveryTextChunkKindIsReadAndRawProfilesBecomeMetadata) {
  Bytes png = plainPng();
  png = withChunk(png, "tEXt", std::string("Title\0Harbour", 13));
  // Length 13 is 6 keyword bytes + NUL + 6 text bytes; the single byte 0xFC must come back as the
  // two-byte UTF-8 form checked further down.
  png = withChunk(png, "tEXt", std::string("Author\0J\xfcrgen", 13));  // Latin-1
  // zTXt layout is keyword, NUL, compression method 0, then the deflated text.
  png = withChunk(png, "zTXt", std::string("Description\0\0", 13) + deflated("fog over the pier"));
  // iTXt layout is keyword, NUL, compression flag 0, method 0, language "de", NUL, an empty
  // translated keyword, NUL, then UTF-8 text: 14 + 2 + 3 + 1 = 20 header bytes.
  png = withChunk(png, "iTXt", std::string("Creation Time\0\0\0de\0\0", 20) + "2024-05-01");
  // Here the compression flag is 1, so the text after the empty language and translated keyword is
  // deflated.
  png = withChunk(png, "iTXt",
                  std::string("Comment\0\x01\0\0\0", 12) + deflated("K\xc3\xb6ln \xe2\x9c\x93"));
  // The keyword must not appear among the text entries, but the Exif it carries must reach the
  // TIFF dictionary.
  png = withChunk(png, "zTXt", std::string("Raw profile type exif\0\0", 23) + deflated(exifHex()));
  const Properties properties = propertiesOf(png);
  const Properties* text = properties.dictionary(keys::pngDictionary);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->find("Title")->text(), "Harbour");
  EXPECT_EQ(text->find("Author")->text(), "J\xc3\xbcrgen");
  EXPECT_EQ(text->find("Description")->text(), "fog over the pier");
  // The keyword "Creation Time" is expected back without its space, just as the raw profile's key
  // is checked below without spaces.
  EXPECT_EQ(text->find("CreationTime")->text(), "2024-05-01");
  EXPECT_EQ(text->find("Comment")->text(), "K\xc3\xb6ln \xe2\x9c\x93");
  EXPECT_FALSE(text->contains("Rawprofiletypeexif"));
  ASSERT_NE(properties.dictionary(keys::tiffDictionary), nullptr);
  EXPECT_EQ(properties.dictionary(keys::tiffDictionary)->find("Make")->text(), "Acme");

  // Written back: every text, Latin-1 or not, reads the same.
  Properties out;
  // The PNG dictionary is written back exactly as it was read, over the image decoded from the
  // same file.
  out.set(std::string(keys::pngDictionary), *text);
  const Properties again = propertiesOf(encodeImage(
      ImageSource(std::make_shared<const Bytes>(png), "t.png").createImage(0), "public.png", out));
  // Whole values are compared, not only their text.
  for (const char* key : {"Title", "Author", "Description", "CreationTime", "Comment"})
    EXPECT_EQ(*again.dictionary(keys::pngDictionary)->find(key), *text->find(key)) << key;
}

TEST(PngText, DamagedAndOversizedCompressedTextIsLeftOut) {
  // A run of one repeated byte compresses to very little, yet inflating it goes one byte past
  // metadataBound.
  const std::string bomb = deflated(std::string(metadataBound + 1, 'a'));  // inflates past the bound
  std::string cut = deflated(std::string(5000, 'b'));
  // Halving the compressed stream ends it early, so inflating fails partway through.
  cut.resize(cut.size() / 2);
  Bytes png = plainPng();
  png = withChunk(png, "zTXt", std::string("Bomb\0\0", 6) + bomb);
  // 3 keyword bytes + NUL + flag 1 + method 0 + two empty NUL-ended fields = 8 header bytes.
  png = withChunk(png, "iTXt", std::string("Cut\0\x01\0\0\0", 8) + cut);
  // This text fails already at the zlib header.
  png = withChunk(png, "zTXt", std::string("Garbage\0\0", 9) + "not zlib at all");
  png = withChunk(png, "tEXt", std::string("Title\0kept", 10));
  const Properties properties = propertiesOf(png);
  const Properties* text = properties.dictionary(keys::pngDictionary);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->find("Title")->text(), "kept");
  for (const char* key : {"Bomb", "Cut", "Garbage"}) EXPECT_FALSE(text->contains(key)) << key;
  // Damaged text is left out; text too large to read is said to be there.
  ASSERT_TRUE(properties.contains(keys::metadataTooLarge));
  // Only the bomb is larger than the bound, so the reported size must exceed it.
  EXPECT_GT(properties.find(keys::metadataTooLarge)->integer(), static_cast<std::int64_t>(metadataBound));
  // The image itself is still read.
  EXPECT_EQ(ImageSource(std::make_shared<const Bytes>(png), "t.png").createImage(0).width(), 8u);
}

TEST(PngText, AKeywordPngCannotHoldFailsTheEncode) {
  Properties out;
  // A line break is not allowed in a PNG keyword, so the writer must refuse it instead of writing
  // a chunk.
  out.set(std::string(keys::pngDictionary), Properties{{"Bad\nKey", "text"}});
  EXPECT_THROW((void)encodeImage(testing::gradientImage(
                                     4, 4, 8, graphics::ColorSpace::named(graphics::names::sRGB)),
                                 "public.png", out),
               ImageIOError);
}

}  // namespace
}  // namespace tavrin::imageio
