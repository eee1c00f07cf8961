// TIFFs from cameras, raw developers and scanners keep the camera's Make; they are TIFFs all the
// same. Raw files are told by what they hold, and a file the raw reader refuses is read as TIFF.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "platform/imageio/codec.hpp"
#include "platform/imageio/image_source.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::imageio {
namespace {

struct CameraTiff {
  const char* name;
  const char* make;
  bool bigEndian;
  std::uint16_t compression;
  // A sub-IFD holding a colour filter array image, as raw files keep their sensor data.
  bool cfaSubIfd;
};

// Writes an 8-bit RGB TIFF of 24 × 16 pixels, left half red, with Make and Model tags.
std::filesystem::path writeCameraTiff(const std::filesystem::path& folder, const CameraTiff& layout) {
  const auto path = folder / (std::string(layout.name) + ".tif");
  TIFF* tiff = TIFFOpen(path.c_str(), layout.bigEndian ? "wb" : "wl");
  const auto writeRgb = [&](std::uint32_t width, std::uint32_t height) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
    TIFFSetField(tiff, TIFFTAG_MAKE, layout.make);
    TIFFSetField(tiff, TIFFTAG_MODEL, "Model 1");
    std::vector<std::uint8_t> row(width * 3);
    for (std::uint32_t x = 0; x < width; ++x) row[3 * x] = x < width / 2 ? 255 : 0;
    for (std::uint32_t y = 0; y < height; ++y) TIFFWriteScanline(tiff, row.data(), y, 0);
  };
  if (layout.cfaSubIfd) {
    toff_t placeholder = 0;
    TIFFSetField(tiff, TIFFTAG_SUBIFD, 1, &placeholder);
  }
  writeRgb(24, 16);
  TIFFWriteDirectory(tiff);
  if (layout.cfaSubIfd) {
    // 16-bit sensor samples under a CFA photometric, too few and too small for a raw reader.
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 8);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 8);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, 32803);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    std::vector<std::uint16_t> row(8, 1000);
    for (std::uint32_t y = 0; y < 8; ++y) TIFFWriteScanline(tiff, row.data(), y, 0);
    TIFFWriteDirectory(tiff);
  }
  TIFFClose(tiff);
  return path;
}

TEST(CameraTiff, APlainTiffWithACameraMakeIsReadAsTiff) {
  const tavrin::testing::TemporaryDirectory folder;
  const CameraTiff files[] = {
      {"nikon", "NIKON CORPORATION", false, COMPRESSION_NONE, false},
      {"nikon-packbits-big-endian", "NIKON CORPORATION", true, COMPRESSION_PACKBITS, false},
      {"sony-lzw", "SONY", false, COMPRESSION_LZW, false},
      {"pentax-deflate", "PENTAX Corporation", true, COMPRESSION_ADOBE_DEFLATE, false},
      {"canon", "Canon", false, COMPRESSION_NONE, false},
      // Classified as raw by its sub-IFD; the raw reader refuses it and the TIFF reader reads it.
      {"nikon-with-cfa-sub-ifd", "NIKON CORPORATION", false, COMPRESSION_NONE, true},
  };
  for (const CameraTiff& file : files) {
    SCOPED_TRACE(file.name);
    const ImageSource source(writeCameraTiff(folder.path(), file));
    EXPECT_EQ(source.typeIdentifier(), "public.tiff");
    const Properties properties = source.properties(0);
    EXPECT_EQ(properties.find(keys::pixelWidth)->integer(), 24);
    ASSERT_NE(properties.dictionary(keys::tiffDictionary), nullptr);
    EXPECT_EQ(properties.dictionary(keys::tiffDictionary)->find("Make")->text(), file.make);
    const graphics::Image image = source.createImage(0);
    ASSERT_EQ(image.width(), 24u);
    EXPECT_EQ(image.row(0)[0], 255) << "left half red";
    EXPECT_EQ(image.row(0)[image.samplesPerPixel() * 23], 0) << "right half black";
  }
}

// Writes an 8 × 8 TIFF of 16-bit sensor samples under `photometric`, with a Make tag and, for a
// DNG, its version tag.
std::filesystem::path writeSensorTiff(const std::filesystem::path& folder, const char* name, const char* make,
                                      std::uint16_t photometric, bool dng) {
  const auto path = folder / (std::string(name) + ".tif");
  TIFF* tiff = TIFFOpen(path.c_str(), "wl");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 8);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 8);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tiff, TIFFTAG_MAKE, make);
  if (dng) {
    const std::uint8_t version[4] = {1, 4, 0, 0};
    TIFFSetField(tiff, TIFFTAG_DNGVERSION, version);
  }
  std::vector<std::uint16_t> row(8, 1000);
  for (std::uint32_t y = 0; y < 8; ++y) TIFFWriteScanline(tiff, row.data(), y, 0);
  TIFFClose(tiff);
  return path;
}

std::string rawTypeOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  return std::string(detail::rawCodec.sniff(bytes));
}

TEST(CameraTiff, RawIsToldByWhatTheFileHoldsAndNamedByItsMake) {
  const tavrin::testing::TemporaryDirectory folder;
  const struct {
    std::filesystem::path file;
    const char* type;
  } rows[] = {
      {writeCameraTiff(folder.path(), {"rgb", "NIKON CORPORATION", false, COMPRESSION_NONE, false}), ""},
      {writeCameraTiff(folder.path(), {"rgb-cfa-sub-ifd", "NIKON CORPORATION", true, COMPRESSION_NONE, true}),
       "com.nikon.raw-image"},
      {writeSensorTiff(folder.path(), "cfa", "SONY", 32803, false), "com.sony.arw-raw-image"},
      {writeSensorTiff(folder.path(), "linear-raw", "PENTAX", 34892, false), "com.pentax.raw-image"},
      {writeSensorTiff(folder.path(), "cfa-unknown-maker", "Example", 32803, false), "public.camera-raw-image"},
      {writeSensorTiff(folder.path(), "gray-dng", "Example", PHOTOMETRIC_MINISBLACK, true), "com.adobe.raw-image"},
      {writeSensorTiff(folder.path(), "gray", "NIKON CORPORATION", PHOTOMETRIC_MINISBLACK, false), ""},
  };
  for (const auto& row : rows) EXPECT_EQ(rawTypeOf(row.file), row.type) << row.file.filename();
}

TEST(CameraTiff, RawFilesAreStillRaw) {
  const auto corpus = tavrin::testing::corpusDirectory();
  if (corpus.empty()) GTEST_SKIP() << "the image corpus is absent";
  const ImageSource dng(corpus / "dng-bayer-14bit-uncompressed.dng");
  EXPECT_EQ(dng.typeIdentifier(), "com.adobe.raw-image");
  EXPECT_EQ(dng.properties(0).find(keys::depth)->integer(), 16);
}

TEST(CameraTiff, AFileNoReaderOpensReportsTheFirstRefusal) {
  const tavrin::testing::TemporaryDirectory folder;
  // A TIFF header whose IFD0 holds a DNGVersion and nothing else: raw by its tag, and no TIFF.
  const std::string bytes("II*\0\x08\0\0\0\x01\0\x12\xc6\x01\0\x04\0\0\0\x01\x04\0\0\0\0\0\0", 26);
  try {
    const ImageSource source(folder.writeFile("empty.dng", bytes));
    FAIL() << "opened as " << source.typeIdentifier();
  } catch (const ImageIOError& error) {
    EXPECT_EQ(error.kind(), ImageIOError::Kind::unreadable);
    EXPECT_NE(std::string(error.what()).find("camera raw"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace tavrin::imageio
