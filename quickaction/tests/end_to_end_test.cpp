// The six bundles without a panel, run as the file manager runs them, on copies of real images.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/imageio/image_source.hpp"
#include "quickaction/tests/image_fixtures.hpp"
#include "testing/support/process.hpp"
#include "testing/support/temporary_directory.hpp"
#include "testing/support/test_names.hpp"

namespace tavrin::quickaction {
namespace {

namespace keys = imageio::keys;

// Bundles are looked up in the build tree at bundles/<name>.appex/<name>, with the executable
// named like its bundle.
std::filesystem::path bundleExecutable(const std::string& name) {
  return std::filesystem::path(TAVRIN_BUILD_DIR) / "bundles" / (name + ".appex") / name;
}

// Holds what the test reads back from a written file: type, depth, alpha flag, colour model,
// profile name, and all first-image properties for the key checks.
struct Written {
  std::string type;
  std::int64_t depth = 0;
  bool alpha = false;
  std::string model;
  std::string profile;
  imageio::Properties properties;
};

// Reads the properties of image 0 only; a missing depth or alpha key leaves the defaults 0 and
// false.
Written inspect(const std::filesystem::path& file) {
  const imageio::ImageSource source(file);
  Written written;
  written.type = source.typeIdentifier();
  written.properties = source.properties(0);
  // A key that is absent or not text yields an empty string, so a missing model or profile shows
  // up as a mismatch in the equality checks.
  const auto text = [&](std::string_view key) {
    const imageio::Value* value = written.properties.find(key);
    return value != nullptr && value->isText() ? value->text() : std::string();
  };
  if (const imageio::Value* depth = written.properties.find(keys::depth)) written.depth = depth->integer();
  if (const imageio::Value* alpha = written.properties.find(keys::hasAlpha)) written.alpha = alpha->flag();
  written.model = text(keys::colorModel);
  written.profile = text(keys::profileName);
  return written;
}

// Describes one bundle run: the corpus source, the file expected afterwards, and the type, layout,
// profile and metadata keys that file must show.
struct Case {
  std::string bundle;
  std::string source;
  std::string output;  // the written file's name; the source's own name when rewritten in place
  std::string type;
  std::int64_t depth;
  bool alpha;
  std::string model;
  std::string profile;  // empty: not checked
  // These are top-level property keys that must exist in the source and still exist in the output.
  std::vector<std::string_view> keptKeys;
};

// Lets gtest print a parameter as its bundle and source name in failure messages.
void PrintTo(const Case& c, std::ostream* out) { *out << c.bundle << " " << c.source; }

class EndToEnd : public ::testing::TestWithParam<Case> {
 protected:
  // Every case is skipped when the corpus is absent; folder_ gives each case its own temporary
  // directory.
  void SetUp() override {
    corpus_ = tavrin::testing::corpusDirectory();
    if (corpus_.empty()) GTEST_SKIP() << "the image corpus is absent";
  }
  std::filesystem::path corpus_;
  tavrin::testing::TemporaryDirectory folder_;
};

TEST_P(EndToEnd, WritesTheRightFileWithTheRightLayoutProfileAndMetadata) {
  const Case& c = GetParam();
  const auto source = folder_.path() / c.source;
  // The test works on a copy so the corpus is never rewritten. owner_write is added because
  // in-place kinds overwrite the copy, in case the corpus file is read-only.
  std::filesystem::copy_file(corpus_ / c.source, source);
  std::filesystem::permissions(source, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  // Source properties are read before the run, because an in-place kind replaces this very file.
  const imageio::Properties before = imageio::ImageSource(source).properties(0);

  // The path follows "--" and the UI is set to terminal, so the run needs no display.
  const auto result = tavrin::testing::runProcess(bundleExecutable(c.bundle), {"--", source.string()},
                                                  {"TAVRIN_UI=terminal"});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  const auto output = folder_.path() / c.output;
  ASSERT_TRUE(std::filesystem::exists(output)) << c.output;
  // When the output has its own name, the source copy must keep the corpus original's size.
  if (c.output != c.source) {
    EXPECT_EQ(std::filesystem::file_size(source), std::filesystem::file_size(corpus_ / c.source))
        << "a sibling write must leave the source alone";
  }
  const Written written = inspect(output);
  EXPECT_EQ(written.type, c.type);
  EXPECT_EQ(written.depth, c.depth);
  EXPECT_EQ(written.alpha, c.alpha);
  EXPECT_EQ(written.model, c.model);
  if (!c.profile.empty()) {
    EXPECT_EQ(written.profile, c.profile);
  }
  // Each kept key is first asserted in the source, so a wrong table entry fails here instead of
  // passing with nothing to carry.
  for (std::string_view key : c.keptKeys) {
    ASSERT_TRUE(before.contains(key)) << "the source has no " << key;
    EXPECT_TRUE(written.properties.contains(key)) << key << " was not carried over";
  }
  // Whatever Exif dictionary the output holds must not keep the source's Exif colour-space tag.
  if (const imageio::Properties* exif = written.properties.dictionary(keys::exifDictionary)) {
    EXPECT_FALSE(exif->contains(keys::exifColorSpace)) << "the old Exif colour space was carried over";
  }
}

// Profile names compared with the written file's profile-name property for gray and sRGB output.
const std::string gray = "Generic Gray Gamma 2.2 Profile";
const std::string sRGB = "sRGB IEC61966-2.1";

// Where output equals source the file is rewritten in place; otherwise a sibling is written with
// the new extension, for example webp and dng to png, or anything to jpg for the JPEG kinds. An
// empty profile is not checked.
INSTANTIATE_TEST_SUITE_P(
    SixKinds, EndToEnd,
    ::testing::Values(
        Case{"TavrinQuickActionGrayscale", "png-8bit-gray-alpha.png", "png-8bit-gray-alpha.png", "public.png", 8, true, "Gray", gray, {}},
        Case{"TavrinQuickActionGrayscale", "png-16bit-rgba.png", "png-16bit-rgba.png", "public.png", 8, true, "Gray", gray, {}},
        Case{"TavrinQuickActionGrayscale", "tiff-16bit-gray-bigendian-deflate.tif", "tiff-16bit-gray-bigendian-deflate.tif", "public.tiff", 16, false, "Gray", gray, {}},
        Case{"TavrinQuickActionGrayscale", "jpeg-icc-adobergb-iptc-xmp-exif.jpg", "jpeg-icc-adobergb-iptc-xmp-exif.jpg", "public.jpeg", 8, false, "Gray", gray,
             {keys::iptcDictionary, keys::xmp, keys::tiffDictionary}},
        Case{"TavrinQuickActionGrayscale", "webp-lossy-alpha.webp", "webp-lossy-alpha.png", "public.png", 8, true, "Gray", gray, {}},
        Case{"TavrinQuickActionGrayscale", "dng-bayer-14bit-uncompressed.dng", "dng-bayer-14bit-uncompressed.png", "public.png", 16, false, "Gray", gray, {}},
        Case{"TavrinQuickActionGrayscaleJPG", "png-16bit-rgba.png", "png-16bit-rgba.jpg", "public.jpeg", 8, false, "Gray", gray, {}},
        Case{"TavrinQuickActionGrayscaleJPG", "heic-exif-gps-xmp.heic", "heic-exif-gps-xmp.jpg", "public.jpeg", 8, false, "Gray", gray,
             {keys::gpsDictionary, keys::xmp}},
        Case{"TavrinQuickActionJPG", "jpeg-cmyk-ycck-adobe-inverted.jpg", "jpeg-cmyk-ycck-adobe-inverted.jpg", "public.jpeg", 8, false, "CMYK", "", {}},
        Case{"TavrinQuickActionJPG", "tiff-cielab-8bit.tif", "tiff-cielab-8bit.jpg", "public.jpeg", 8, false, "RGB", sRGB, {}},
        Case{"TavrinQuickActionJPG", "heic-rgba-alpha-icc-srgb.heic", "heic-rgba-alpha-icc-srgb.jpg", "public.jpeg", 8, false, "RGB", "", {}},
        Case{"TavrinQuickActionJPG", "gif-animated-5frames-dispose-previous.gif", "gif-animated-5frames-dispose-previous.jpg", "public.jpeg", 8, false, "RGB", "", {}},
        Case{"TavrinQuickActionSRGB", "jpeg-icc-adobergb-iptc-xmp-exif.jpg", "jpeg-icc-adobergb-iptc-xmp-exif.jpg", "public.jpeg", 8, false, "RGB", sRGB,
             {keys::iptcDictionary, keys::xmp}},
        Case{"TavrinQuickActionSRGB", "png-16bit-rgba.png", "png-16bit-rgba.png", "public.png", 16, true, "RGB", sRGB, {}},
        Case{"TavrinQuickActionSRGB", "heic-icc-displayp3-iphone.heic", "heic-icc-displayp3-iphone.heic", "public.heic", 8, false, "RGB", sRGB,
             {keys::exifDictionary}},
        Case{"TavrinQuickActionSRGBJPG", "tiff-16bit-rgba-icc-srgb-xmp.tif", "tiff-16bit-rgba-icc-srgb-xmp.jpg", "public.jpeg", 8, false, "RGB", sRGB, {keys::xmp}},
        Case{"TavrinQuickActionInvert", "png-8bit-gray-alpha.png", "png-8bit-gray-alpha.png", "public.png", 8, true, "RGB", sRGB, {}},
        Case{"TavrinQuickActionInvert", "jpeg-gray-8bit.jpg", "jpeg-gray-8bit.jpg", "public.jpeg", 8, false, "Gray", "", {}},
        Case{"TavrinQuickActionInvert", "webp-lossy-alpha.webp", "webp-lossy-alpha.png", "public.png", 8, true, "RGB", "", {}}),
    [](const ::testing::TestParamInfo<Case>& param) {
      // "Grayscale_png_8bit_gray_alpha_png": the bundle's kind and the source file.
      return tavrin::testing::testNameFrom(param.param.bundle.substr(std::string("TavrinQuickAction").size()) +
                                           "_" + param.param.source);
    });

// One process gets four paths: two multi-frame files, a text file named .png, and one convertible
// PNG.
TEST(EndToEndBatch, MultiFrameRefusalsAndFailuresAreListedTogether) {
  const auto corpus = tavrin::testing::corpusDirectory();
  if (corpus.empty()) GTEST_SKIP() << "the image corpus is absent";
  tavrin::testing::TemporaryDirectory folder;
  for (const char* name : {"apng-4frames-delays.png", "tiff-multipage-3pages-palette.tif", "png-icc-srgb-exif-xmp-gps.png"}) {
    std::filesystem::copy_file(corpus / name, folder.path() / name);
  }
  folder.writeFile("notes.png", "not an image");
  const auto result = tavrin::testing::runProcess(
      bundleExecutable("TavrinQuickActionInvert"),
      {(folder.path() / "apng-4frames-delays.png").string(), (folder.path() / "notes.png").string(),
       (folder.path() / "png-icc-srgb-exif-xmp-gps.png").string(), (folder.path() / "tiff-multipage-3pages-palette.tif").string()},
      {"TAVRIN_UI=terminal"});
  // The exit status is 1 when any file fails, even though one of the four converted.
  EXPECT_EQ(result.exitStatus, 1);
  // Failures are listed after a heading in argument order, and the convertible PNG is absent. Only
  // this prefix of standard error is compared, so more text may follow.
  const std::string alert =
      "Invert Color could not convert every image\n"
      "apng-4frames-delays.png: animated or multi-frame images are not rewritten in place.\n"
      "notes.png: not an image ImageIO can read.\n"
      "tiff-multipage-3pages-palette.tif: animated or multi-frame images are not rewritten in place.\n";
  EXPECT_EQ(result.standardError.substr(0, alert.size()), alert) << result.standardError;
}

TEST(EndToEndWindows, WithADisplayTheBundleLoadsItsWindowingModule) {
  // With a display (here Qt's offscreen one) the bundle loads the gui module beside it; a
  // conversion that needs no window then runs as on the terminal.
  tavrin::testing::TemporaryDirectory folder;
  // A 40x30 JPEG gradient serves as a source that needs no window to convert.
  testing::writeGradient(folder.path() / "photo.jpg", "public.jpeg", 40, 30);
  // XDG_RUNTIME_DIR points at the temporary folder, so the offscreen platform has a runtime
  // directory.
  const auto result = tavrin::testing::runProcess(bundleExecutable("TavrinQuickActionSRGBJPG"),
                                                  {"--", (folder.path() / "photo.jpg").string()},
                                                  {"TAVRIN_UI=gui", "QT_QPA_PLATFORM=offscreen",
                                                   "XDG_RUNTIME_DIR=" + folder.path().string()});
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  // Any mention of the windowing module on standard error counts as a failure.
  EXPECT_EQ(result.standardError.find("windowing module"), std::string::npos) << result.standardError;
}

TEST(EndToEndRepeat, TheSameConversionWritesTheSameBytesAtAnotherTime) {
  // Nothing of the moment (such as the creation date of a profile made for the output) may end
  // up in the file: converting the same file a second later gives the same bytes.
  tavrin::testing::TemporaryDirectory folder;
  testing::writeGradient(folder.path() / "first.png", "public.png", 40, 30);
  // second.png is a byte copy, so any difference between the two results comes from the runs
  // themselves.
  std::filesystem::copy_file(folder.path() / "first.png", folder.path() / "second.png");
  const auto convert = [&](const char* name) {
    const auto result = tavrin::testing::runProcess(bundleExecutable("TavrinQuickActionGrayscale"),
                                                    {"--", (folder.path() / name).string()}, {"TAVRIN_UI=terminal"});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    // Grayscale rewrites PNG in place, so the same path is read back after the run.
    std::ifstream in(folder.path() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string first = convert("first.png");
  // Waiting 1.1 s puts the second run in a later whole second, so even a timestamp with one-second
  // resolution would differ.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_TRUE(first == convert("second.png"));
}

}  // namespace
}  // namespace tavrin::quickaction
