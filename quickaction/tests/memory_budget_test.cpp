/*
 * Tests the conversion memory budget. It covers how the machine default is derived, and that files
 * whose headers claim huge sizes are refused before decoding in every readable format. It also
 * checks that modest images still convert and that the estimate tells whole-image decoding from
 * band-by-band conversion. The helpers build small files that lie about their size, either by
 * patching a real 16×16 gradient encoded through the image library or by writing a minimal
 * container byte by byte. BudgetScope sets the decode limit for the span of a test and restores
 * the previous one when it ends.
 */
#include "quickaction/memory_budget.hpp"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/imageio/image_source.hpp"
#include "quickaction/engine.hpp"
#include "quickaction/tests/image_fixtures.hpp"
#include "testing/support/environment_scope.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::quickaction {
namespace {

using Kind = TavrinQuickActionKind;
using imageio::Bytes;
namespace fs = std::filesystem;

constexpr std::size_t mebibyte = std::size_t{1} << 20;

// Sets the conversion budget (the decoding limit) for one scope.
class BudgetScope {
 public:
  explicit BudgetScope(std::size_t bytes) { imageio::setDecodeLimit(bytes); }
  ~BudgetScope() { imageio::setDecodeLimit(saved_); }
  BudgetScope(const BudgetScope&) = delete;
  BudgetScope& operator=(const BudgetScope&) = delete;

 private:
  // Member initializers run before the constructor body, so saved_ holds the limit in force before
  // setDecodeLimit replaces it; the destructor puts that value back.
  std::size_t saved_ = imageio::decodeLimit();
};

Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file into memory; a file that cannot be opened yields no bytes.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Encodes through a temporary file that is removed afterwards, so callers get the encoded bytes
// and the folder is left as it was.
Bytes encodedGradient(const fs::path& folder, std::string_view type) {
  const fs::path path = folder / "gradient";
  testing::writeGradient(path, type, 16, 16);
  Bytes bytes = readFile(path);
  fs::remove(path);
  return bytes;
}

// Overwrites two bytes with the low 16 bits of value, high byte first; at + 1 must lie inside the
// buffer.
void putBE16(Bytes& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<std::uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<std::uint8_t>(value);
}
// Writes the high half and then the low half, so 0x01020304 becomes 01 02 03 04.
void putBE32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  putBE16(bytes, at, value >> 16);
  putBE16(bytes, at + 2, value & 0xFFFF);
}
// Appends low byte first; bits above the low 16 are dropped.
void appendLE16(Bytes& bytes, std::uint32_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value));
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}
void appendLE32(Bytes& bytes, std::uint32_t value) {
  appendLE16(bytes, value & 0xFFFF);
  appendLE16(bytes, value >> 16);
}
void append(Bytes& bytes, std::string_view text) {
  for (char c : text) bytes.push_back(static_cast<std::uint8_t>(c));
}

// Computes a bitwise CRC-32 with the reflected polynomial 0xEDB88320. `0u - (crc & 1u)` is all
// ones when the low bit is set and zero otherwise, so the polynomial is xored in only then.
// Starting from all ones and inverting at the end gives the standard check value.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A JPEG whose frame header claims the size.
Bytes hugeJpeg(const fs::path& folder, std::uint32_t width, std::uint32_t height) {
  Bytes bytes = encodedGradient(folder, "public.jpeg");
  // Walks the segments from offset 2. Each segment starts with 0xFF, a marker byte and a
  // big-endian length that counts its own two bytes, so the next segment begins 2 + length further
  // on. A byte other than 0xFF, or nearing the last 9 bytes, ends the walk.
  for (std::size_t at = 2; at + 9 < bytes.size() && bytes[at] == 0xFF;) {
    const std::uint8_t marker = bytes[at + 1];
    // Only the first segment whose marker lies in 0xC0..0xC2 is patched: height at offset 5 from
    // its start, width at offset 7.
    if (marker >= 0xC0 && marker <= 0xC2) {
      putBE16(bytes, at + 5, height);
      putBE16(bytes, at + 7, width);
      return bytes;
    }
    at += 2 + (static_cast<std::size_t>(bytes[at + 2]) << 8 | bytes[at + 3]);
  }
  // No matching segment was found: the test fails but carries on with the unpatched bytes.
  ADD_FAILURE() << "no frame header";
  return bytes;
}

// A PNG whose IHDR claims the size, with its checksum made right.
Bytes hugePng(const fs::path& folder, std::uint32_t width, std::uint32_t height) {
  Bytes bytes = encodedGradient(folder, "public.png");
  // Width goes at 16 and height at 20. The checksum written at 29 covers the 17 bytes from offset
  // 12, which are the four-byte chunk type and its 13 data bytes. Writing it keeps the patched
  // chunk passing its CRC check.
  putBE32(bytes, 16, width);
  putBE32(bytes, 20, height);
  putBE32(bytes, 29, crc32(bytes.data() + 12, 17));
  return bytes;
}

// A HEIF whose image spatial extents (every ispe box) claim the size.
Bytes hugeHeif(const fs::path& folder, std::string_view type, std::uint32_t width,
               std::uint32_t height) {
  Bytes bytes = encodedGradient(folder, type);
  const std::string_view box = "ispe";
  int boxes = 0;
  // Every occurrence of the four letters is patched, including any that happens to lie inside
  // other data. The search resumes one byte past each match, and the comma expression counts
  // matches in the loop's step.
  for (auto found = std::search(bytes.begin(), bytes.end(), box.begin(), box.end());
       found != bytes.end();
       found = std::search(found + 1, bytes.end(), box.begin(), box.end()), ++boxes) {
    // The first + 4 skips the box type letters themselves.
    const std::size_t at =
        static_cast<std::size_t>(found - bytes.begin()) + 4 + 4;  // past the version and flags
    putBE32(bytes, at, width);
    putBE32(bytes, at + 4, height);
  }
  // The test fails if the encoder wrote no such box to patch.
  EXPECT_GT(boxes, 0);
  return bytes;
}

// A little-endian TIFF whose directory (`tags`: tag, type, value) points at 16 bytes of strip.
Bytes tiffWith(const std::vector<std::array<std::uint32_t, 3>>& tags) {
  Bytes bytes;
  append(bytes, std::string_view("II*\0", 4));
  appendLE32(bytes, 8);
  appendLE16(bytes, static_cast<std::uint32_t>(tags.size()));
  // The layout is an 8-byte header ending in directory offset 8, a 2-byte entry count, 12 bytes
  // per entry, a 4-byte zero next-directory offset, then 16 zero bytes of strip. The strip
  // therefore starts at 8 + 2 + 12n + 4; for the nine entries of hugeTiff that is 122.
  const std::uint32_t dataOffset = 8 + 2 + static_cast<std::uint32_t>(tags.size()) * 12 + 4;
  for (const auto& [tag, type, value] : tags) {
    appendLE16(bytes, tag);
    appendLE16(bytes, type);
    // Every entry has count one. The value given for tag 273 is ignored and replaced by the
    // strip's offset.
    appendLE32(bytes, 1);
    appendLE32(bytes, tag == 273 ? dataOffset : value);
  }
  appendLE32(bytes, 0);
  bytes.resize(bytes.size() + 16, 0);
  return bytes;
}

constexpr std::uint32_t shortType = 3, longType = 4;

// The directory claims width × height, yet only 16 bytes of strip follow, so only the header
// carries the size.
Bytes hugeTiff(std::uint32_t width, std::uint32_t height) {
  return tiffWith({{256, longType, width},
                   {257, longType, height},
                   {258, shortType, 8},
                   {259, shortType, 1},
                   {262, shortType, 1},
                   {273, longType, 0},
                   {277, shortType, 1},
                   {278, longType, height},
                   {279, longType, 16}});
}

// A one-pixel GIF frame on a logical screen of the size.
Bytes hugeGif(std::uint32_t width, std::uint32_t height) {
  // The logical screen is width × height, stored as 16-bit values (at most 65535). The one image
  // frame is 1 × 1 at the origin.
  Bytes bytes;
  append(bytes, "GIF89a");
  appendLE16(bytes, width);
  appendLE16(bytes, height);
  for (std::uint8_t byte : {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF})
    bytes.push_back(byte);
  bytes.push_back(0x2C);
  for (std::uint32_t value : {0u, 0u, 1u, 1u}) appendLE16(bytes, value);
  for (std::uint8_t byte : {0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B}) bytes.push_back(byte);
  return bytes;
}

// A lossless WebP whose VP8L header claims the size (at most 16384 a side).
Bytes hugeWebp(std::uint32_t width, std::uint32_t height) {
  Bytes bytes;
  append(bytes, "RIFF");
  // The RIFF size of 22 counts the form type and chunk header (4 + 8) plus the 10-byte chunk.
  appendLE32(bytes, 4 + 8 + 10);
  append(bytes, "WEBPVP8L");
  appendLE32(bytes, 10);
  bytes.push_back(0x2F);
  // Width minus one fills the low 14 bits and height minus one the next 14. For 16383 a side, both
  // fields hold 16382; a side over 16384 would spill into the neighbouring field.
  appendLE32(bytes, (width - 1) | (height - 1) << 14);
  // Five zero bytes complete the 10-byte chunk: 1 + 4 + 5.
  bytes.resize(bytes.size() + 5, 0);
  return bytes;
}

Bytes hugeBmp(std::uint32_t width, std::uint32_t height) {
  Bytes bytes;
  append(bytes, "BM");
  appendLE32(bytes, 54 + 4);
  appendLE32(bytes, 0);
  appendLE32(bytes, 54);
  appendLE32(bytes, 40);
  appendLE32(bytes, width);
  appendLE32(bytes, height);
  appendLE16(bytes, 1);
  appendLE16(bytes, 24);
  // The file is only 58 bytes: 54 of header and 4 zero bytes of pixels. resize zero-fills the
  // header fields not written above.
  bytes.resize(54 + 4, 0);
  return bytes;
}

// A DNG of one 16-bit Bayer plane.
Bytes hugeDng(std::uint32_t width, std::uint32_t height) {
  constexpr std::uint32_t byteType = 1;
  // Uses the same directory builder with a 16-bit one-sample layout and further entries; the strip
  // is still 16 bytes whatever size is claimed.
  return tiffWith({{254, longType, 0},
                   {256, longType, width},
                   {257, longType, height},
                   {258, shortType, 16},
                   {259, shortType, 1},
                   {262, shortType, 32803},
                   {273, longType, 0},
                   {277, shortType, 1},
                   {278, longType, height},
                   {279, longType, 16},
                   {33421, shortType, 2 | 2 << 16},
                   {33422, byteType, 0x02010100},
                   {50706, byteType, 0x00000401}});
}

// Builds the exact reason the engine reports, with × between the numbers.
std::string tooLarge(std::uint32_t width, std::uint32_t height) {
  return "the image is too large to convert (" + std::to_string(width) + " × " +
         std::to_string(height) + " pixels).";
}

TEST(MemoryBudget, IsAQuarterOfPhysicalMemoryAtMostTwoGibibytesUnlessTheEnvironmentSaysOtherwise) {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::size_t kibibytes = 0;
  // Takes the first entry of /proc/meminfo, expected to be MemTotal in kibibytes.
  ASSERT_TRUE(meminfo >> key >> kibibytes);
  ASSERT_EQ(key, "MemTotal:");
  // The default is a quarter of physical memory, capped at 2 GiB. For example, 16 GiB gives 4 GiB,
  // which is capped to 2 GiB, while 6 GiB gives 1.5 GiB.
  const std::size_t machine = std::min(std::size_t{2} << 30, kibibytes * 1024 / 4);
  {
    // With the variable removed, the machine default applies.
    const tavrin::testing::EnvironmentScope unset{{"TAVRIN_MEMORY_BUDGET", std::nullopt}};
    EXPECT_EQ(imageio::machineMemoryBudget(), machine);
  }
  // Only a plain positive decimal overrides the default, and it is not capped (8 GiB passes
  // through). Zero, a negative, a unit suffix or empty text falls back to the machine value.
  const struct {
    const char* text;
    std::size_t expected;
  } cases[] = {
      {"123456789", 123456789}, {"8589934592", std::size_t{8} << 30},
      {"0", machine},           {"-5", machine},
      {"12MB", machine},        {"", machine},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    const tavrin::testing::EnvironmentScope set{{"TAVRIN_MEMORY_BUDGET", std::string(row.text)}};
    EXPECT_EQ(imageio::machineMemoryBudget(), row.expected);
  }
}

TEST(MemoryBudget, FilesClaimingHugeSizesAreRefusedFromTheirHeadersInEveryReadableFormat) {
  tavrin::testing::TemporaryDirectory folder;
  // Every claimed size is far past 256 MiB; 60000 × 50000 alone is 3 × 10^9 pixels.
  const BudgetScope budget(256 * mebibyte);
  const struct {
    const char* name;
    Bytes bytes;
    std::uint32_t width, height;
  } cases[] = {
      {"sof.jpg", hugeJpeg(folder.path(), 60000, 50000), 60000, 50000},
      {"ihdr.png", hugePng(folder.path(), 100000, 100000), 100000, 100000},
      {"tags.tiff", hugeTiff(32000, 32000), 32000, 32000},
      {"screen.gif", hugeGif(65535, 65535), 65535, 65535},
      {"vp8l.webp", hugeWebp(16383, 16383), 16383, 16383},
      {"header.bmp", hugeBmp(30000, 30000), 30000, 30000},
      {"ispe.heic", hugeHeif(folder.path(), "public.heic", 20000, 20000), 20000, 20000},
      {"ispe.avif", hugeHeif(folder.path(), "public.avif", 20000, 20000), 20000, 20000},
      {"bayer.dng", hugeDng(30000, 20000), 30000, 20000},
  };
  // Each file is tried once with an in-format sRGB conversion and once with a grayscale JPEG
  // conversion.
  for (Kind kind : {Kind::sRGB, Kind::grayscaleJPEG}) {
    const TavrinQuickActionEngine engine(kind, nullptr, 0.9);
    for (const auto& row : cases) {
      SCOPED_TRACE(std::string(row.name) + " as " +
                   std::string(TavrinQuickActionKind(kind).rawValue()));
      const fs::path path = folder.path() / row.name;
      writeFile(path, row.bytes);
      // The header alone tells the size: nothing is decoded to learn it.
      const imageio::Properties header = imageio::ImageSource(path).properties(0);
      ASSERT_TRUE(header.find(imageio::keys::pixelWidth));
      EXPECT_EQ(header.find(imageio::keys::pixelWidth)->integer(), row.width);
      EXPECT_EQ(header.find(imageio::keys::pixelHeight)->integer(), row.height);
      // Returning at all is a failure; the thrown error must carry the estimate's reason.
      try {
        (void)engine.convertFile(Url::fileURL(path));
        ADD_FAILURE() << "converted";
      } catch (const TavrinQuickActionError& error) {
        // Over the codecs' own limit, a decode would fail otherwise: this reason comes only from
        // the estimate, made before decoding whole (the band way fails on the first band, whose
        // data ends early).
        EXPECT_EQ(error.reason(), tooLarge(row.width, row.height));
      }
      // The source must be unchanged and still alone in the folder, so a refusal leaves no output
      // or partial file behind.
      EXPECT_EQ(readFile(path), row.bytes);
      EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
      fs::remove(path);
    }
  }
}

TEST(MemoryBudget, ImagesWithinTheBudgetStillConvert) {
  tavrin::testing::TemporaryDirectory folder;
  // Gradients of 300 × 200 fit under 16 MiB; each converted output must read back 300 pixels wide.
  const BudgetScope budget(16 * mebibyte);
  for (std::string_view type : {"public.jpeg", "public.png", "public.tiff", "public.heic"}) {
    SCOPED_TRACE(type);
    const fs::path path = folder.path() / "small";
    testing::writeGradient(path, type, 300, 200);
    const Outcome outcome =
        TavrinQuickActionEngine(Kind::invert, nullptr, 0.9).convertFile(Url::fileURL(path));
    EXPECT_EQ(imageio::ImageSource(outcome.destination.path())
                  .properties(0)
                  .find(imageio::keys::pixelWidth)
                  ->integer(),
              300);
    fs::remove(path);
  }
}

// The file's bytes count only where the format is read into memory whole: 8 MiB of trailing bytes
// do not stop a small JPEG, PNG or TIFF under a 4 MiB budget, and do stop a small HEIF.
TEST(MemoryBudget, TheFileCountsOnlyWhereItIsReadWhole) {
  tavrin::testing::TemporaryDirectory folder;
  const BudgetScope budget(4 * mebibyte);
  struct Row {
    std::string_view type;
    bool converts;
  };
  for (const Row row : {Row{"public.jpeg", true}, Row{"public.png", true}, Row{"public.tiff", true},
                        Row{"public.heic", false}}) {
    SCOPED_TRACE(row.type);
    const fs::path path = folder.path() / "padded";
    testing::writeGradient(path, row.type, 64, 48);
    // Appends 8 MiB of zeros after the encoded image, twice the budget in file size alone, while
    // the pixels stay 64 × 48.
    std::ofstream(path, std::ios::binary | std::ios::app) << std::string(8 * mebibyte, '\0');
    const TavrinQuickActionEngine engine(Kind::invert, nullptr, 0.9);
    if (row.converts) {
      EXPECT_NO_THROW((void)engine.convertFile(Url::fileURL(path)));
    } else {
      try {
        (void)engine.convertFile(Url::fileURL(path));
        ADD_FAILURE() << "converted a file held whole over the budget";
      } catch (const TavrinQuickActionError& error) {
        EXPECT_EQ(error.reason(), "the image is too large to convert (64 × 48 pixels).");
      }
    }
    fs::remove(path);
  }
}

TEST(MemoryBudget, AnImageThatFitsOnlyBandByBandConvertsBandByBand) {
  tavrin::testing::TemporaryDirectory folder;
  const fs::path path = folder.path() / "wide.jpg";
  testing::writeGradient(path, "public.jpeg", 4000, 4000);
  const TavrinQuickActionEngine engine(Kind::grayscaleJPEG, nullptr, 0.9);
  const imageio::ImageSource source(path);
  // Builds the plan the engine would use, and from it both estimates for this file.
  const TavrinQuickActionEngine::Plan plan =
      engine.makePlan(Url::fileURL(path), source.typeIdentifier(), 1);
  const std::optional<MemoryNeed> need = estimateMemoryNeed(
      source.properties(0), source.typeIdentifier(), fs::file_size(path), engine, plan);
  ASSERT_TRUE(need);
  // Bands must cost less than the whole image, or the budget below cannot separate the two ways.
  ASSERT_LT(need->bands, need->whole);
  // A budget halfway between the two estimates is below the whole-image need but above the band
  // need, so the conversion can succeed only band by band.
  const BudgetScope budget((need->bands + need->whole) / 2);
  EXPECT_NO_THROW((void)engine.convertFile(Url::fileURL(path)));
}

TEST(MemoryBudget, ATiffOfOneTileAsLargeAsTheImageCountsTheTileAndItsRow) {
  // 4096 × 4096 RGB in a single deflated tile: a file of tens of kilobytes whose reader holds the
  // 48 MiB tile and a 48 MiB row of tiles, whatever the band height.
  const tavrin::testing::TemporaryDirectory folder;
  const auto path = folder.path() / "one-tile.tif";
  {
    // libtiff writes one tile covering the whole image. Every byte is 90, so deflate shrinks the
    // 4096 × 4096 × 3 = 50331648-byte tile to a small file.
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 4096);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 4096);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 4096);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, 4096);
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tiff)), 90);
    ASSERT_GT(TIFFWriteTile(tiff, tile.data(), 0, 0, 0, 0), 0);
    TIFFClose(tiff);
  }
  // The file stays under 1 MiB, so the refusal below comes from the tile estimate and not from
  // file size.
  ASSERT_LT(std::filesystem::file_size(path), 1u << 20);
  const Bytes before = readFile(path);
  {
    // Bands of this width cost some 40 MiB; the tiles do not fit beside them.
    const BudgetScope budget(64 * mebibyte);
    try {
      TavrinQuickActionEngine(Kind::sRGB, nullptr, 0.9).convertFile(Url::fileURL(path));
      ADD_FAILURE() << "converted over the budget";
    } catch (const TavrinQuickActionError& error) {
      EXPECT_EQ(error.reason(), "the image is too large to convert (4096 × 4096 pixels).");
    }
    // The refused conversion leaves the file byte for byte as before.
    EXPECT_EQ(readFile(path), before);
    // The reader itself refuses to hold them over the limit, before decoding anything.
    const imageio::ImageSource source(path);
    try {
      (void)source.rowReader(0);
      ADD_FAILURE() << "a reader over the limit opened";
    } catch (const imageio::ImageIOError& error) {
      EXPECT_EQ(error.kind(), imageio::ImageIOError::Kind::decodeFailed);
    }
  }
  {
    // At 256 MiB the same file converts. Reading the path back must give full height and the value
    // 90 in the first sample of pixel (4000, 4000).
    const BudgetScope budget(256 * mebibyte);
    TavrinQuickActionEngine(Kind::sRGB, nullptr, 0.9).convertFile(Url::fileURL(path));
    const graphics::Image result = imageio::ImageSource(path).createImage(0);
    EXPECT_EQ(result.height(), 4096u);
    EXPECT_EQ(result.row(4000)[3 * 4000], 90);
  }
}

}  // namespace
}  // namespace tavrin::quickaction
