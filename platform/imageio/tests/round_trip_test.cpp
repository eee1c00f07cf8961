// Encoding: every writable type over the layouts it holds, read back through the sources; the ICC
// profile, lossy quality and metadata written back; the refusals.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>

#include "platform/graphics/lcms.hpp"
#include "platform/imageio/image_destination.hpp"
#include "platform/imageio/image_source.hpp"
#include "platform/imageio/tests/test_images.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::imageio {
namespace {

using graphics::AlphaInfo;
using graphics::ColorModel;
using graphics::ColorSpace;
namespace names = graphics::names;
using testing::gradientImage;
using testing::sample16;

ImageSource sourceOf(const Bytes& bytes, const char* name = "encoded") {
  return ImageSource(std::make_shared<const Bytes>(bytes), name);
}

// Both fields use the 16-bit sample scale: `largest` is the maximum absolute difference and `mean`
// is averaged over the colour samples only.
struct Difference {
  std::uint32_t largest = 0;
  double mean = 0;
};

// Difference of the samples (16-bit scale), un-premultiplying either side; nearly transparent
// pixels, whose colour is not kept exactly, are left out.
Difference differenceOf(const graphics::Image& a, const graphics::Image& b) {
  // The component count leaves out alpha, so alpha is read as component index `colours`.
  const std::size_t colours = static_cast<std::size_t>(a.colorSpace()->componentCount());
  std::uint32_t largest = 0;
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t y = 0; y < a.height(); ++y)
    for (std::size_t x = 0; x < a.width(); ++x) {
      // For a premultiplied image the value is scaled by 65535 / alpha; a value of 16384 at alpha
      // 32768 becomes 32767.5. Zero alpha gives 0.
      const auto straight = [&](const graphics::Image& image, std::size_t c) -> double {
        const double value = sample16(image, x, y, c);
        if (!image.isPremultiplied()) return value;
        const double alpha = sample16(image, x, y, colours);
        return alpha == 0 ? 0 : value * 65535.0 / alpha;
      };
      // Alpha below 2000 of 65535, about 3%, marks a pixel whose colour is skipped.
      const bool transparent = a.hasAlpha() && sample16(a, x, y, colours) < 2000;
      for (std::size_t c = 0; c < colours && !transparent; ++c) {
        const auto difference = static_cast<std::uint32_t>(std::lround(std::abs(straight(a, c) - straight(b, c))));
        largest = std::max(largest, difference);
        sum += difference;
        ++count;
      }
      // Alpha is compared for every pixel, transparent ones included, and feeds only `largest`,
      // never the mean.
      if (a.hasAlpha() && b.hasAlpha())
        largest = std::max(largest, static_cast<std::uint32_t>(std::abs(static_cast<int>(sample16(a, x, y, colours)) -
                                                                        static_cast<int>(sample16(b, x, y, colours)))));
    }
  // If every pixel was skipped as transparent, the mean is 0.
  return {largest, count == 0 ? 0.0 : sum / static_cast<double>(count)};
}

TEST(RoundTripTest, WritableTypesComeFromTheRegistry) {
  const std::set<std::string, std::less<>> expected{"public.jpeg", "public.png",  "public.tiff",
                                                    "public.heic", "public.heif", "public.avif"};
  // "public.heif" is expected alongside "public.heic" as a separate writable type.
  EXPECT_EQ(writableTypes(), expected);
}

TEST(RoundTripTest, EachTypeKeepsItsLayouts) {
  struct Row {
    const char* type;
    std::string_view space;
    int bits;
    AlphaInfo alpha;
    int readBits;        // what comes back
    bool readAlpha;
    ColorModel readModel;
    std::uint32_t tolerance;  // largest difference on the 16-bit scale; lossy types: the mean
  };
  // Where alpha is dropped on read, as in the 16-bit JPEG row that comes back 8-bit without alpha,
  // the pixel comparison below is skipped.
  const Row rows[] = {
      {"public.png", names::sRGB, 8, AlphaInfo::none, 8, false, ColorModel::rgb, 0},
      {"public.png", names::sRGB, 16, AlphaInfo::last, 16, true, ColorModel::rgb, 0},
      {"public.png", names::genericGrayGamma2_2, 16, AlphaInfo::none, 16, false, ColorModel::monochrome, 0},
      {"public.png", names::genericGrayGamma2_2, 8, AlphaInfo::premultipliedLast, 8, true, ColorModel::monochrome, 600},
      {"public.tiff", names::sRGB, 16, AlphaInfo::premultipliedLast, 16, true, ColorModel::rgb, 0},
      {"public.tiff", names::displayP3, 8, AlphaInfo::last, 8, true, ColorModel::rgb, 0},
      {"public.tiff", names::genericCMYK, 8, AlphaInfo::none, 8, false, ColorModel::cmyk, 0},
      {"public.tiff", names::genericLab, 8, AlphaInfo::none, 8, false, ColorModel::lab, 0},
      {"public.tiff", names::genericGrayGamma2_2, 8, AlphaInfo::none, 8, false, ColorModel::monochrome, 0},
      {"public.jpeg", names::sRGB, 8, AlphaInfo::none, 8, false, ColorModel::rgb, 300},
      {"public.jpeg", names::adobeRGB1998, 16, AlphaInfo::last, 8, false, ColorModel::rgb, 300},
      {"public.jpeg", names::genericGrayGamma2_2, 8, AlphaInfo::none, 8, false, ColorModel::monochrome, 300},
      {"public.jpeg", names::genericCMYK, 8, AlphaInfo::none, 8, false, ColorModel::cmyk, 300},
      {"public.heic", names::displayP3, 8, AlphaInfo::none, 8, false, ColorModel::rgb, 500},
      {"public.heif", names::sRGB, 8, AlphaInfo::last, 8, true, ColorModel::rgb, 500},
      {"public.heic", names::genericGrayGamma2_2, 8, AlphaInfo::none, 8, false, ColorModel::monochrome, 500},
      {"public.avif", names::genericGrayGamma2_2, 8, AlphaInfo::last, 8, true, ColorModel::monochrome, 500},
      {"public.avif", names::sRGB, 16, AlphaInfo::none, 8, false, ColorModel::rgb, 500},
      {"public.heic", names::itur2020, 16, AlphaInfo::last, 16, true, ColorModel::rgb, 500},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.type) + " " + std::string(row.space) + " " + std::to_string(row.bits));
    const auto original = gradientImage(48, 40, row.bits, ColorSpace::named(row.space), row.alpha);
    const Bytes bytes = encodeImage(original, row.type, {});
    const ImageSource source = sourceOf(bytes);
    // HEIF output is identified as "public.heic" when it is read back.
    EXPECT_EQ(source.typeIdentifier(), row.type == std::string_view("public.heif") ? "public.heic" : row.type);
    const auto decoded = source.createImage(0);
    EXPECT_EQ(decoded.width(), 48u);
    EXPECT_EQ(decoded.height(), 40u);
    EXPECT_EQ(decoded.bitsPerComponent(), static_cast<std::size_t>(row.readBits));
    EXPECT_EQ(decoded.hasAlpha(), row.readAlpha);
    ASSERT_EQ(decoded.colorSpace()->model(), row.readModel);
    // The image's own profile travels with it.
    EXPECT_EQ(decoded.colorSpace()->description(), ColorSpace::named(row.space)->description());
    // Samples are compared only when both sides have the same alpha layout.
    if (row.readAlpha == original.hasAlpha()) {
      const Difference difference = differenceOf(original, decoded);
      // PNG and TIFF are held to the largest difference; every other type is held to the mean.
      const bool lossy = std::string_view(row.type) != "public.png" && std::string_view(row.type) != "public.tiff";
      if (lossy) {
        EXPECT_LE(difference.mean, row.tolerance);
      } else {
        EXPECT_LE(difference.largest, row.tolerance);
      }
    }
  }
}

TEST(RoundTripTest, EmbeddedProfileReadsBackWithLittleCms) {
  const auto original = gradientImage(16, 16, 8, ColorSpace::named(names::rommRGB));
  for (const char* type : {"public.jpeg", "public.png", "public.tiff", "public.heic", "public.avif"}) {
    SCOPED_TRACE(type);
    // The profile bytes embedded by each writer are taken back out of the decoded image.
    const auto icc = sourceOf(encodeImage(original, type, {})).createImage(0).colorSpace()->iccData();
    auto context = graphics::lcms::makeContext();
    // Parsing through Little CMS in its own context shows the bytes form a valid profile, which
    // the assertion after it checks.
    graphics::lcms::Profile profile(
        cmsOpenProfileFromMemTHR(context.get(), icc.data(), static_cast<cmsUInt32Number>(icc.size())));
    ASSERT_TRUE(profile);
    // The profile must also match the named space's profile byte for byte.
    EXPECT_EQ(icc, ColorSpace::named(names::rommRGB)->iccData());
  }
}

TEST(RoundTripTest, LossyQualitySetsTheSize) {
  const auto image = gradientImage(128, 96, 8, ColorSpace::named(names::sRGB));
  for (const char* type : {"public.jpeg", "public.heic", "public.avif"}) {
    SCOPED_TRACE(type);
    const auto low = encodeImage(image, type, {{"LossyCompressionQuality", 0.1}});
    const auto high = encodeImage(image, type, {{"LossyCompressionQuality", 1.0}});
    // At quality 0.1 the file must be strictly smaller than at 1.0.
    EXPECT_LT(low.size(), high.size());
  }
}

// What an engine hands the encoder: the source's properties less the structural keys.
Properties metadataOf(const std::filesystem::path& file) {
  Properties properties = ImageSource(file).properties(0);
  // Only the layout keys and the PNG text dictionary are removed; all other metadata passes
  // through.
  for (const char* key : {"PixelWidth", "PixelHeight", "Depth", "HasAlpha", "ColorModel", "ProfileName", "{PNG}"})
    properties.erase(key);
  return properties;
}

TEST(RoundTripTest, MetadataSurvivesEveryWritableType) {
  const auto corpus = tavrin::testing::corpusDirectory();
  if (corpus.empty()) GTEST_SKIP() << "the shared image corpus is absent";
  Properties properties = metadataOf(corpus / "jpeg-exif-gps-iptc-xmp-canon.jpg");
  // Orientation 6 replaces the source's value, so the check below shows the caller's value is the
  // one written.
  properties.set("Orientation", 6);
  Properties exif = *properties.dictionary("{Exif}");
  // ColorSpace is removed here and checked absent on read-back, so a writer must not add it
  // itself.
  exif.erase("ColorSpace");
  properties.set("{Exif}", exif);
  const auto image = ImageSource(corpus / "jpeg-exif-gps-iptc-xmp-canon.jpg").createImage(0);
  // The reference GPS values are taken from the properties being written.
  const Properties& gps = *properties.dictionary("{GPS}");
  for (const char* type : {"public.jpeg", "public.png", "public.tiff", "public.heic", "public.avif"}) {
    SCOPED_TRACE(type);
    const Properties back = sourceOf(encodeImage(image, type, properties)).properties(0);
    EXPECT_EQ(back.find("Orientation")->integer(), 6);
    ASSERT_TRUE(back.dictionary("{TIFF}"));
    EXPECT_EQ(back.dictionary("{TIFF}")->find("Model")->text(), "Canon PowerShot S5 IS");
    ASSERT_TRUE(back.dictionary("{Exif}"));
    EXPECT_EQ(back.dictionary("{Exif}")->find("DateTimeOriginal")->text(), "2008:05:08 09:54:28");
    EXPECT_DOUBLE_EQ(back.dictionary("{Exif}")->find("ExposureTime")->real(), 0.001);
    EXPECT_FALSE(back.dictionary("{Exif}")->contains("ColorSpace"));
    ASSERT_TRUE(back.dictionary("{GPS}"));
    for (const char* key : {"Latitude", "Longitude", "LatitudeRef", "Altitude"})
      EXPECT_EQ(*back.dictionary("{GPS}")->find(key), *gps.find(key)) << key;
    ASSERT_TRUE(back.find("XMP"));
    EXPECT_NE(back.find("XMP")->text().find("x:xmpmeta"), std::string::npos);
    // HEIF has no place for IPTC records.
    const bool holdsIptc = std::string_view(type) != "public.heic" && std::string_view(type) != "public.avif";
    // IPTC must be present exactly for the types that can hold it.
    EXPECT_EQ(back.contains("{IPTC}"), holdsIptc);
    if (holdsIptc) {
      EXPECT_EQ(back.dictionary("{IPTC}")->find("DateCreated")->text(), "20080508");
    }
  }
}

TEST(RoundTripTest, JpegMetadataIsWrittenBeforeTheUntouchedScan) {
  // The metadata segments are made apart from the compressed data and put before it: the file
  // with metadata must hold the very scan and profile of the file without, and read back whole.
  const auto corpus = tavrin::testing::corpusDirectory();
  if (corpus.empty()) GTEST_SKIP() << "the shared image corpus is absent";
  Properties properties = metadataOf(corpus / "jpeg-exif-gps-iptc-xmp-canon.jpg");
  Properties exif = *properties.dictionary("{Exif}");
  exif.erase("ColorSpace");
  properties.set("{Exif}", exif);
  for (const char* file : {"jpeg-icc-large-multichunk-progressive.jpg", "jpeg-icc-displayp3.jpg"}) {
    SCOPED_TRACE(file);
    const auto image = ImageSource(corpus / file).createImage(0);
    const Bytes plain = encodeImage(image, "public.jpeg", {});
    const Bytes withMetadata = encodeImage(image, "public.jpeg", properties);
    // The walk starts after the two-byte start marker. Each segment is a two-byte marker plus a
    // big-endian length that counts itself but not the marker; a length of 16 at offset 2 leads to
    // offset 20. At the scan marker it returns everything from there to the end.
    const auto scanOf = [](const Bytes& bytes) {
      for (std::size_t at = 2; at + 1 < bytes.size();) {
        if (bytes[at + 1] == 0xDA) return std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
        at += 2 + ((std::size_t{bytes[at + 2]} << 8) | bytes[at + 3]);
      }
      return std::vector<std::uint8_t>();
    };
    ASSERT_FALSE(scanOf(plain).empty());
    // Identical scans show that adding metadata left the compressed data unchanged.
    EXPECT_TRUE(scanOf(plain) == scanOf(withMetadata));
    const auto back = sourceOf(withMetadata);
    // The ICC profile of the source image must also survive next to the metadata.
    EXPECT_EQ(back.createImage(0).colorSpace()->iccData(), image.colorSpace()->iccData());
    const Properties read = back.properties(0);
    ASSERT_TRUE(read.dictionary("{TIFF}"));
    EXPECT_EQ(read.dictionary("{TIFF}")->find("Model")->text(), "Canon PowerShot S5 IS");
    EXPECT_TRUE(read.contains("{GPS}"));
    EXPECT_TRUE(read.contains("{IPTC}"));
    EXPECT_TRUE(read.contains("XMP"));
  }
}

TEST(RoundTripTest, ExifNumbersSurviveExactly) {
  const auto image = gradientImage(8, 8, 8, ColorSpace::named(names::sRGB));
  const Properties exif{{"SubjectDistance", 4294967295.0},   // the largest unsigned rational ("infinity")
                        {"ExposureTime", 1.0 / 3.0},
                        {"FNumber", 2.8},
                        {"ExposureBiasValue", -0.7},         // signed rational
                        {"FocalLengthIn35mmFilm", 50.5},     // a fraction where a SHORT is usual
                        {"ISOSpeedRatings", 100000},         // beyond 16 bits
                        {"ExifVersion", Bytes{48, 50, 51, 50}}};  // undefined: its bytes
  const Properties gps{{"Latitude", List{36.0, 27.0, 21.34}}, {"LatitudeRef", "N"}};
  const Properties properties{{"{Exif}", exif}, {"{GPS}", gps}};
  for (const char* type : {"public.jpeg", "public.tiff", "public.heic"}) {
    SCOPED_TRACE(type);
    const Properties back = sourceOf(encodeImage(image, type, properties)).properties(0);
    const Properties* backExif = back.dictionary("{Exif}");
    ASSERT_TRUE(backExif);
    for (const auto& [key, value] : exif) {
      const Value* read = backExif->find(key);
      ASSERT_TRUE(read) << key;
      // Non-numbers must match exactly; numbers may differ by a relative 1e-9, so for 1/3 the
      // allowance is about 3.3e-10.
      if (!value.isNumber()) {
        EXPECT_EQ(*read, value) << key;
      } else {
        EXPECT_NEAR(*read->number(), *value.number(), std::abs(*value.number()) * 1e-9) << key;
      }
    }
    const List& latitude = back.dictionary("{GPS}")->find("Latitude")->list();
    // The latitude must come back as three entries, and the seconds with their fraction.
    ASSERT_EQ(latitude.size(), 3u);
    EXPECT_NEAR(latitude[2].real(), 21.34, 1e-9);
  }
}

TEST(RoundTripTest, EveryCorpusFilesMetadataCanBeWrittenBack) {
  // What the readers produce, the writers must take: otherwise a conversion silently loses all
  // metadata to the second, metadata-free attempt.
  const auto corpus = tavrin::testing::corpusDirectory();
  if (corpus.empty()) GTEST_SKIP() << "the shared image corpus is absent";
  const auto image = gradientImage(8, 8, 8, ColorSpace::named(names::sRGB));
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    // Only image files are used; .tsv files are skipped.
    if (!entry.is_regular_file() || entry.path().extension() == ".tsv") continue;
    Properties properties;
    try {
      // A file the readers cannot open has no metadata to write back.
      properties = metadataOf(entry.path());
    } catch (const ImageIOError&) {
      continue;  // the damaged files
    }
    for (const char* type : {"public.jpeg", "public.png", "public.tiff", "public.heic"}) {
      SCOPED_TRACE(entry.path().filename().string() + " as " + type);
      EXPECT_NO_THROW((void)encodeImage(image, type, properties));
    }
  }
}

TEST(RoundTripTest, ResolutionIsWrittenBack) {
  const auto image = gradientImage(8, 8, 8, ColorSpace::named(names::sRGB));
  for (const char* type : {"public.jpeg", "public.png", "public.tiff"}) {
    SCOPED_TRACE(type);
    // DPIHeight is given as the integer 150 and is expected back as a real number.
    const auto back = sourceOf(encodeImage(image, type, {{"DPIWidth", 300.0}, {"DPIHeight", 150}})).properties(0);
    EXPECT_NEAR(back.find("DPIWidth")->real(), 300.0, 0.01);
    EXPECT_NEAR(back.find("DPIHeight")->real(), 150.0, 0.01);
  }
}

TEST(RoundTripTest, UnstorablePropertiesFailTheEncode) {
  const auto image = gradientImage(8, 8, 8, ColorSpace::named(names::sRGB));
  // In order: an unknown Exif tag, a dictionary where Make's text belongs, GPS as a number, an
  // unknown IPTC dataset, an Orientation outside 1–8, and XMP as a number.
  const Properties refused[] = {
      {{"{Exif}", Properties{{"NoSuchTag", 1}}}},
      {{"{TIFF}", Properties{{"Make", Properties{}}}}},
      {{"{GPS}", 5}},
      {{"{IPTC}", Properties{{"NotADataSet", "x"}}}},
      {{"Orientation", 9}},
      {{"XMP", 3}},
  };
  for (const char* type : {"public.jpeg", "public.png", "public.tiff", "public.heic"}) {
    for (std::size_t i = 0; i < std::size(refused); ++i) {
      // HEIC is spared the IPTC case because HEIF has no place for IPTC records.
      if (refused[i].contains("{IPTC}") && std::string_view(type) == "public.heic") continue;
      SCOPED_TRACE(std::string(type) + " case " + std::to_string(i));
      try {
        (void)encodeImage(image, type, refused[i]);
        ADD_FAILURE() << "encoded";
      } catch (const ImageIOError& error) {
        EXPECT_EQ(error.kind(), ImageIOError::Kind::encodeFailed);
        // The message must name the type that refused.
        EXPECT_NE(std::string(error.what()).find(type), std::string::npos);
      }
    }
  }
}

TEST(RoundTripTest, TypesAndLayoutsTheWritersCannotHoldAreRefused) {
  const auto rgb = gradientImage(8, 8, 8, ColorSpace::named(names::sRGB));
  const auto cmyk = gradientImage(8, 8, 8, ColorSpace::named(names::genericCMYK));
  const std::pair<const graphics::Image*, const char*> rows[] = {
      {&rgb, "com.compuserve.gif"}, {&rgb, "public.bogus"}, {&cmyk, "public.png"}, {&cmyk, "public.heic"}};
  for (const auto& [image, type] : rows) {
    SCOPED_TRACE(type);
    try {
      (void)encodeImage(*image, type, {});
      ADD_FAILURE() << "encoded";
    } catch (const ImageIOError& error) {
      EXPECT_EQ(error.kind(), ImageIOError::Kind::encodeFailed);
    }
  }
}


TEST(RoundTripTest, TinyAndOddSizesEncode) {
  // 1 × 1, 3 × 5 and 17 × 2 cover a single pixel and widths and heights that are odd or very
  // small.
  for (const auto& [width, height] : {std::pair{1, 1}, std::pair{3, 5}, std::pair{17, 2}}) {
    for (const char* type : {"public.jpeg", "public.png", "public.tiff", "public.heic", "public.avif"}) {
      for (const std::string_view space : {names::sRGB, names::genericGrayGamma2_2}) {
        SCOPED_TRACE(std::string(type) + " " + std::to_string(width) + "x" + std::to_string(height));
        const auto image = gradientImage(static_cast<std::size_t>(width), static_cast<std::size_t>(height), 8,
                                         ColorSpace::named(space), AlphaInfo::last);
        const auto decoded = sourceOf(encodeImage(image, type, {})).createImage(0);
        EXPECT_EQ(decoded.width(), static_cast<std::size_t>(width));
        EXPECT_EQ(decoded.height(), static_cast<std::size_t>(height));
      }
    }
  }
}

// A chunk of type `type` with its length and CRC, for building PNG files by hand.
Bytes pngChunk(const char* type, const Bytes& data) {
  Bytes chunk;
  for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<std::uint8_t>(data.size() >> shift));
  for (int i = 0; i < 4; ++i) chunk.push_back(static_cast<std::uint8_t>(type[i]));
  for (std::uint8_t byte : data) chunk.push_back(byte);
  // The standard CRC-32: start with all bits set, process bits low first with the reflected
  // polynomial, and invert at the end, matching zlib's crc32.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 4; i < chunk.size(); ++i) {
    crc ^= chunk[i];
    // 0u − (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in only when that bit is set.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xFFFFFFFFu;
  for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<std::uint8_t>(crc >> shift));
  return chunk;
}

TEST(RoundTripTest, PngExifChunkIsRead) {
  Bytes png = encodeImage(gradientImage(4, 4, 8, ColorSpace::named(names::sRGB)), "public.png", {});
  // Little-endian TIFF structure: one IFD entry, Orientation (0x0112) SHORT 1 = 6.
  const Bytes exif{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
  const Bytes chunk = pngChunk("eXIf", exif);
  // Offset 33 is 8 signature bytes + 4 length + 4 type + 13 IHDR data + 4 CRC.
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());  // after the signature and IHDR
  const Properties properties = sourceOf(png).properties(0);
  ASSERT_TRUE(properties.contains("Orientation"));
  EXPECT_EQ(properties.find("Orientation")->integer(), 6);
}

}  // namespace
}  // namespace tavrin::imageio
