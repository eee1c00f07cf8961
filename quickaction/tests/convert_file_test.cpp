/*
 * Tests for the quick action engine. makePlan chooses from the action kind, the source type and
 * the frame count whether to rewrite in place or write a JPEG or PNG beside the source. keepAlpha
 * and lossyTypes decide alpha and quality handling. convertFile rejects paths that are not regular
 * files before any decoding, then decodes, converts, writes and logs. It is checked on copies of
 * corpus images, including the properties it carries over and the errors it raises.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include "platform/imageio/image_source.hpp"
#include "platform/log/log.hpp"
#include "quickaction/engine.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::quickaction {
namespace {

using Kind = TavrinQuickActionKind;
namespace keys = imageio::keys;

// The same construction is used throughout; the 0.9 comes back as the JPEG compression quality
// checked in DestinationPropertiesDropStructureAndExifColourSpace.
TavrinQuickActionEngine engineFor(Kind kind) { return TavrinQuickActionEngine(kind, nullptr, 0.9); }

// For the three JPEG kinds, a single-frame JPEG is planned in place. Any other type gets a sibling
// whose last extension is replaced by .jpg, so "scan.final.tiff" becomes "scan.final.jpg", and a
// name with no extension gains ".jpg".
TEST(MakePlan, JpegKindsRewriteJpegInPlaceAndWriteEverythingElseBeside) {
  const Url jpeg = Url::fileURL("/p/photo.jpeg");
  const Url tiff = Url::fileURL("/p/scan.final.tiff");
  for (Kind kind : {Kind::grayscaleJPEG, Kind::jpeg, Kind::sRGBJPEG}) {
    EXPECT_EQ(engineFor(kind).makePlan(jpeg, "public.jpeg", 1), (Plan{jpeg, "public.jpeg", true}));
    EXPECT_EQ(engineFor(kind).makePlan(tiff, "public.tiff", 1),
              (Plan{Url::fileURL("/p/scan.final.jpg"), "public.jpeg", false}));
    // Frames matter only in place: a sibling is written from frame 0.
    EXPECT_EQ(engineFor(kind).makePlan(Url::fileURL("/p/anim.gif"), "com.compuserve.gif", 42).destination,
              Url::fileURL("/p/anim.jpg"));
    EXPECT_EQ(engineFor(kind).makePlan(Url::fileURL("/p/noext"), "org.example.unknown", 1).destination,
              Url::fileURL("/p/noext.jpg"));
    // A JPEG source reporting two frames cannot be planned in place; the error text starts with
    // the file name.
    try {
      engineFor(kind).makePlan(jpeg, "public.jpeg", 2);
      FAIL() << "a two-image JPEG was planned in place";
    } catch (const TavrinQuickActionError& error) {
      EXPECT_EQ(error.errorDescription(), "photo.jpeg: multi-frame images are not rewritten in place.");
    }
  }
}

// For the other kinds, a type that can be encoded (PNG, JPEG) is rewritten in place. WebP cannot
// be encoded, so it becomes a PNG sibling whatever its frame count; for example, 42 frames still
// gives a.png.
TEST(MakePlan, OtherKindsRewriteWritableTypesInPlaceElseWritePng) {
  ASSERT_TRUE(encoderTypes().contains("public.png"));
  ASSERT_FALSE(encoderTypes().contains("org.webmproject.webp"));
  for (Kind kind : {Kind::convertColorProfile, Kind::grayscale, Kind::sRGB, Kind::invert}) {
    const Url png = Url::fileURL("/p/a.png");
    EXPECT_EQ(engineFor(kind).makePlan(png, "public.png", 1), (Plan{png, "public.png", true}));
    const Url jpeg = Url::fileURL("/p/a.jpg");
    EXPECT_EQ(engineFor(kind).makePlan(jpeg, "public.jpeg", 1), (Plan{jpeg, "public.jpeg", true}));
    EXPECT_EQ(engineFor(kind).makePlan(Url::fileURL("/p/a.webp"), "org.webmproject.webp", 42),
              (Plan{Url::fileURL("/p/a.png"), "public.png", false}));
    // An encodable type with four frames is refused; reason() carries the text without the file
    // name.
    try {
      engineFor(kind).makePlan(png, "public.png", 4);
      FAIL() << "an animated PNG was planned in place";
    } catch (const TavrinQuickActionError& error) {
      EXPECT_EQ(error.reason(), "animated or multi-frame images are not rewritten in place.");
    }
  }
}

// JPEG never keeps alpha. Other types keep it unless the alpha info is none, noneSkipLast or
// noneSkipFirst, so an unlisted value such as 9 counts as alpha.
TEST(KeepAlpha, JpegNeverOtherwiseOnlyARealAlphaChannel) {
  using graphics::AlphaInfo;
  struct Row {
    AlphaInfo info;
    bool kept;
  };
  const Row rows[] = {{AlphaInfo::none, false},          {AlphaInfo::premultipliedLast, true},
                      {AlphaInfo::premultipliedFirst, true}, {AlphaInfo::last, true},
                      {AlphaInfo::first, true},          {AlphaInfo::noneSkipLast, false},
                      {AlphaInfo::noneSkipFirst, false}, {AlphaInfo::only, true},
                      {static_cast<AlphaInfo>(9), true}};
  for (const Row& row : rows) {
    EXPECT_EQ(keepAlpha("public.png", row.info), row.kept) << static_cast<int>(row.info);
    EXPECT_FALSE(keepAlpha("public.jpeg", row.info));
  }
  EXPECT_EQ(lossyTypes(), (TypeIdentifierSet{"public.jpeg", "public.heic", "public.heif", "public.avif"}));
}

// A named pipe, a bound socket, a symlink to a device and a folder each fail with a reason naming
// their kind, and a missing path fails with a not-found message; all carry a ".png" name, so the
// extension decides nothing.
TEST(ConvertFileOpening, WhatIsNoRegularFileFailsAtOnceWithWhatItIs) {
  tavrin::testing::TemporaryDirectory folder;
  const auto in = [&](const char* name) { return folder.path() / name; };
  ASSERT_EQ(::mkfifo(in("pipe.png").c_str(), 0644), 0);
  const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = in("socket.png").string();
  // sun_path is a fixed-size array, and the zero-initialised address supplies the terminating null
  // only when the path is shorter.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // The link is followed, so the file is reported as a device, not as a link.
  std::filesystem::create_symlink("/dev/zero", in("zero.png"));
  std::filesystem::create_directories(in("folder.png"));
  struct Row {
    const char* name;
    std::string reason;
  };
  const Row rows[] = {
      {"pipe.png", "this is a named pipe, not an image file."},
      {"socket.png", "this is a socket, not an image file."},
      {"zero.png", "this is a device, not an image file."},
      {"folder.png", "this is a folder, not an image file."},
      {"missing.png", "The file \"missing.png\" could not be opened because there is no such file."},
  };
  for (const Row& row : rows) {
    try {
      engineFor(Kind::grayscale).convertFile(Url::fileURL(in(row.name)));
      ADD_FAILURE() << row.name << " converted";
    } catch (const TavrinQuickActionError& error) {
      EXPECT_EQ(error.errorDescription(), std::string(row.name) + ": " + row.reason);
    }
  }
  ::close(listening);
  // The device row depends on /dev/zero being a character device here.
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/zero"));
  // Only the four inputs remain in the folder, so no failed call wrote an output.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 4);
}

// Runs convertFile on copies of corpus files in a temporary folder.
class ConvertFile : public ::testing::Test {
 protected:
  void SetUp() override {
    corpus_ = tavrin::testing::corpusDirectory();
    if (corpus_.empty()) GTEST_SKIP() << "the image corpus is absent";
  }
  // Copies a corpus file into the temporary folder so conversions never touch the corpus.
  Url copy(const std::string& name) {
    const auto target = folder_.path() / name;
    std::filesystem::copy_file(corpus_ / name, target);
    return Url::fileURL(target);
  }
  std::filesystem::path corpus_;
  tavrin::testing::TemporaryDirectory folder_;
};

// An in-place JPEG conversion returns source as both input and destination, with inPlace set. It
// logs one info record naming the file. It keeps the GPS, TIFF and IPTC dictionaries that were
// present before, and it leaves no EXIF colour space.
TEST_F(ConvertFile, JpegInPlaceKeepsMetadataLessStructureAndLogsTheWrite) {
  const Url source = copy("jpeg-exif-gps-iptc-xmp-canon.jpg");
  const imageio::Properties before = imageio::ImageSource(source.path()).properties(0);
  log::MemorySink sink;
  const Outcome outcome = engineFor(Kind::jpeg).convertFile(source);
  EXPECT_EQ(outcome, (Outcome{source, source, true}));
  const std::vector<log::Record> expected = {{std::string(quickActionErrorDomain()), "QuickAction", log::Level::info,
                                              "jpg: wrote jpeg-exif-gps-iptc-xmp-canon.jpg (in place)"}};
  EXPECT_EQ(sink.records(), expected);

  const imageio::ImageSource written(source.path());
  EXPECT_EQ(written.typeIdentifier(), "public.jpeg");
  const imageio::Properties after = written.properties(0);
  for (std::string_view key : {keys::gpsDictionary, keys::tiffDictionary, keys::iptcDictionary}) {
    if (before.contains(key)) {
      EXPECT_TRUE(after.contains(key)) << key << " was lost";
    }
  }
  if (const auto* exif = after.dictionary(keys::exifDictionary)) {
    EXPECT_FALSE(exif->contains(keys::exifColorSpace));
  }
}

// For both JPEG and PNG output, the size, depth, alpha, model, profile name and PNG dictionary are
// dropped. The EXIF dictionary stays but loses its colour space, and orientation is copied. Only
// JPEG gets the engine's quality.
TEST_F(ConvertFile, DestinationPropertiesDropStructureAndExifColourSpace) {
  const Url source = copy("jpeg-exif-gps-iptc-xmp-canon.jpg");
  const imageio::ImageSource image(source.path());
  const imageio::Properties original = image.properties(0);
  ASSERT_TRUE(original.contains(keys::pixelWidth));
  for (const char* uti : {"public.jpeg", "public.png"}) {
    const imageio::Properties out = engineFor(Kind::sRGB).destinationProperties(image, uti);
    for (std::string_view key : {keys::pixelWidth, keys::pixelHeight, keys::depth, keys::hasAlpha,
                                 keys::colorModel, keys::profileName, keys::pngDictionary}) {
      EXPECT_FALSE(out.contains(key)) << key;
    }
    if (original.contains(keys::exifDictionary)) {
      ASSERT_NE(out.dictionary(keys::exifDictionary), nullptr);
      EXPECT_FALSE(out.dictionary(keys::exifDictionary)->contains(keys::exifColorSpace));
    }
    if (original.contains(keys::orientation)) {
      EXPECT_EQ(*out.find(keys::orientation), *original.find(keys::orientation));
    }
    const imageio::Value* quality = out.find(keys::lossyCompressionQuality);
    if (std::string_view(uti) == "public.jpeg") {
      ASSERT_NE(quality, nullptr);
      EXPECT_DOUBLE_EQ(quality->real(), 0.9);
    } else {
      EXPECT_EQ(quality, nullptr);
    }
  }
}

// A five-frame GIF becomes a single JPEG sibling under the JPEG kind, and WebP becomes a PNG
// sibling. An animated PNG, whose type is writable, is refused rather than rewritten.
TEST_F(ConvertFile, FramesAndUnwritableTypesDecideBetweenSiblingAndRefusal) {
  const Url gif = copy("gif-animated-5frames-dispose-previous.gif");
  const Outcome jpegSibling = engineFor(Kind::jpeg).convertFile(gif);
  EXPECT_FALSE(jpegSibling.inPlace);
  EXPECT_EQ(jpegSibling.destination.lastPathComponent(), "gif-animated-5frames-dispose-previous.jpg");
  EXPECT_EQ(imageio::ImageSource(jpegSibling.destination.path()).typeIdentifier(), "public.jpeg");

  const Url webp = copy("webp-lossless.webp");
  const Outcome pngSibling = engineFor(Kind::grayscale).convertFile(webp);
  EXPECT_EQ(pngSibling.destination.lastPathComponent(), "webp-lossless.png");
  EXPECT_EQ(imageio::ImageSource(pngSibling.destination.path()).typeIdentifier(), "public.png");

  const Url apng = copy("apng-4frames-delays.png");
  try {
    engineFor(Kind::invert).convertFile(apng);
    FAIL() << "an animated PNG was rewritten";
  } catch (const TavrinQuickActionError& error) {
    EXPECT_EQ(error.errorDescription(), "apng-4frames-delays.png: animated or multi-frame images are not rewritten in place.");
  }
}

// Text with a .png name and a PNG with no IHDR chunk cannot be opened. A truncated JPEG opens but
// fails to decode. The source size is checked after each failure, so the source is shown to be
// unchanged.
TEST_F(ConvertFile, UnreadableAndBrokenFilesFailWithTheirReasonAndLeaveTheSourceAlone) {
  const auto text = folder_.writeFile("notes.png", "this is not an image\n");
  struct Row {
    Url source;
    std::string reason;
  };
  const Row rows[] = {
      {Url::fileURL(text), "not an image ImageIO can read."},
      {copy("broken-png-no-ihdr.png"), "not an image ImageIO can read."},
      {copy("broken-truncated.jpg"), "the image could not be decoded."},
  };
  for (const Row& row : rows) {
    const auto sizeBefore = std::filesystem::file_size(row.source.path());
    try {
      engineFor(Kind::grayscale).convertFile(row.source);
      ADD_FAILURE() << row.source.lastPathComponent() << " converted";
    } catch (const TavrinQuickActionError& error) {
      EXPECT_EQ(error.fileName(), row.source.lastPathComponent());
      EXPECT_EQ(error.reason(), row.reason) << row.source.lastPathComponent();
    }
    EXPECT_EQ(std::filesystem::file_size(row.source.path()), sizeBefore);
  }
  // The folder holds only the three inputs, so nothing was written beside them.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.path()), {}), 3)
      << "a failed conversion left a file behind";
}

}  // namespace
}  // namespace tavrin::quickaction
