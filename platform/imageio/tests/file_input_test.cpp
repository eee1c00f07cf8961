// A source over a file reads JPEG, PNG and TIFF where their decoders ask: the same properties and
// pixels as over the same bytes in memory, nothing of a tail it does not need, and a clean decode
// failure when the file changes under it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/graphics/color_space.hpp"
#include "platform/imageio/image_destination.hpp"
#include "platform/imageio/image_source.hpp"
#include "platform/imageio/tests/test_images.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::imageio {
namespace {

using graphics::AlphaInfo;
using graphics::ColorSpace;
using Kind = ImageIOError::Kind;
namespace names = graphics::names;

struct Written {
  const char* name;
  std::string_view type;
  Bytes bytes;
};

// One file of each streamed format, with metadata, several strips, markers and chunks.
std::vector<Written> streamedFiles() {
  Properties properties{{"Orientation", 6}, {"DPIWidth", 300.0}, {"DPIHeight", 300.0}};
  const auto rgb = testing::gradientImage(300, 200, 8, ColorSpace::named(names::adobeRGB1998));
  const auto rgba16 = testing::gradientImage(120, 90, 16, ColorSpace::named(names::displayP3), AlphaInfo::last);
  return {{"photo.jpg", "public.jpeg", encodeImage(rgb, "public.jpeg", properties)},
          {"photo.png", "public.png", encodeImage(rgba16, "public.png", properties)},
          {"photo.tif", "public.tiff", encodeImage(rgba16, "public.tiff", properties)}};
}

// Noise, so that each file is several times larger than the buffers its reader fills at once.
std::vector<Written> noisyFiles() {
  const std::size_t width = 800, height = 600;
  auto pixels = std::make_shared<graphics::PixelVector>(width * height * 3);
  std::uint32_t noise = 0x2545F491u;
  for (std::uint8_t& sample : *pixels) {
    noise ^= noise << 13;
    noise ^= noise >> 17;
    noise ^= noise << 5;
    sample = static_cast<std::uint8_t>(noise);
  }
  const graphics::Image image(width, height, 8, 24, width * 3, ColorSpace::named(names::sRGB), AlphaInfo::none,
                              graphics::ByteOrder::byteOrderDefault, pixels);
  return {{"noise.jpg", "public.jpeg", encodeImage(image, "public.jpeg", {})},
          {"noise.png", "public.png", encodeImage(image, "public.png", {})},
          {"noise.tif", "public.tiff", encodeImage(image, "public.tiff", {})}};
}

// The peak resident memory of this process so far, in bytes.
std::size_t peakResident() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

TEST(FileInputTest, AFileGivesWhatItsBytesInMemoryGive) {
  const tavrin::testing::TemporaryDirectory folder;
  for (const Written& file : streamedFiles()) {
    SCOPED_TRACE(file.name);
    const auto path = folder.path() / file.name;
    testing::writeBytes(path, file.bytes);
    const ImageSource fromFile(path);
    const ImageSource fromMemory(std::make_shared<const Bytes>(file.bytes), file.name);
    EXPECT_EQ(fromFile.typeIdentifier(), file.type);
    const Properties properties = fromFile.properties(0);
    EXPECT_EQ(properties, fromMemory.properties(0));
    ASSERT_NE(properties.find("Orientation"), nullptr);
    EXPECT_EQ(properties.find("Orientation")->integer(), 6);
    const Bytes pixels = testing::tightPixels(fromFile.createImage(0));
    EXPECT_EQ(pixels, testing::tightPixels(fromMemory.createImage(0)));
    EXPECT_EQ(testing::pixelsInBands(fromFile, 7), pixels);
  }
}

TEST(FileInputTest, ASourceReadsThroughItsOwnDescriptor) {
  const tavrin::testing::TemporaryDirectory folder;
  const Written file = streamedFiles()[2];
  const auto path = folder.path() / file.name;
  testing::writeBytes(path, file.bytes);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const ImageSource source(fd, file.name);
  ::close(fd);
  EXPECT_EQ(testing::tightPixels(source.createImage(0)),
            testing::tightPixels(ImageSource(std::make_shared<const Bytes>(file.bytes), file.name).createImage(0)));
}

// A file followed by gigabytes of holes: opening, the properties and both decodes read the image
// and leave the tail alone. A file that is all tail after its signature fails at once.
TEST(FileInputTest, GigabytesAfterTheImageAreNeverRead) {
  const tavrin::testing::TemporaryDirectory folder;
  constexpr off_t tail = off_t{6} << 30;
  const auto sparse = [&](const char* name, const Bytes& head) {
    const auto path = folder.path() / name;
    testing::writeBytes(path, head);
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(tail));
    return path;
  };
  const std::size_t before = peakResident();
  for (const Written& file : streamedFiles()) {
    SCOPED_TRACE(file.name);
    const ImageSource source(sparse(file.name, file.bytes));
    EXPECT_EQ(source.properties(0).find("Orientation")->integer(), 6);
    const Bytes pixels = testing::tightPixels(source.createImage(0));
    EXPECT_EQ(pixels, testing::tightPixels(ImageSource(std::make_shared<const Bytes>(file.bytes), file.name).createImage(0)));
    EXPECT_EQ(testing::pixelsInBands(source, 7), pixels);
  }
  const Bytes pngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const Bytes tiffHeader = {'I', 'I', 42, 0, 0, 0, 0, 0};
  for (const auto& [name, head] : {std::pair{"holes.png", pngSignature}, std::pair{"holes.tif", tiffHeader}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(testing::failureOf([&] { (void)ImageSource(sparse(name, head)); }), Kind::unreadable);
  }
  EXPECT_LT(peakResident() - before, std::size_t{256} << 20);
}

TEST(FileInputTest, AFileCutShortAfterOpeningFailsToDecode) {
  const tavrin::testing::TemporaryDirectory folder;
  for (const Written& file : noisyFiles()) {
    SCOPED_TRACE(file.name);
    ASSERT_GT(file.bytes.size(), std::size_t{256} << 10);
    const auto path = folder.path() / file.name;
    testing::writeBytes(path, file.bytes);
    const ImageSource source(path);
    // Before the rows are read, and with a row reader already started.
    std::optional<RowReader> reader = source.rowReader(0);
    ASSERT_TRUE(reader.has_value());
    std::filesystem::resize_file(path, file.bytes.size() / 3);
    EXPECT_EQ(testing::failureOf([&] { (void)source.createImage(0); }), Kind::decodeFailed);
    EXPECT_EQ(testing::failureOf([&] {
                Bytes rows(reader->format().bytesPerRow() * reader->format().height);
                std::size_t done = 0;
                while (std::size_t got = reader->read(rows.data() + done * reader->format().bytesPerRow(),
                                                      reader->format().bytesPerRow(), 16))
                  done += got;
              }),
              Kind::decodeFailed);
  }
}

}  // namespace
}  // namespace tavrin::imageio
