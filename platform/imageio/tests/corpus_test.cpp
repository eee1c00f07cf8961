// Every file of the shared corpus, read in place: type, count, depth, alpha, model and how the
// damaged ones fail; then the metadata and colour the codecs report for the files that carry them.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <optional>

#include "platform/graphics/lcms.hpp"
#include "platform/imageio/image_source.hpp"
#include "platform/imageio/tests/test_images.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::imageio {
namespace {

using graphics::ColorModel;
using Kind = ImageIOError::Kind;

// One row per corpus file, giving what ImageSource must report when the file is opened in place; a
// row is matched to the manifest by its file name.
struct Expectation {
  const char* file;
  const char* type;          // null: the source does not open
  // The number of images the source reports; zero only in rows whose type is null, where it is
  // never read.
  std::size_t count;
  // Zero skips the Depth and HasAlpha property checks, which only the twelve-bit JPEG row uses.
  // Any depth other than 16 expects an 8-bit decoded image, so the 1-bit TIFF rows expect 8 bits
  // per component after decoding.
  int depth;
  // Checked both against the HasAlpha property of image 0 and against the decoded image.
  bool alpha;
  // Compared only with the decoded image's colour space, so rows that fail to open or to decode
  // carry a model that is never read.
  ColorModel model;
  std::optional<Kind> decodeFailure;  // image 0 fails to decode with this kind
};

// Short names so that the table rows fit on one line each.
constexpr auto gray = ColorModel::monochrome;
constexpr auto rgb = ColorModel::rgb;
constexpr auto cmyk = ColorModel::cmyk;
constexpr auto lab = ColorModel::lab;

// Must hold one row for each non-ICC entry of MANIFEST.tsv; TheTableCoversTheWholeManifest fails
// when a file is added to the corpus without a row here.
const Expectation corpus[] = {
    {"apng-16bit-rgba-2frames.png", "public.png", 2, 16, true, rgb, {}},
    {"apng-4frames-delays.png", "public.png", 4, 8, true, rgb, {}},
    {"avif-10bit-yuv444-rec2020-pq-exif-xmp.avif", "public.avif", 1, 16, false, rgb, {}},
    {"avif-alpha.avif", "public.avif", 1, 8, true, rgb, {}},
    {"avif-animated-5frames.avif", "public.avif", 5, 8, false, rgb, {}},
    {"avif-icc-srgb-exif-xmp-gps.avif", "public.avif", 1, 8, false, rgb, {}},
    {"bmp-24bit-v5-embedded-icc.bmp", "com.microsoft.bmp", 1, 8, false, rgb, {}},
    {"bmp-32bit-rgba-bitfields.bmp", "com.microsoft.bmp", 1, 8, true, rgb, {}},
    {"bmp-8bit-palette-rle8.bmp", "com.microsoft.bmp", 1, 8, false, rgb, {}},
    {"broken-bmp-shortfile.bmp", "com.microsoft.bmp", 1, 8, false, rgb, Kind::decodeFailed},
    {"broken-gif-zero-width.gif", nullptr, 0, 0, false, rgb, {}},
    {"broken-png-no-ihdr.png", nullptr, 0, 0, false, rgb, {}},
    {"broken-tiff-ifd-loop.tif", "public.tiff", 1, 8, false, gray, {}},
    {"broken-truncated.heic", nullptr, 0, 0, false, rgb, {}},
    {"broken-truncated.jpg", "public.jpeg", 1, 8, false, rgb, Kind::decodeFailed},
    {"broken-truncated.png", "public.png", 1, 8, false, rgb, Kind::decodeFailed},
    {"broken-webp-garbage-chunks.webp", nullptr, 0, 0, false, rgb, {}},
    {"dng-bayer-14bit-uncompressed.dng", "com.adobe.raw-image", 1, 16, false, rgb, {}},
    {"gif-animated-42frames-transparency.gif", "com.compuserve.gif", 42, 8, false, rgb, {}},
    {"gif-animated-5frames-dispose-previous.gif", "com.compuserve.gif", 5, 8, false, rgb, {}},
    {"gif-static-transparent-xmp.gif", "com.compuserve.gif", 1, 8, true, rgb, {}},
    {"heic-10bit-rgb.heif", "public.heic", 1, 16, false, rgb, {}},
    {"heic-exif-gps-xmp.heic", "public.heic", 1, 8, false, rgb, {}},
    {"heic-gray-8bit.heif", "public.heic", 1, 8, false, gray, {}},
    {"heic-icc-displayp3-iphone.heic", "public.heic", 1, 8, false, rgb, {}},
    {"heic-multi-image-3.heic", "public.heic", 3, 8, false, rgb, {}},
    {"heic-rgba-alpha-icc-srgb.heic", "public.heic", 1, 8, true, rgb, {}},
    // Twelve-bit samples: the system's libjpeg is built for eight.
    {"jpeg-12bit-icc-srgb2014.jpg", "public.jpeg", 1, 0, false, rgb, Kind::decodeFailed},
    {"jpeg-arithmetic-coded.jpg", "public.jpeg", 1, 8, false, rgb, {}},
    {"jpeg-cmyk-ycck-adobe-inverted.jpg", "public.jpeg", 1, 8, false, cmyk, {}},
    {"jpeg-exif-gps-iptc-xmp-canon.jpg", "public.jpeg", 1, 8, false, rgb, {}},
    {"jpeg-exif-orientation-2.jpg", "public.jpeg", 1, 8, false, rgb, {}},
    {"jpeg-exif-orientation-3.jpg", "public.jpeg", 1, 8, false, rgb, {}},
    {"jpeg-exif-orientation-4.jpg", "public.jpeg", 1, 8, false, rgb, {}},
    {"jpeg-exif-orientation-5.jpg", "public.jpeg", 1, 8, false, rgb, {}},
    {"jpeg-exif-orientation-6.jpg", "public.jpeg", 1, 8, false, rgb, {}},
    {"jpeg-exif-orientation-7.jpg", "public.jpeg", 1, 8, false, rgb, {}},
    {"jpeg-exif-orientation-8.jpg", "public.jpeg", 1, 8, false, rgb, {}},
    {"jpeg-gray-8bit.jpg", "public.jpeg", 1, 8, false, gray, {}},
    {"jpeg-icc-adobergb-iptc-xmp-exif.jpg", "public.jpeg", 1, 8, false, rgb, {}},
    {"jpeg-icc-displayp3.jpg", "public.jpeg", 1, 8, false, rgb, {}},
    {"jpeg-icc-large-multichunk-progressive.jpg", "public.jpeg", 1, 8, false, rgb, {}},
    {"jpeg-icc-prophoto.jpg", "public.jpeg", 1, 8, false, rgb, {}},
    {"jpeg-icc-srgb-exif-gps-xmp.jpg", "public.jpeg", 1, 8, false, rgb, {}},
    {"jpeg-mpo-stereo-2frames.mpo", "public.jpeg", 2, 8, false, rgb, {}},
    {"jpeg-progressive-icc-srgb-xmp.jpg", "public.jpeg", 1, 8, false, rgb, {}},
    // The gain map is no image of its own; the primary's entropy data was cut from this sample.
    {"jpeg-ultrahdr-gainmap-gps-xmp.jpg", "public.jpeg", 1, 8, false, rgb, Kind::decodeFailed},
    {"png-16bit-gray-alpha.png", "public.png", 1, 16, true, gray, {}},
    {"png-16bit-rgb-icc-srgb2014.png", "public.png", 1, 16, false, rgb, {}},
    {"png-16bit-rgba.png", "public.png", 1, 16, true, rgb, {}},
    {"png-8bit-gray-alpha.png", "public.png", 1, 8, true, gray, {}},
    {"png-gray-icc-gray-gamma22-xmp.png", "public.png", 1, 8, false, gray, {}},
    {"png-icc-srgb-exif-xmp-gps.png", "public.png", 1, 8, false, rgb, {}},
    {"png-interlaced-adam7-rgb-8bit.png", "public.png", 1, 8, false, rgb, {}},
    {"png-palette-8bit-trns-bkgd.png", "public.png", 1, 8, true, rgb, {}},
    {"png-rgba-xmp-orientation3-icc-colormatch.png", "public.png", 1, 8, true, rgb, {}},
    {"tiff-16bit-gray-bigendian-deflate.tif", "public.tiff", 1, 16, false, gray, {}},
    {"tiff-16bit-rgba-icc-srgb-xmp.tif", "public.tiff", 1, 16, true, rgb, {}},
    {"tiff-bilevel-g4-icc-gray.tif", "public.tiff", 1, 1, false, gray, {}},
    {"tiff-cielab-8bit.tif", "public.tiff", 1, 8, false, lab, {}},
    {"tiff-cmyk-8bit-jpeg.tif", "public.tiff", 1, 8, false, cmyk, {}},
    {"tiff-gray-alpha-8bit-planar.tif", "public.tiff", 1, 8, true, gray, {}},
    {"tiff-multipage-3pages-palette.tif", "public.tiff", 3, 1, false, rgb, {}},
    {"tiff-rgb-lzw-icc-srgb-iptc.tif", "public.tiff", 1, 8, false, rgb, {}},
    {"webp-animated-42frames-alpha.webp", "org.webmproject.webp", 42, 8, true, rgb, {}},
    {"webp-exif-orientation-8.webp", "org.webmproject.webp", 1, 8, false, rgb, {}},
    {"webp-icc-adobergb-exif-gps-xmp.webp", "org.webmproject.webp", 1, 8, false, rgb, {}},
    {"webp-lossless.webp", "org.webmproject.webp", 1, 8, false, rgb, {}},
    {"webp-lossy-alpha.webp", "org.webmproject.webp", 1, 8, true, rgb, {}},
    {"webp-lossy-icc-srgb-exif-xmp.webp", "org.webmproject.webp", 1, 8, false, rgb, {}},
};

// An empty path means the corpus is absent, and SKIP_WITHOUT_CORPUS then skips the test.
std::filesystem::path corpusOrSkip() { return tavrin::testing::corpusDirectory(); }

// Declares the directory constant under the given name in the test body. It has to come first,
// because GTEST_SKIP returns from the body and nothing before it should touch the corpus.
#define SKIP_WITHOUT_CORPUS(dir)                                         \
  const auto dir = corpusOrSkip();                                       \
  if (dir.empty()) GTEST_SKIP() << "the shared image corpus is absent"

// Each row is checked in turn. A failure in one row is recorded under the row's file name by
// SCOPED_TRACE and does not stop the rows after it.
TEST(CorpusTest, EveryFileReportsItsTypeCountAndLayout) {
  SKIP_WITHOUT_CORPUS(directory);
  for (const Expectation& row : corpus) {
    SCOPED_TRACE(row.file);
    const auto path = directory / row.file;
    // A null type means the constructor itself must throw. The error has to be of kind unreadable
    // and its message must name the file, so that the failure can be traced to its source.
    if (row.type == nullptr) {
      try {
        ImageSource source(path);
        ADD_FAILURE() << "opened as " << source.typeIdentifier();
      } catch (const ImageIOError& error) {
        EXPECT_EQ(error.kind(), Kind::unreadable);
        EXPECT_NE(std::string(error.what()).find(row.file), std::string::npos) << error.what();
      }
      // No properties or pixels can be checked for a source that never opened.
      continue;
    }
    const ImageSource source(path);
    EXPECT_EQ(source.typeIdentifier(), row.type);
    EXPECT_EQ(source.count(), row.count);
    // Reading properties of image 0 comes before decoding, so depth and alpha are checked even for
    // rows whose decode then fails.
    if (row.depth != 0) {
      const Properties properties = source.properties(0);
      EXPECT_EQ(properties.find("Depth")->integer(), row.depth);
      EXPECT_EQ(properties.find("HasAlpha")->flag(), row.alpha);
    }
    // A decode failure of the expected kind, with the file name in its message, ends the row;
    // pixel checks would have nothing to look at.
    if (row.decodeFailure) {
      try {
        (void)source.createImage(0);
        ADD_FAILURE() << "decoded";
      } catch (const ImageIOError& error) {
        EXPECT_EQ(error.kind(), *row.decodeFailure);
        EXPECT_NE(std::string(error.what()).find(row.file), std::string::npos) << error.what();
      }
      continue;
    }
    const graphics::Image image = source.createImage(0);
    // Properties are read again after decoding, so the reported PixelWidth and PixelHeight must
    // agree with what the decoder actually produced.
    const Properties properties = source.properties(0);
    EXPECT_EQ(static_cast<std::int64_t>(image.width()), properties.find("PixelWidth")->integer());
    EXPECT_EQ(static_cast<std::int64_t>(image.height()), properties.find("PixelHeight")->integer());
    EXPECT_EQ(image.colorSpace()->model(), row.model);
    EXPECT_EQ(image.hasAlpha(), row.alpha);
    // For example, tiff-bilevel-g4 has depth 1, so 8 is expected here, while png-16bit-rgba has
    // depth 16 and keeps 16.
    EXPECT_EQ(image.bitsPerComponent(), row.depth == 16 ? 16u : 8u);
  }
}

// Keeps the table and the corpus in step, in both directions.
TEST(CorpusTest, TheTableCoversTheWholeManifest) {
  SKIP_WITHOUT_CORPUS(directory);
  std::ifstream manifest(directory / "MANIFEST.tsv");
  std::string line;
  std::getline(manifest, line);  // header
  std::size_t images = 0;
  while (std::getline(manifest, line)) {
    // The file name is the first tab-separated field. A line with no tab gives the whole line,
    // because find returns npos and substr then runs to the end.
    const std::string file = line.substr(0, line.find('\t'));
    // Blank lines and the icc/ profile entries are not images, so they are neither counted nor
    // looked up.
    if (file.empty() || file.starts_with("icc/")) continue;
    ++images;
    const bool listed = std::any_of(std::begin(corpus), std::end(corpus),
                                    [&](const Expectation& row) { return file == row.file; });
    EXPECT_TRUE(listed) << file;
  }
  // Every counted entry has already been matched to a row. An equal count therefore leaves no room
  // for a table row whose file the manifest lacks.
  EXPECT_EQ(images, std::size(corpus));
}

// Orientation must appear as a property while the pixels stay as coded.
TEST(CorpusTest, OrientationIsReportedAndNeverApplied) {
  SKIP_WITHOUT_CORPUS(directory);
  // Covers the seven EXIF orientation JPEGs in the table, 2 through 8. Orientation 1 has no file.
  for (int orientation = 2; orientation <= 8; ++orientation) {
    const auto file = "jpeg-exif-orientation-" + std::to_string(orientation) + ".jpg";
    SCOPED_TRACE(file);
    const ImageSource source(directory / file);
    EXPECT_EQ(source.properties(0).find("Orientation")->integer(), orientation);
  }
  // The container rotation of a phone HEIC is not applied either: the coded 4032 × 3024 comes out.
  const ImageSource phone(directory / "heic-icc-displayp3-iphone.heic");
  // Orientation 6 involves a quarter turn, so a decoder that applied it would swap width and
  // height. The assertions below catch exactly that swap.
  EXPECT_EQ(phone.properties(0).find("Orientation")->integer(), 6);
  const auto image = phone.createImage(0);
  EXPECT_EQ(image.width(), 4032u);
  EXPECT_EQ(image.height(), 3024u);
  // Orientation from XMP alone.
  const ImageSource xmpOnly(directory / "png-rgba-xmp-orientation3-icc-colormatch.png");
  EXPECT_EQ(xmpOnly.properties(0).find("Orientation")->integer(), 3);
  // The WebP carries its orientation in EXIF, which checks a third container path besides JPEG
  // EXIF and PNG XMP.
  const ImageSource webp(directory / "webp-exif-orientation-8.webp");
  EXPECT_EQ(webp.properties(0).find("Orientation")->integer(), 8);
}

TEST(CorpusTest, MetadataDictionariesAreRead) {
  SKIP_WITHOUT_CORPUS(directory);
  // Says, for each file, which of the four metadata blocks its properties must contain and which
  // they must lack.
  struct Row {
    const char* file;
    bool exif, gps, iptc, xmp;
  };
  const Row rows[] = {
      {"jpeg-exif-gps-iptc-xmp-canon.jpg", true, true, true, true},
      {"jpeg-icc-adobergb-iptc-xmp-exif.jpg", true, true, true, true},
      // Exif in a hex "Raw profile type exif" text chunk whose stated length does not match its data.
      {"png-icc-srgb-exif-xmp-gps.png", true, true, false, true},
      {"tiff-rgb-lzw-icc-srgb-iptc.tif", false, false, true, false},
      {"tiff-16bit-rgba-icc-srgb-xmp.tif", true, false, false, true},
      {"heic-exif-gps-xmp.heic", true, true, false, true},
      {"avif-icc-srgb-exif-xmp-gps.avif", true, true, false, true},
      {"webp-icc-adobergb-exif-gps-xmp.webp", true, true, false, true},
      {"dng-bayer-14bit-uncompressed.dng", true, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    // Only image 0's properties are read. Braced keys name dictionaries, while XMP is stored under
    // a plain key.
    const Properties properties = ImageSource(directory / row.file).properties(0);
    // EXPECT_EQ against false also fails when a dictionary appears that the file is not supposed
    // to carry.
    EXPECT_EQ(properties.contains("{Exif}"), row.exif);
    EXPECT_EQ(properties.contains("{GPS}"), row.gps);
    EXPECT_EQ(properties.contains("{IPTC}"), row.iptc);
    EXPECT_EQ(properties.contains("XMP"), row.xmp);
  }
  const Properties canon = ImageSource(directory / "jpeg-exif-gps-iptc-xmp-canon.jpg").properties(0);
  EXPECT_EQ(canon.dictionary("{TIFF}")->find("Make")->text(), "Canon");
  EXPECT_EQ(canon.dictionary("{GPS}")->find("LatitudeRef")->text(), "N");
  // The latitude is kept as a list of its three EXIF components rather than folded into one
  // number.
  EXPECT_EQ(canon.dictionary("{GPS}")->find("Latitude")->list().size(), 3u);
  EXPECT_EQ(canon.dictionary("{Exif}")->find("DateTimeOriginal")->text(), "2008:05:08 09:54:28");
  // The exposure time is a rational in EXIF and must come out as a real: 1/1000 gives 0.001.
  EXPECT_DOUBLE_EQ(canon.dictionary("{Exif}")->find("ExposureTime")->real(), 0.001);
  EXPECT_EQ(canon.dictionary("{IPTC}")->find("DateCreated")->text(), "20080508");
  // The Canon JPEG is baseline, so the flag must be false; the next line checks the progressive
  // file, where it must be true.
  EXPECT_FALSE(canon.dictionary("{JFIF}")->find("IsProgressive")->flag());
  EXPECT_TRUE(ImageSource(directory / "jpeg-icc-large-multichunk-progressive.jpg")
                  .properties(0).dictionary("{JFIF}")->find("IsProgressive")->flag());
}

TEST(CorpusTest, EmbeddedProfilesBecomeTheColourSpace) {
  SKIP_WITHOUT_CORPUS(directory);
  // Each file is paired with the profile description both the properties and the decoded image
  // must report.
  const std::pair<const char*, const char*> rows[] = {
      {"jpeg-icc-adobergb-iptc-xmp-exif.jpg", "Adobe RGB (1998)"},
      {"jpeg-icc-displayp3.jpg", "Display P3"},
      {"jpeg-icc-prophoto.jpg", "ProPhoto RGB"},
      {"jpeg-icc-large-multichunk-progressive.jpg", "TIFF RGB"},  // many APP2 chunks
      {"png-16bit-rgb-icc-srgb2014.png", "sRGB2014"},
      {"png-gray-icc-gray-gamma22-xmp.png", "Generic Gray Gamma 2.2 Profile"},
      {"tiff-16bit-rgba-icc-srgb-xmp.tif", "sRGB IEC61966-2.1"},
      {"heic-icc-displayp3-iphone.heic", "Display P3"},
      {"webp-icc-adobergb-exif-gps-xmp.webp", "Adobe RGB (1998)"},
      {"bmp-24bit-v5-embedded-icc.bmp", "sRGB IEC61966-2-1 black scaled"},
      // No profile: the default of the model.
      {"jpeg-gray-8bit.jpg", "Generic Gray Gamma 2.2 Profile"},
      {"jpeg-cmyk-ycck-adobe-inverted.jpg", "Generic CMYK"},
      {"tiff-cielab-8bit.tif", "Generic Lab"},
      {"dng-bayer-14bit-uncompressed.dng", "ROMM RGB"},
  };
  for (const auto& [file, profile] : rows) {
    SCOPED_TRACE(file);
    const ImageSource source(directory / file);
    // The property read before decoding and the colour space of the decoded image must give the
    // same name, so both paths take the profile from one place.
    EXPECT_EQ(source.properties(0).find("ProfileName")->text(), profile);
    EXPECT_EQ(source.createImage(0).colorSpace()->description(), profile);
  }
}

// Adobe CMYK JPEGs store inverted inks. This test checks that the decoder undoes the inversion, by
// comparing against a TIFF of the same picture.
TEST(CorpusTest, AdobeCmykIsReadAsInks) {
  SKIP_WITHOUT_CORPUS(directory);
  // The same picture stored as an Adobe (inverted) CMYK JPEG and as a plain CMYK TIFF: read right,
  // both give the same inks.
  const auto jpeg = ImageSource(directory / "jpeg-cmyk-ycck-adobe-inverted.jpg").createImage(0);
  const auto tiff = ImageSource(directory / "tiff-cmyk-8bit-jpeg.tif").createImage(0);
  // ASSERT stops the test before the loop below could index past the smaller image.
  ASSERT_EQ(jpeg.width(), tiff.width());
  ASSERT_EQ(jpeg.height(), tiff.height());
  double difference = 0;
  for (std::size_t y = 0; y < jpeg.height(); ++y)
    for (std::size_t x = 0; x < 4 * jpeg.width(); ++x) difference += std::abs(jpeg.row(y)[x] - tiff.row(y)[x]);
  // The threshold applies to the mean absolute difference per sample on a 0–255 scale. For
  // example, a 100 × 100 pair summing to 320000 gives 320000 / 40000 = 8, which fails.
  EXPECT_LT(difference / static_cast<double>(jpeg.width() * jpeg.height() * 4), 8.0);
}


// Mean difference (0-255) of the colour of two 8-bit RGB images over pixels opaque in both;
// `mirror` reads the second image mirrored left to right.
double meanDifference(const graphics::Image& a, const graphics::Image& b, bool mirror = false) {
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t y = 0; y < a.height(); ++y)
    for (std::size_t x = 0; x < a.width(); ++x) {
      // With mirror set, column x of a is paired with column width − 1 − x of b: for width 640, x
      // = 0 reads column 639.
      const std::size_t bx = mirror ? b.width() - 1 - x : x;
      // Alpha is taken as channel 3 in 16-bit units. Below half of full scale, the pixel counts as
      // transparent and is skipped, because its colour there carries no meaning.
      if (a.hasAlpha() && testing::sample16(a, x, y, 3) < 32768) continue;
      if (b.hasAlpha() && testing::sample16(b, bx, y, 3) < 32768) continue;
      // Each compared pixel adds three channels to count, so the result is a per-channel mean.
      for (std::size_t c = 0; c < 3; ++c, ++count)
        sum += std::abs(static_cast<double>(testing::sample16(a, x, y, c)) - testing::sample16(b, bx, y, c)) / 257.0;
    }
  // When no pixel is opaque in both images, the result is 1e9, which exceeds every tolerance so
  // the comparison fails instead of passing on nothing.
  return count == 0 ? 1e9 : sum / static_cast<double>(count);
}

TEST(CorpusTest, SamePicturesAgreeAcrossFormats) {
  SKIP_WITHOUT_CORPUS(directory);
  struct Row {
    const char* first;
    const char* second;
    double tolerance;
  };
  // Tolerances are on the 0–255 mean of meanDifference, set per pair by how far the two encodings
  // may drift.
  const Row rows[] = {
      // The first frame of the same animation, composed by two different codecs.
      {"gif-animated-42frames-transparency.gif", "webp-animated-42frames-alpha.webp", 0.5},
      // The same test card: palette RLE8 against 24-bit rows (bottom-up order, palette, runs).
      {"bmp-8bit-palette-rle8.bmp", "bmp-24bit-v5-embedded-icc.bmp", 20.0},
      {"bmp-32bit-rgba-bitfields.bmp", "bmp-24bit-v5-embedded-icc.bmp", 4.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.first);
    const auto a = ImageSource(directory / row.first).createImage(0);
    const auto b = ImageSource(directory / row.second).createImage(0);
    ASSERT_EQ(a.width(), b.width());
    ASSERT_EQ(a.height(), b.height());
    // No mirroring here: each pair stores its picture the same way round.
    EXPECT_LT(meanDifference(a, b), row.tolerance);
  }
}

TEST(CorpusTest, LabTiffMatchesTheSamePictureInRgb) {
  SKIP_WITHOUT_CORPUS(directory);
  // The Lab TIFF, converted to sRGB by LittleCMS, against the same portrait stored as a JPEG
  // mirrored left to right: signed a* and b* read wrongly would be far off.
  const auto labImage = ImageSource(directory / "tiff-cielab-8bit.tif").createImage(0);
  const auto jpeg = ImageSource(directory / "jpeg-exif-orientation-2.jpg").createImage(0);
  // The transform below reads TYPE_Lab_8, which is only right for an image in the Lab model.
  ASSERT_EQ(labImage.colorSpace()->model(), ColorModel::lab);
  auto context = graphics::lcms::makeContext();
  // Profiles are opened from the images' own colour spaces, so the comparison happens in the
  // JPEG's space rather than a fixed sRGB.
  auto in = graphics::lcms::openProfile(context.get(), *labImage.colorSpace());
  auto out = graphics::lcms::openProfile(context.get(), *jpeg.colorSpace());
  graphics::lcms::Transform transform(cmsCreateTransformTHR(context.get(), in.get(), TYPE_Lab_8, out.get(), TYPE_RGB_8,
                                                            INTENT_RELATIVE_COLORIMETRIC, 0));
  // The transform is null when LittleCMS cannot build it, and the rows below must not run in that
  // case.
  ASSERT_TRUE(transform);
  // Three bytes per pixel, packed with no row padding, which matches the stride given to the Image
  // below.
  auto converted8 = std::make_shared<tavrin::graphics::PixelVector>(labImage.width() * labImage.height() * 3);
  for (std::size_t y = 0; y < labImage.height(); ++y)
    cmsDoTransform(transform.get(), labImage.row(y).data(), converted8->data() + y * labImage.width() * 3,
                   static_cast<cmsUInt32Number>(labImage.width()));
  // 8 bits per component, 24 per pixel, width × 3 bytes per row and no alpha, wrapping the
  // converted buffer in the JPEG's colour space.
  const graphics::Image converted(labImage.width(), labImage.height(), 8, 24, labImage.width() * 3, jpeg.colorSpace(),
                                  graphics::AlphaInfo::none, graphics::ByteOrder::byteOrderDefault, converted8);
  // The JPEG is read with mirror set because orientation is reported but never applied, so its
  // coded pixels stay mirrored relative to the TIFF.
  EXPECT_LT(meanDifference(converted, jpeg, true), 10.0);
}

// Checks that images other than the first decode, and that an index past the end fails.
TEST(CorpusTest, LaterImagesDecode) {
  SKIP_WITHOUT_CORPUS(directory);
  struct Row {
    const char* file;
    std::size_t index;
    std::size_t width, height;
  };
  const Row rows[] = {
      {"jpeg-mpo-stereo-2frames.mpo", 1, 640, 480},
      {"tiff-multipage-3pages-palette.tif", 2, 20, 20},  // the pages differ in size
      {"heic-multi-image-3.heic", 2, 96, 64},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const ImageSource source(directory / row.file);
    const auto image = source.createImage(row.index);
    EXPECT_EQ(image.width(), row.width);
    EXPECT_EQ(image.height(), row.height);
    // The properties of that same index must report its own width, not image 0's.
    EXPECT_EQ(source.properties(row.index).find("PixelWidth")->integer(), static_cast<std::int64_t>(row.width));
    try {
      (void)source.createImage(source.count());
      ADD_FAILURE() << "decoded past the last image";
    } catch (const ImageIOError& error) {
      EXPECT_EQ(error.kind(), Kind::decodeFailed);
    }
  }
}

}  // namespace
}  // namespace tavrin::imageio
