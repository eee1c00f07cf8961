// TIFF sources made here with libtiff and converted as the Quick Actions do: SGILog (LogLuv and
// LogL) against libtiff's own floating-point reading of the same file, photometrics that are not
// read refused with the source left as it was, georeferencing and private tags kept by a rewrite,
// image data beyond the end of the file refused while the rest of the batch converts.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <array>
#include <cstring>
#include <map>
#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/imageio/image_source.hpp"
#include "quickaction/engine.hpp"
#include "testing/support/process.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::quickaction {
namespace {

using Kind = TavrinQuickActionKind;

// Each call builds a fresh engine, so no conversion in a loop reuses the engine of the one before
// it.
TavrinQuickActionEngine engineFor(Kind kind) { return TavrinQuickActionEngine(kind, nullptr, 0.9); }

// Reads the whole file as bytes. The tests compare these bytes before and after a conversion to
// show that a refused file is left as it was.
std::vector<char> bytesOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Linear sRGB (D65) to CIE XYZ with white at Y = 1, and back.
std::array<double, 3> xyzOfLinearSRGB(const std::array<double, 3>& rgb) {
  // The rows give X, Y and Z. For white (1, 1, 1) they sum to X = 0.95047, Y = 1.0000001 and Z =
  // 1.08883, which are the white factors used for LogL in xyzByLibtiff.
  return {0.4124564 * rgb[0] + 0.3575761 * rgb[1] + 0.1804375 * rgb[2],
          0.2126729 * rgb[0] + 0.7151522 * rgb[1] + 0.0721750 * rgb[2],
          0.0193339 * rgb[0] + 0.1191920 * rgb[1] + 0.9503041 * rgb[2]};
}
// The sRGB-encoded value (0..1) of a colour given in XYZ.
std::array<double, 3> srgbOfXYZ(const std::array<double, 3>& xyz) {
  // Linear values outside 0..1 are clamped before encoding, so saturated colours that fall outside
  // sRGB come out at the ends of the range.
  const double linear[3] = {3.2404542 * xyz[0] - 1.5371385 * xyz[1] - 0.4985314 * xyz[2],
                            -0.9692660 * xyz[0] + 1.8760108 * xyz[1] + 0.0415560 * xyz[2],
                            0.0556434 * xyz[0] - 0.2040259 * xyz[1] + 1.0572252 * xyz[2]};
  std::array<double, 3> encoded{};
  for (int c = 0; c < 3; ++c) {
    const double v = std::clamp(linear[c], 0.0, 1.0);
    // This is the piecewise sRGB curve: linear below 0.0031308 and a 1/2.4 power above it. For
    // example, linear 0.2 gives 1.055 × 0.2^(1/2.4) − 0.055 ≈ 0.4845, which is about 123.6 of 255.
    encoded[c] = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  }
  return encoded;
}

// `samples` is 3 for LogLuv, which takes X, Y and Z, and 1 for LogL, which takes Y alone. `name`
// only labels the SCOPED_TRACE.
struct LogLayout {
  const char* name;
  std::uint16_t photometric, compression, samples;
};

// An 8 × 3 SGILog image of saturated colours, grays and black (as Y alone for LogL), written from
// floating point by libtiff.
std::filesystem::path writeLog(const std::filesystem::path& path, const LogLayout& layout) {
  // The eight colours are black, white, the three primaries, a gray and two mixes, one per column.
  const std::array<double, 3> colours[8] = {{0, 0, 0},   {1, 1, 1},   {1, 0, 0},     {0, 1, 0},
                                            {0, 0, 1},   {0.2, 0.2, 0.2}, {0.8, 0.5, 0.1}, {0.05, 0.3, 0.6}};
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 8);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 3);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
  // With the float data format, libtiff takes float XYZ (or Y) and does the log encoding itself.
  // This tag belongs to the SGILog codec, so it is set after the compression.
  TIFFSetField(tiff, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // Three rows per strip put the whole 8 × 3 image in a single strip.
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 3);
  // One row of floats: 24 for LogLuv (8 pixels × XYZ) and 8 for LogL.
  std::vector<float> line(8u * layout.samples);
  for (std::uint32_t y = 0; y < 3; ++y) {
    for (std::size_t x = 0; x < 8; ++x) {
      std::array<double, 3> rgb = colours[x];
      // Row 0 keeps full intensity, row 1 is scaled by 0.7 and row 2 by 0.4, so each colour is
      // also checked at two darker levels.
      for (double& v : rgb) v *= 1.0 - 0.3 * y;
      const auto xyz = xyzOfLinearSRGB(rgb);
      // LogL stores only luminance. The loop below runs only for three samples, where X, Y and Z
      // are interleaved per pixel.
      if (layout.samples == 1) line[x] = static_cast<float>(xyz[1]);
      for (std::size_t c = 0; c < 3 && layout.samples == 3; ++c) line[3 * x + c] = static_cast<float>(xyz[c]);
    }
    // EXPECT rather than ASSERT, so a failed row is reported and the writing still goes on to
    // close the file.
    EXPECT_EQ(TIFFWriteScanline(tiff, line.data(), y, 0), 1);
  }
  TIFFClose(tiff);
  return path;
}

// libtiff's own reading of an SGILog file: XYZ (Y repeated at the white's chromaticity for LogL)
// of every pixel, row after row.
std::vector<std::array<double, 3>> xyzByLibtiff(const std::filesystem::path& path) {
  // The float data format is set on the reading handle too, so scanlines come back as XYZ floats
  // rather than packed log values.
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  TIFFSetField(tiff, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
  std::uint32_t width = 0, height = 0;
  std::uint16_t samples = 1;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  // Scanline bytes divided by the size of a float: 8 floats for LogL and 24 for LogLuv.
  std::vector<float> line(static_cast<std::size_t>(TIFFScanlineSize(tiff)) / sizeof(float));
  std::vector<std::array<double, 3>> pixels;
  for (std::uint32_t y = 0; y < height; ++y) {
    EXPECT_EQ(TIFFReadScanline(tiff, line.data(), y, 0), 1);
    for (std::size_t x = 0; x < width; ++x) {
      if (samples == 1) {
        // Y is spread to X and Z by the white's ratios. A gray Y then maps back through srgbOfXYZ
        // to equal R, G and B.
        pixels.push_back({0.95047 * line[x], line[x], 1.08883 * line[x]});
      } else {
        pixels.push_back({line[3 * x], line[3 * x + 1], line[3 * x + 2]});
      }
    }
  }
  TIFFClose(tiff);
  return pixels;
}

// For each layout, libtiff's XYZ is read before the conversion, because the engine rewrites the
// file at the same path. The result is then compared with the sRGB encoding of that XYZ, channel
// by channel, within 1.5 of 255.
TEST(TiffSource, SGILogIsConvertedFromLibtiffsXYZRelativeToD65) {
  const LogLayout layouts[] = {
      {"LogLuv 32", PHOTOMETRIC_LOGLUV, COMPRESSION_SGILOG, 3},
      {"LogLuv 24", PHOTOMETRIC_LOGLUV, COMPRESSION_SGILOG24, 3},
      {"LogL", PHOTOMETRIC_LOGL, COMPRESSION_SGILOG, 1},
  };
  const tavrin::testing::TemporaryDirectory folder;
  for (const LogLayout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    // Every layout reuses log.tif, and writeLog overwrites it each time.
    const auto path = writeLog(folder.path() / "log.tif", layout);
    const auto expected = xyzByLibtiff(path);
    engineFor(Kind::sRGB).convertFile(Url::fileURL(path));
    const graphics::Image result = imageio::ImageSource(path).createImage(0);
    ASSERT_EQ(result.width(), 8u);
    ASSERT_EQ(result.height(), 3u);
    ASSERT_FALSE(result.hasAlpha());
    ASSERT_EQ(result.colorSpace()->model(), graphics::ColorModel::rgb);
    const std::size_t channels = result.samplesPerPixel();
    // Both 8-bit and 16-bit results are accepted; each is scaled to a 0..255 scale before the
    // comparison.
    const double maximum = result.bitsPerComponent() == 16 ? 65535.0 : 255.0;
    for (std::size_t y = 0; y < 3; ++y)
      for (std::size_t x = 0; x < 8; ++x) {
        const auto srgb = srgbOfXYZ(expected[y * 8 + x]);
        for (std::size_t c = 0; c < 3; ++c) {
          const std::size_t at = x * channels + c;
          // 16-bit samples are read low byte first. For example, bytes 0x34, 0x12 give 0x1234.
          const double value = result.bitsPerComponent() == 16
                                   ? static_cast<double>(result.row(y)[2 * at] | result.row(y)[2 * at + 1] << 8)
                                   : result.row(y)[at];
          EXPECT_NEAR(value / maximum * 255.0, srgb[c] * 255.0, 1.5) << "pixel " << x << "," << y << " channel " << c;
        }
      }
  }
}

// Each odd photometric is written as a 6 × 2 uncompressed image of zeros. Grayscale, invert and
// JPEG must each throw with the decoding reason and leave the bytes untouched.
TEST(TiffSource, PhotometricsThatAreNotReadAreRefusedAndTheSourceStays) {
  struct Case {
    const char* name;
    std::uint16_t photometric, samples, bits;
  };
  const Case cases[] = {
      {"transparency mask", PHOTOMETRIC_MASK, 1, 8},
      {"colour filter array", PHOTOMETRIC_CFA, 1, 16},
      {"LogLuv without SGILog compression", PHOTOMETRIC_LOGLUV, 3, 16},
      {"ITU Lab", PHOTOMETRIC_ITULAB, 3, 8},
      {"unknown", 40000, 2, 8},
  };
  const tavrin::testing::TemporaryDirectory folder;
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    const auto path = folder.path() / "odd.tif";
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 6);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, item.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, item.samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, item.photometric);
    // Bytes per row are 6 × samples × bits / 8. For example, the colour filter array gives 6 × 1 ×
    // 16 / 8 = 12 and LogLuv gives 36.
    std::vector<std::uint8_t> line(6u * item.samples * item.bits / 8, 0);
    // No compression is set, so the file is written uncompressed. This is what makes the LogLuv
    // case lack SGILog compression.
    for (std::uint32_t y = 0; y < 2; ++y) TIFFWriteScanline(tiff, line.data(), y, 0);
    TIFFClose(tiff);
    const std::vector<char> before = bytesOf(path);
    for (Kind kind : {Kind::grayscale, Kind::invert, Kind::jpeg}) {
      try {
        // If convertFile returns instead of throwing, ADD_FAILURE records it and the loop still
        // tries the next kind.
        engineFor(kind).convertFile(Url::fileURL(path));
        ADD_FAILURE() << kind.rawValue() << " converted it";
      } catch (const TavrinQuickActionError& error) {
        EXPECT_EQ(error.reason(), "the image could not be decoded.") << kind.rawValue();
      }
      // The bytes are checked after every kind, so even a failed attempt must not have touched the
      // source.
      EXPECT_EQ(bytesOf(path), before) << kind.rawValue();
    }
    // A JPEG conversion writes a sibling with the .jpg extension (as map.jpg below shows), so the
    // missing odd.jpg shows the refusal left no output.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "odd.jpg"));
  }
}

// GeoTIFF, GDAL and private tags, as libtiff learns of them to write them.
const TIFFFieldInfo keptFields[] = {
    {33550, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char*>("ModelPixelScale")},
    {33922, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char*>("ModelTiepoint")},
    {34735, -1, -1, TIFF_SHORT, FIELD_CUSTOM, 1, 1, const_cast<char*>("GeoKeyDirectory")},
    {34737, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GeoAsciiParams")},
    {42112, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDAL_METADATA")},
    {65000, -1, -1, TIFF_LONG, FIELD_CUSTOM, 1, 1, const_cast<char*>("PrivateLongs")},
    {65001, -1, -1, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1, const_cast<char*>("PrivateBytes")},
};

// A 40 × 30 RGB image with the tags above (and a Make), in the byte order and layout given.
std::filesystem::path writeGeoTiff(const std::filesystem::path& path, bool bigEndian, bool tiled) {
  // The mode "wb" writes big-endian and "wl" little-endian, which covers both byte orders of the
  // rewrite.
  TIFF* tiff = TIFFOpen(path.c_str(), bigEndian ? "wb" : "wl");
  // The field info must be merged before the custom tags below are set, or libtiff cannot write
  // them.
  TIFFMergeFieldInfo(tiff, keptFields, std::size(keptFields));
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 40);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 30);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tiff, TIFFTAG_MAKE, "Surveyor");
  const double scale[] = {0.5, 0.5, 0.0};
  const double tiepoint[] = {0, 0, 0, 440720.0, 3751320.0, 0};
  const std::uint16_t keys[] = {1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 26711};
  const std::uint32_t longs[] = {7, 0xDEADBEEF};
  const std::uint8_t bytes[] = {1, 2, 3};
  // The fields with passcount 1 take a count and then a pointer. The ASCII fields (passcount 0)
  // take just the string. The values are only ever compared byte for byte.
  TIFFSetField(tiff, 33550, 3, scale);
  TIFFSetField(tiff, 33922, 6, tiepoint);
  TIFFSetField(tiff, 34735, 16, keys);
  TIFFSetField(tiff, 34737, "NAD27 / UTM zone 11N|");
  TIFFSetField(tiff, 42112, "<GDALMetadata><Item name=\"AREA_OR_POINT\">Area</Item></GDALMetadata>");
  TIFFSetField(tiff, 65000, 2, longs);
  TIFFSetField(tiff, 65001, 3, bytes);
  std::vector<std::uint8_t> pixels(40 * 30 * 3);
  // Pixel byte i holds i × 7 modulo 256, so neighbouring samples differ.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
  if (tiled) {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
    std::vector<std::uint8_t> tile(16 * 16 * 3);
    // A 40 × 30 image needs 3 × 2 tiles of 16 × 16. The parts of the right and bottom tiles
    // outside the image (x 40..47, y 30..31) are filled with 0.
    for (std::uint32_t ty = 0; ty < 30; ty += 16)
      for (std::uint32_t tx = 0; tx < 40; tx += 16) {
        for (std::uint32_t y = 0; y < 16; ++y)
          for (std::uint32_t x = 0; x < 16; ++x)
            for (std::size_t c = 0; c < 3; ++c)
              tile[(y * 16 + x) * 3 + c] = ty + y < 30 && tx + x < 40 ? pixels[((ty + y) * 40 + tx + x) * 3 + c] : 0;
        TIFFWriteTile(tiff, tile.data(), tx, ty, 0, 0);
      }
  } else {
    // Without a tile size, each scanline goes into strips of libtiff's default height.
    for (std::uint32_t y = 0; y < 30; ++y) TIFFWriteScanline(tiff, &pixels[y * 40 * 3], y, 0);
  }
  TIFFClose(tiff);
  return path;
}

// libtiff's reading of each of the tags above: its count and its values' bytes.
std::map<int, std::pair<std::uint32_t, std::string>> keptTagsByLibtiff(const std::filesystem::path& path) {
  // The warning handler is process-wide, so warnings stay silenced for the rest of the test run.
  TIFFSetWarningHandler(nullptr);  // libtiff warns of every tag it does not know
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  std::map<int, std::pair<std::uint32_t, std::string>> tags;
  for (const TIFFFieldInfo& field : keptFields) {
    const TIFFField* known = TIFFFieldWithTag(tiff, field.field_tag);
    std::uint32_t count = 0;
    void* data = nullptr;
    // A tag that libtiff has no field for, or no value of, is left out of the map. The size check
    // and the map comparison in the test then catch a dropped tag.
    if (known == nullptr || !TIFFGetField(tiff, field.field_tag, &count, &data) || data == nullptr) continue;
    // The size is the count times the size of one stored value. For example, ModelTiepoint holds 6
    // doubles, which is 48 bytes.
    const auto size = static_cast<std::size_t>(count) * static_cast<std::size_t>(TIFFFieldSetGetSize(known));
    // libtiff returns values in host byte order, so a big-endian file and its rewrite compare as
    // equal bytes.
    tags[static_cast<int>(field.field_tag)] = {count, std::string(static_cast<const char*>(data), size)};
  }
  TIFFClose(tiff);
  return tags;
}

// Two layouts are each rewritten in place by grayscale and then sRGB. Every custom tag must come
// through unchanged, along with the Make and the width. A JPEG sibling is then written from the
// result.
TEST(TiffSource, ARewriteKeepsGeoreferencingAndPrivateTags) {
  struct Case {
    const char* name;
    bool bigEndian, tiled;
  };
  const Case cases[] = {{"little-endian strips", false, false}, {"big-endian tiles", true, true}};
  const tavrin::testing::TemporaryDirectory folder;
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    const auto path = writeGeoTiff(folder.path() / "map.tif", item.bigEndian, item.tiled);
    const auto before = keptTagsByLibtiff(path);
    // All seven tags must be readable before the conversion; otherwise a tag missing on both sides
    // would pass the later comparison.
    ASSERT_EQ(before.size(), std::size(keptFields));
    for (Kind kind : {Kind::grayscale, Kind::sRGB}) {
      engineFor(kind).convertFile(Url::fileURL(path));
      // The check runs after each kind, and sRGB works on the grayscale output, so the tags must
      // survive two rewrites in a row.
      EXPECT_EQ(keptTagsByLibtiff(path), before) << kind.rawValue();
      const imageio::ImageSource result(path);
      EXPECT_EQ(result.properties(0).dictionary("{TIFF}")->find("Make")->text(), "Surveyor");
      EXPECT_EQ(result.createImage(0).width(), 40u);
    }
    // A sibling of another format is written as before.
    engineFor(Kind::jpeg).convertFile(Url::fileURL(path));
    EXPECT_EQ(imageio::ImageSource(folder.path() / "map.jpg").createImage(0).height(), 30u);
  }
}

// `tiled` picks 32 × 32 tiles; otherwise the image uses strips of 16 rows.
struct BlockLayout {
  const char* name;
  std::uint16_t photometric, bits, samples, compression;
  bool tiled;
};

// A 64 × 64 image of `layout` written by libtiff, with its last strip or tile then pointed past
// the end of the file (libtiff writes a little-endian classic TIFF here).
std::filesystem::path writeWithLastBlockPastTheEnd(const std::filesystem::path& path, const BlockLayout& layout) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 64);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 64);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
  // Subsampling of 1, 1 stores YCbCr as one sample of each per pixel, so the buffers below hold
  // whole pixels.
  if (layout.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
  if (layout.tiled) {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 32);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, 32);
    // The buffer is one full tile filled with 0x5A. A 64 × 64 image takes four such tiles.
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tiff)), 0x5A);
    for (std::uint32_t y = 0; y < 64; y += 32)
      for (std::uint32_t x = 0; x < 64; x += 32) TIFFWriteTile(tiff, tile.data(), x, y, 0, 0);
  } else {
    // Sixteen rows per strip give four strips.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(tiff)), 0x5A);
    for (std::uint32_t y = 0; y < 64; ++y) TIFFWriteScanline(tiff, line.data(), y, 0);
  }
  TIFFClose(tiff);
  // The file is patched in place only after TIFFClose has written the directory.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  const auto read32 = [&](std::streamoff at) {
    std::uint8_t b[4] = {};
    file.seekg(at);
    file.read(reinterpret_cast<char*>(b), 4);
    // Reads four bytes as little-endian. For example, bytes 01 02 03 04 give 0x04030201.
    return static_cast<std::uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24);
  };
  // Bytes 4..7 of a classic TIFF header hold the offset of the first directory.
  const std::uint32_t directory = read32(4);
  // The entry count is a 16-bit value at the start of the directory, so only the low half of the
  // four bytes read is kept.
  const std::uint32_t entries = read32(directory) & 0xFFFF;
  for (std::uint32_t i = 0; i < entries; ++i) {
    // Entries follow the 2-byte count, 12 bytes each: tag (2), type (2), count (4), then the value
    // or offset (4).
    const std::streamoff entry = directory + 2 + 12 * std::streamoff{i};
    const std::uint32_t tag = read32(entry) & 0xFFFF, count = read32(entry + 4);
    if (tag != TIFFTAG_STRIPOFFSETS && tag != TIFFTAG_TILEOFFSETS) continue;
    // A single offset is stored inline at entry + 8. Otherwise entry + 8 points to an array of
    // 4-byte offsets, and the last one sits at 4 × (count − 1) past its start. With four strips
    // and an array at 1000, that is 1012.
    const std::streamoff last = count == 1 ? entry + 8 : read32(entry + 8) + 4 * std::streamoff{count - 1};
    // The last block is made to start 4096 bytes past the end of the file, so none of it can be
    // read.
    const auto beyond = static_cast<std::uint32_t>(std::filesystem::file_size(path) + 4096);
    // Written little-endian, matching how read32 reads.
    const char bytes[4] = {static_cast<char>(beyond), static_cast<char>(beyond >> 8), static_cast<char>(beyond >> 16),
                           static_cast<char>(beyond >> 24)};
    file.seekp(last);
    file.write(bytes, 4);
  }
  return path;
}

// Four damaged files and one intact file go to the invert bundle in a single run. Each damaged
// file must be refused by name and left unchanged, while the intact file after them must still be
// converted.
TEST(TiffSource, ImageDataBeyondTheEndIsNotDecodedAndTheBatchGoesOn) {
  const BlockLayout layouts[] = {
      {"deflate-strips.tif", PHOTOMETRIC_RGB, 8, 3, COMPRESSION_ADOBE_DEFLATE, false},
      {"plain-tiles.tif", PHOTOMETRIC_MINISBLACK, 16, 1, COMPRESSION_NONE, true},
      // Layouts that libtiff's RGBA reader decodes.
      {"ycbcr-strips.tif", PHOTOMETRIC_YCBCR, 8, 3, COMPRESSION_NONE, false},
      {"bilevel-deflate-tiles.tif", PHOTOMETRIC_MINISBLACK, 1, 1, COMPRESSION_ADOBE_DEFLATE, true},
  };
  const tavrin::testing::TemporaryDirectory folder;
  std::vector<std::string> files;
  std::vector<std::vector<char>> before;
  for (const BlockLayout& layout : layouts) {
    files.push_back(writeWithLastBlockPastTheEnd(folder.path() / layout.name, layout).string());
    before.push_back(bytesOf(files.back()));
  }
  const auto good = writeGeoTiff(folder.path() / "whole.tif", false, false);
  const std::vector<char> goodBefore = bytesOf(good);
  files.push_back(good.string());
  const auto result = tavrin::testing::runProcess(
      std::filesystem::path(TAVRIN_BUILD_DIR) / "bundles/TavrinQuickActionInvert.appex/TavrinQuickActionInvert", files,
      {"TAVRIN_UI=terminal"});
  // Exit status 1 marks that at least one file failed without the run being cut short.
  EXPECT_EQ(result.exitStatus, 1);
  for (std::size_t i = 0; i < std::size(layouts); ++i) {
    EXPECT_NE(result.standardError.find(std::string(layouts[i].name) + ": the image could not be decoded.\n"),
              std::string::npos)
        << layouts[i].name << "\n" << result.standardError;
    EXPECT_EQ(bytesOf(files[i]), before[i]) << layouts[i].name;
  }
  // No message names whole.tif, so no error was reported for it.
  EXPECT_EQ(result.standardError.find("whole.tif"), std::string::npos) << result.standardError;
  // Its bytes changed, so it was converted after the damaged files had failed.
  EXPECT_NE(bytesOf(good), goodBefore);
}

}  // namespace
}  // namespace tavrin::quickaction
