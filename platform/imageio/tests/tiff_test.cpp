// TIFF layouts the writer does not produce, made here with libtiff: tiles (contiguous and in
// separate planes) and 32-bit floating-point samples; rows read a band at a time, reading only
// the strips and tiles under the band; the writer's bands.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "platform/graphics/color_space.hpp"

#include "platform/imageio/image_source.hpp"
#include "platform/imageio/tests/test_images.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::imageio {
namespace {

// One TIFF to generate: bits per sample, samples per pixel, a PLANARCONFIG_* value, a
// SAMPLEFORMAT_* value, and whether the data goes in tiles or in strips. The name also names the
// file, so each layout gets its own file in the folder.
struct Layout {
  const char* name;
  std::uint16_t bits, samples, planar, format;
  bool tiled;
};

// Sample value of channel c at (x, y), as written (16-bit scale for integers, 0..1 for floats).
double valueAt(std::size_t x, std::size_t y, std::size_t c) { return static_cast<double>((x * 1000 + y * 700 + c * 9000) % 65536); }

// Writes a deflate-compressed TIFF whose every sample comes from valueAt, and returns its path.
// Width and height need not be multiples of 16: with width 37 the tiles start at columns 0, 16 and
// 32, and the last one also holds columns 37..47, which lie outside the image.
std::filesystem::path writeTiff(const std::filesystem::path& folder, const Layout& layout, std::uint32_t width,
                                std::uint32_t height) {
  const auto path = folder / (std::string(layout.name) + ".tif");
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
  // Three or four samples are written as RGB and one or two as grey, so the fourth or second
  // sample is the extra one.
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, layout.planar);
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, layout.format);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  // The extra sample is declared unassociated alpha, which is why the test expects hasAlpha
  // exactly for two and four samples.
  if (layout.samples == 2 || layout.samples == 4) {
    const std::uint16_t alpha[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, alpha);
  }
  // Bytes per sample: 1, 2, 4 or 8 for 8, 16, 32 or 64 bits.
  const std::size_t sampleBytes = layout.bits / 8;
  // With contiguous samples there is one plane holding every sample of a pixel side by side. With
  // separate planes there is one plane per sample, each holding one sample per pixel.
  const std::size_t perPixel = layout.planar == PLANARCONFIG_CONTIG ? layout.samples : 1;
  const std::size_t planes = layout.planar == PLANARCONFIG_CONTIG ? 1 : layout.samples;
  // Stores valueAt in the layout's format, in host order. Doubles and floats are scaled by 1/65535
  // into 0..1. 16-bit samples keep the value as it is. 8-bit samples keep its high byte, so
  // valueAt(1, 0, 0) = 1000 is stored as 1000 >> 8 = 3.
  const auto put = [&](std::uint8_t* at, std::size_t x, std::size_t y, std::size_t c) {
    const double v = valueAt(x, y, c);
    if (layout.format == SAMPLEFORMAT_IEEEFP && layout.bits == 64) {
      const double d = v / 65535.0;
      std::memcpy(at, &d, 8);
    } else if (layout.format == SAMPLEFORMAT_IEEEFP) {
      const float f = static_cast<float>(v / 65535.0);
      std::memcpy(at, &f, 4);
    } else if (layout.bits == 16) {
      const auto s = static_cast<std::uint16_t>(v);
      std::memcpy(at, &s, 2);
    } else {
      *at = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> 8);
    }
  };
  // Tiles of 16 × 16 are written plane by plane, each plane row of tiles by row of tiles.
  if (layout.tiled) {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
    // TIFFTileSize depends on the tile dimensions, so it is asked only after they are set. Per
    // plane it is 16 · 16 · perPixel · sampleBytes bytes.
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tiff)));
    for (std::size_t plane = 0; plane < planes; ++plane)
      for (std::uint32_t ty = 0; ty < height; ty += 16)
        for (std::uint32_t tx = 0; tx < width; tx += 16) {
          std::fill(tile.begin(), tile.end(), 0);
          for (std::size_t y = 0; y < 16; ++y)
            for (std::size_t x = 0; x < 16; ++x)
              for (std::size_t c = 0; c < perPixel; ++c)
                put(&tile[((y * 16 + x) * perPixel + c) * sampleBytes], tx + x, ty + y, planes > 1 ? plane : c);
          // The z coordinate is 0, and the plane index is passed as the sample plane to write.
          TIFFWriteTile(tiff, tile.data(), tx, ty, 0, static_cast<std::uint16_t>(plane));
        }
  } else {
    // Strips of 5 rows, so 21 rows make 5 strips and the last strip holds a single row.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 5);
    std::vector<std::uint8_t> line(width * perPixel * sampleBytes);
    for (std::size_t plane = 0; plane < planes; ++plane)
      for (std::uint32_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x)
          for (std::size_t c = 0; c < perPixel; ++c) put(&line[(x * perPixel + c) * sampleBytes], x, y, planes > 1 ? plane : c);
        // Rows are written in order, all of one plane before the next.
        TIFFWriteScanline(tiff, line.data(), y, static_cast<std::uint16_t>(plane));
      }
  }
  // The directory is written before the close, so the file is complete when ImageSource opens it.
  TIFFWriteDirectory(tiff);
  TIFFClose(tiff);
  return path;
}

// Each layout is decoded whole. Integers wider than 8 bits and all floating-point samples come
// back at 16 bits, and 8-bit ones stay at 8. Samples are checked on a grid that crosses tile and
// strip edges.
TEST(TiffTest, TilesPlanesAndFloatsKeepTheirSamples) {
  const Layout layouts[] = {
      {"tiled-rgb16", 16, 3, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, true},
      {"tiled-planar-rgb8", 8, 3, PLANARCONFIG_SEPARATE, SAMPLEFORMAT_UINT, true},
      {"tiled-gray-alpha16", 16, 2, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, true},
      {"strips-planar-rgba16", 16, 4, PLANARCONFIG_SEPARATE, SAMPLEFORMAT_UINT, false},
      {"strips-float-rgb", 32, 3, PLANARCONFIG_CONTIG, SAMPLEFORMAT_IEEEFP, false},
      {"strips-double-gray", 64, 1, PLANARCONFIG_CONTIG, SAMPLEFORMAT_IEEEFP, false},
      {"tiled-planar-double-rgba", 64, 4, PLANARCONFIG_SEPARATE, SAMPLEFORMAT_IEEEFP, true},
  };
  const tavrin::testing::TemporaryDirectory folder;
  const std::uint32_t width = 37, height = 21;  // not a multiple of the tile size
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const auto image = ImageSource(writeTiff(folder.path(), layout, width, height)).createImage(0);
    ASSERT_EQ(image.width(), width);
    ASSERT_EQ(image.height(), height);
    EXPECT_EQ(image.samplesPerPixel(), layout.samples);
    // A 64-bit double layout also reads back at 16 bits per component, not 64.
    EXPECT_EQ(image.bitsPerComponent(), layout.bits == 8 ? 8u : 16u);
    EXPECT_EQ(image.hasAlpha(), layout.samples == 2 || layout.samples == 4);
    for (std::size_t y = 0; y < height; y += 5)
      for (std::size_t x = 0; x < width; x += 3)
        for (std::size_t c = 0; c < layout.samples; ++c) {
          // sample16 widens 8-bit samples by 257, so the expected value is the stored high byte
          // times 257. For example valueAt(0, 1, 0) = 700 gives 2, which is expected as 514. The
          // tolerance of 1 absorbs rounding in the float and double layouts.
          const double expected = layout.bits == 8 ? static_cast<double>((static_cast<std::uint32_t>(valueAt(x, y, c)) >> 8) * 257)
                                                   : valueAt(x, y, c);
          ASSERT_NEAR(testing::sample16(image, x, y, c), expected, 1.0) << x << "," << y << " sample " << c;
        }
  }
}

// An 8-bit image of `photometric` whose pixels hold sample values 10·s + x in sample s, with the
// ExtraSamples given (none: the tag is left out).
std::filesystem::path writeWithExtras(const std::filesystem::path& path, std::uint16_t photometric,
                                      std::uint16_t samples, std::vector<std::uint16_t> extras) {
  // A 4 × 2 image with no compression tag set. Both rows are the same, so sample s of pixel x
  // holds 10·s + x.
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 4);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 2);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
  // With no extras the tag is omitted entirely, unlike an ExtraSamples entry that says
  // "unspecified".
  if (!extras.empty()) TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(extras.size()), extras.data());
  std::vector<std::uint8_t> line(4u * samples);
  for (std::size_t x = 0; x < 4; ++x)
    for (std::size_t s = 0; s < samples; ++s) line[x * samples + s] = static_cast<std::uint8_t>(10 * s + x);
  for (std::uint32_t y = 0; y < 2; ++y) TIFFWriteScanline(tiff, line.data(), y, 0);
  TIFFWriteDirectory(tiff);
  TIFFClose(tiff);
  return path;
}

// An extra sample counts as alpha only when ExtraSamples declares it so. Undeclared and
// unspecified extras are dropped from the decoded image, leaving the colour samples plus alpha
// when there is one. In the third case sample 3 is dropped and sample 4, holding 40 + x, becomes
// the alpha.
TEST(TiffTest, ExtraSamplesAreAlphaOnlyWhereDeclaredSo) {
  struct Case {
    const char* name;
    std::uint16_t photometric, samples;
    std::vector<std::uint16_t> extras;
    std::size_t colours;
    std::optional<std::size_t> alphaSample;
  };
  const Case cases[] = {
      {"gray, one undeclared extra", PHOTOMETRIC_MINISBLACK, 2, {}, 1, std::nullopt},
      {"RGB, one unspecified extra", PHOTOMETRIC_RGB, 4, {EXTRASAMPLE_UNSPECIFIED}, 3, std::nullopt},
      {"RGB, unspecified then alpha", PHOTOMETRIC_RGB, 5, {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNASSALPHA}, 3, 4},
      {"gray, alpha", PHOTOMETRIC_MINISBLACK, 2, {EXTRASAMPLE_UNASSALPHA}, 1, 1},
  };
  const tavrin::testing::TemporaryDirectory folder;
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    const ImageSource source(writeWithExtras(folder.path() / "extras.tif", item.photometric, item.samples, item.extras));
    // The properties report alpha the same way before any pixels are decoded.
    EXPECT_EQ(source.properties(0).find("HasAlpha")->flag(), item.alphaSample.has_value());
    const graphics::Image image = source.createImage(0);
    ASSERT_EQ(image.hasAlpha(), item.alphaSample.has_value());
    ASSERT_EQ(image.samplesPerPixel(), item.colours + (item.alphaSample ? 1 : 0));
    for (std::size_t x = 0; x < 4; ++x) {
      // Row 1 is enough because both rows were written alike. The colour samples keep their stored
      // values, so only dropped extras change where later samples sit.
      for (std::size_t c = 0; c < item.colours; ++c) EXPECT_EQ(image.row(1)[x * image.samplesPerPixel() + c], 10 * c + x);
      if (item.alphaSample) {
        EXPECT_EQ(image.row(1)[x * image.samplesPerPixel() + item.colours], 10 * *item.alphaSample + x);
      }
    }
  }
}

// A one-pixel float CIELAB image must come back as 16-bit Lab. L 50 maps to 0.5 · 65535. a 20 maps
// to (20 + 128) / 255 · 65535 ≈ 38035.6, and b −30 maps to 98 / 255 · 65535 ≈ 25185.9.
TEST(TiffTest, FloatingPointLabIsReadInItsOwnUnits) {
  // L* 0..100 and a*, b* −128..127 as stored, against the Lab space's 16-bit encoding.
  const float pixel[] = {50.0f, 20.0f, -30.0f};
  const tavrin::testing::TemporaryDirectory folder;
  const auto path = folder.path() / "lab-float.tif";
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 1);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 32);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CIELAB);
  // TIFFWriteScanline takes a non-const buffer, hence the cast. No TIFFWriteDirectory is called
  // before TIFFClose here; the close is left to write the directory.
  TIFFWriteScanline(tiff, const_cast<float*>(pixel), 0, 0);
  TIFFClose(tiff);
  const graphics::Image image = ImageSource(path).createImage(0);
  ASSERT_EQ(image.colorSpace()->model(), graphics::ColorModel::lab);
  EXPECT_NEAR(testing::sample16(image, 0, 0, 0), 0.5 * 65535, 1);
  EXPECT_NEAR(testing::sample16(image, 0, 0, 1), (20.0 + 128) / 255 * 65535, 1);
  EXPECT_NEAR(testing::sample16(image, 0, 0, 2), (-30.0 + 128) / 255 * 65535, 1);
}

// For each layout the row reader must describe the same pixel format as the whole decode and
// deliver the same bytes, without row padding. This must hold for bands of 1 row, of 7 rows, and
// of 100 rows, where a single read takes all 40 rows.
TEST(TiffTest, RowsOfEveryLayoutAreTheWholeImagesRows) {
  const Layout layouts[] = {
      {"strips-rgb8", 8, 3, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, false},
      {"strips-gray16", 16, 1, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, false},
      {"strips-planar-gray-alpha8", 8, 2, PLANARCONFIG_SEPARATE, SAMPLEFORMAT_UINT, false},
      {"strips-planar-rgba16", 16, 4, PLANARCONFIG_SEPARATE, SAMPLEFORMAT_UINT, false},
      {"strips-float-rgb", 32, 3, PLANARCONFIG_CONTIG, SAMPLEFORMAT_IEEEFP, false},
      {"tiled-rgb16", 16, 3, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, true},
      {"tiled-planar-rgba8", 8, 4, PLANARCONFIG_SEPARATE, SAMPLEFORMAT_UINT, true},
      {"tiled-gray-alpha16", 16, 2, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, true},
      {"tiled-float-rgb", 32, 3, PLANARCONFIG_CONTIG, SAMPLEFORMAT_IEEEFP, true},
      {"strips-double-rgb", 64, 3, PLANARCONFIG_CONTIG, SAMPLEFORMAT_IEEEFP, false},
  };
  const tavrin::testing::TemporaryDirectory folder;
  for (const Layout& layout : layouts) {
    // 40 rows: bands of 7 cross strips of 5 and tiles of 16, and end short.
    const ImageSource source(writeTiff(folder.path(), layout, 37, 40));
    const graphics::Image image = source.createImage(0);
    const auto reader = source.rowReader(0);
    ASSERT_TRUE(reader.has_value()) << layout.name;
    EXPECT_EQ(reader->format().bitsPerPixel, image.bitsPerPixel()) << layout.name;
    EXPECT_EQ(reader->format().alphaInfo, image.alphaInfo()) << layout.name;
    for (std::size_t band : {1u, 7u, 100u})
      EXPECT_EQ(testing::pixelsInBands(source, band), testing::tightPixels(image)) << layout.name << ", bands of " << band;
  }
}

// The file with the data of its last strip or tile overwritten: only a band reaching it fails.
std::filesystem::path withLastBlockDamaged(const std::filesystem::path& path, bool tiled) {
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  std::uint64_t* offsets = nullptr;
  std::uint64_t* counts = nullptr;
  // The tables belong to the open TIFF, so the needed entries are copied out before TIFFClose.
  TIFFGetField(tiff, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets);
  TIFFGetField(tiff, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts);
  const std::uint32_t last = (tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff)) - 1;
  const std::uint64_t offset = offsets[last], count = counts[last];
  TIFFClose(tiff);
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(offset));
  const std::string junk(count, '\xFF');
  file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  return path;
}

// The first band of 10 rows lies in intact strips or in the first row of tiles, so it must
// succeed. Reading on must fail once a band reaches the damaged block, and a whole decode must
// fail too.
TEST(TiffTest, ABandReadsOnlyTheStripsOrTilesUnderIt) {
  const Layout layouts[] = {{"damaged-strips", 8, 3, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, false},
                            {"damaged-tiles", 16, 3, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, true}};
  const tavrin::testing::TemporaryDirectory folder;
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const ImageSource source(withLastBlockDamaged(writeTiff(folder.path(), layout, 37, 40), layout.tiled));
    auto reader = source.rowReader(0);
    ASSERT_TRUE(reader.has_value());
    const std::size_t rowBytes = reader->format().bytesPerRow();
    std::vector<std::uint8_t> rows(rowBytes * 40);
    // The first strips and the first row of tiles are whole.
    ASSERT_EQ(reader->read(rows.data(), rowBytes, 10), 10u);
    // The loop ends either when an error is thrown or when read returns 0. If it returns 0 without
    // an error, failureOf gives nothing and the expectation fails.
    EXPECT_EQ(testing::failureOf([&] {
                while (reader->read(rows.data(), rowBytes, 10) > 0) {
                }
              }),
              ImageIOError::Kind::decodeFailed);
    EXPECT_EQ(testing::failureOf([&] { (void)source.createImage(0); }), ImageIOError::Kind::decodeFailed);
  }
}

// An uncompressed YCbCr image with no subsampling, which the row reader declines. createImage must
// still decode it through the fallback.
TEST(TiffTest, LayoutsTheRowReaderDoesNotTakeAreDecodedWhole) {
  // Uncompressed YCbCr: libtiff's RGBA reader converts it.
  const tavrin::testing::TemporaryDirectory folder;
  const auto path = folder.path() / "ycbcr.tif";
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 20);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 20);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
  TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 5);
  // Y rises by 10 per pixel, and Cb = Cr = 128 carries no colour, so brightness rises from left to
  // right.
  std::vector<std::uint8_t> line(60);
  for (std::size_t x = 0; x < 20; ++x) {
    line[3 * x] = static_cast<std::uint8_t>(10 * x);
    line[3 * x + 1] = line[3 * x + 2] = 128;
  }
  for (std::uint32_t y = 0; y < 20; ++y) TIFFWriteScanline(tiff, line.data(), y, 0);
  TIFFWriteDirectory(tiff);
  TIFFClose(tiff);
  const ImageSource source(path);
  EXPECT_FALSE(source.rowReader(0).has_value());
  const graphics::Image image = source.createImage(0);
  ASSERT_EQ(image.width(), 20u);
  ASSERT_EQ(image.height(), 20u);
  // Brighter to the right, the same in every row.
  EXPECT_LT(image.row(7)[4], image.row(7)[4 * 19]);
  EXPECT_EQ(image.row(7)[4 * 19], image.row(19)[4 * 19]);
}

// Keeps what it is given, and how much had arrived by each rewrite.
class RecordingSink final : public ByteSink {
 public:
  // Appended bytes are counted in writes and size. writeAt patches bytes already sent, so it adds
  // to rewrites but not to size.
  void write(std::span<const std::uint8_t> bytes) override {
    memory.write(bytes);
    ++writes;
    size += bytes.size();
  }
  void writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    memory.writeAt(offset, bytes);
    ++rewrites;
  }
  MemorySink memory;
  std::size_t writes = 0, rewrites = 0, size = 0;
};

// The TIFF row writer must send its head in a single write when it is created, and send strips as
// bands fill them. finish then patches the two strip tables in place. The result must equal a
// whole-image encode, and its metadata must read back.
TEST(TiffTest, StripsGoToTheSinkAsTheyFillWithTheMetadataAheadOfThem) {
  using graphics::ColorSpace;
  Properties exif;
  exif.set("LensModel", std::string("rows on their way"));
  Properties tiff;
  tiff.set("Make", std::string("Maker"));
  Properties described{{"Orientation", 8}, {"DPIWidth", 72.0}, {"DPIHeight", 72.0}};
  described.set("{Exif}", exif);
  described.set("{TIFF}", tiff);
  described.set("XMP", std::string("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>"));
  struct Case {
    const char* name;
    graphics::Image image;
    Properties properties;
  };
  const Case cases[] = {
      {"16-bit RGB with metadata", testing::gradientImage(400, 300, 16, ColorSpace::named(graphics::names::sRGB)),
       described},
      {"8-bit gray, nothing but pixels",
       testing::gradientImage(9000, 40, 8, ColorSpace::named(graphics::names::genericGrayGamma2_2)), {}},
      {"one strip", testing::gradientImage(30, 20, 8, ColorSpace::named(graphics::names::sRGB)), described},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    const std::size_t height = item.image.height();
    RecordingSink sink;
    auto writer = makeRowWriter("public.tiff", RowFormat::of(item.image), item.properties, sink);
    ASSERT_TRUE(writer.has_value());
    // The head, directory and metadata included, goes out before any row.
    EXPECT_EQ(sink.writes, 1u);
    // The head size is kept so that strip data sent after the first half can be told apart from
    // it.
    const std::size_t head = sink.size;
    writer->write(testing::bandOf(item.image, 0, height / 2));
    // The 20-row image may fit in one strip, so nothing need go out before finish. The check is
    // skipped for it.
    if (height > 20) {
      EXPECT_GT(sink.writes, 1u);
      EXPECT_GT(sink.size, head);
    }
    writer->write(testing::bandOf(item.image, height / 2, height - height / 2));
    writer->finish();
    EXPECT_EQ(sink.rewrites, 2u);  // the two strip tables

    const Bytes file = sink.memory.take();
    EXPECT_EQ(file, encodeImage(item.image, "public.tiff", item.properties));
    const ImageSource back(std::make_shared<const Bytes>(file), "streamed.tif");
    const Properties read = back.properties(0);
    if (!item.properties.empty()) {
      EXPECT_EQ(read.find("Orientation")->integer(), 8);
      EXPECT_EQ(read.dictionary("{TIFF}")->find("Make")->text(), "Maker");
      EXPECT_EQ(read.dictionary("{Exif}")->find("LensModel")->text(), "rows on their way");
    }
    const graphics::Image decoded = back.createImage(0);
    EXPECT_EQ(decoded.width(), item.image.width());
    EXPECT_EQ(decoded.height(), height);
    // Decoding and writing again in bands must give the original's bytes, so the decode loses
    // nothing and the encode depends only on pixels and properties.
    EXPECT_EQ(testing::writeInBands(decoded, "public.tiff", item.properties),
              encodeImage(item.image, "public.tiff", item.properties));
  }
}

// The band heights 1, 5, 2, 37, 64 and 3, cycled, must give the same bytes as encodeImage for each
// colour model and alpha layout, and the result must read back.
TEST(TiffTest, BandsGiveTheBytesOfTheWholeEncode) {
  using graphics::AlphaInfo;
  using graphics::ColorSpace;
  namespace names = graphics::names;
  struct Case {
    const char* name;
    graphics::Image image;
  };
  const Case cases[] = {
      {"RGB 8", testing::gradientImage(300, 130, 8, ColorSpace::named(names::sRGB))},
      {"RGBA 16 premultiplied",
       testing::gradientImage(90, 61, 16, ColorSpace::named(names::displayP3), AlphaInfo::premultipliedLast)},
      {"gray 16", testing::gradientImage(64, 70, 16, ColorSpace::named(names::genericGrayGamma2_2))},
      {"CMYK 8", testing::gradientImage(50, 40, 8, ColorSpace::named(names::genericCMYK))},
      {"Lab 8", testing::gradientImage(33, 17, 8, ColorSpace::named(names::genericLab))},
      // A skipped sample dropped, alpha moved last.
      {"ARGB 8", testing::gradientImage(31, 17, 8, ColorSpace::named(names::sRGB), AlphaInfo::first)},
  };
  const Properties properties{{"DPIWidth", 300.0}, {"DPIHeight", 150.0}, {"Orientation", 6}};
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    const Bytes whole = encodeImage(item.image, "public.tiff", properties);
    EXPECT_EQ(testing::writeInBands(item.image, "public.tiff", properties), whole);
    const ImageSource back(std::make_shared<const Bytes>(whole), item.name);
    EXPECT_EQ(back.properties(0).find("Orientation")->integer(), 6);
    EXPECT_EQ(back.createImage(0).height(), item.image.height());
  }
  // Rows that do not fit, and rows missing at the end.
  DiscardingSink discarded;
  const graphics::Image rgb = testing::gradientImage(20, 10, 8, ColorSpace::named(names::sRGB));
  EXPECT_EQ(testing::failureOf([&] {
              auto writer = makeRowWriter("public.tiff", RowFormat::of(rgb), {}, discarded);
              writer->write(testing::gradientImage(20, 2, 16, ColorSpace::named(names::sRGB)));
            }),
            ImageIOError::Kind::encodeFailed);
  EXPECT_EQ(testing::failureOf([&] {
              auto writer = makeRowWriter("public.tiff", RowFormat::of(rgb), {}, discarded);
              writer->write(testing::bandOf(rgb, 0, 9));
              writer->finish();
            }),
            ImageIOError::Kind::encodeFailed);
}

}  // namespace
}  // namespace tavrin::imageio
