// Camera raws: told from TIFF by what they hold wherever their directories lie, developed a band
// of rows at a time with the same pixels as LibRaw's own copy, and refused when their image data
// lies beyond the end of the file.
#include <gtest/gtest.h>
#include <libraw/libraw.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/imageio/image_source.hpp"
#include "testing/support/dng_fixture.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::imageio {
namespace {

namespace fs = std::filesystem;
using tavrin::testing::DngLayout;
using tavrin::testing::makeBayerDng;

fs::path writeDng(const tavrin::testing::TemporaryDirectory& folder, const std::string& name, const DngLayout& layout) {
  const auto bytes = makeBayerDng(layout);
  return folder.writeFile(name, std::string(bytes.begin(), bytes.end()));
}

// Every row of image 0 through the source's row reader.
std::vector<std::uint8_t> rowsOf(const ImageSource& source) {
  std::optional<RowReader> reader = source.rowReader(0);
  if (!reader) return {};
  const std::size_t rowBytes = reader->format().bytesPerRow();
  std::vector<std::uint8_t> rows(rowBytes * reader->format().height);
  std::size_t done = 0;
  // Bands of an odd height, so that a band ends anywhere.
  while (done < reader->format().height) {
    const std::size_t read = reader->read(rows.data() + done * rowBytes, rowBytes, 37);
    if (read == 0) break;
    done += read;
  }
  rows.resize(done * rowBytes);
  return rows;
}

// LibRaw's own developed copy of the file (16-bit RGB in host order), with the settings the
// reader uses.
std::vector<std::uint8_t> librawsOwnImage(const fs::path& file) {
  auto raw = std::make_unique<LibRaw>();
  if (raw->open_file(file.c_str()) != LIBRAW_SUCCESS) return {};
  raw->imgdata.params.output_bps = 16;
  raw->imgdata.params.output_color = 4;
  raw->imgdata.params.gamm[0] = 1.0 / 1.8;
  raw->imgdata.params.gamm[1] = 0.0;
  raw->imgdata.params.use_camera_wb = 1;
  raw->imgdata.params.user_flip = 0;
  if (raw->unpack() != LIBRAW_SUCCESS || raw->dcraw_process() != LIBRAW_SUCCESS) return {};
  int error = 0;
  libraw_processed_image_t* image = raw->dcraw_make_mem_image(&error);
  if (image == nullptr) return {};
  std::vector<std::uint8_t> bytes(image->data, image->data + image->data_size);
  LibRaw::dcraw_clear_mem(image);
  return bytes;
}

TEST(Raw, BandsOfRowsGiveLibRawsOwnDevelopedPixels) {
  const tavrin::testing::TemporaryDirectory folder;
  std::vector<fs::path> files = {writeDng(folder, "small.dng", {96, 64, 0, false}),
                                 writeDng(folder, "odd.dng", {301, 203, 0, false})};
  if (const auto corpus = tavrin::testing::corpusDirectory(); !corpus.empty())
    files.push_back(corpus / "dng-bayer-14bit-uncompressed.dng");
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const ImageSource source(file);
    ASSERT_EQ(source.typeIdentifier(), "com.adobe.raw-image");
    const std::vector<std::uint8_t> expected = librawsOwnImage(file);
    ASSERT_FALSE(expected.empty());
    const std::vector<std::uint8_t> rows = rowsOf(source);
    EXPECT_TRUE(rows == expected) << "the rows differ from LibRaw's copy";
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](std::uint8_t b) { return b != 0; }));
    // The whole image is the same rows.
    const graphics::Image whole = source.createImage(0);
    ASSERT_EQ(whole.bytesPerRow() * whole.height(), rows.size());
    EXPECT_EQ(std::memcmp(whole.row(0).data(), rows.data(), rows.size()), 0);
  }
}

TEST(Raw, ARawWhoseDirectoryLiesPastTheFirstBytesIsStillRaw) {
  const tavrin::testing::TemporaryDirectory folder;
  // 512 × 384 16-bit samples: the directory comes after 384 KiB of image data.
  const fs::path file = writeDng(folder, "far.dng", {512, 384, 0, false});
  const ImageSource source(file);
  EXPECT_EQ(source.typeIdentifier(), "com.adobe.raw-image");
  EXPECT_EQ(source.properties(0).find(keys::pixelWidth)->integer(), 512);
}

TEST(Raw, ImageDataBeyondTheEndOfTheFileIsNotDecoded) {
  const tavrin::testing::TemporaryDirectory folder;
  const struct {
    const char* name;
    DngLayout layout;
  } cases[] = {
      {"tiles.dng", {4032, 3024, 256, true}},
      {"strip.dng", {4032, 3024, 0, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ImageSource source(writeDng(folder, c.name, c.layout));
    ASSERT_EQ(source.typeIdentifier(), "com.adobe.raw-image");
    EXPECT_EQ(source.properties(0).find(keys::pixelWidth)->integer(), 4032);
    try {
      (void)source.createImage(0);
      FAIL() << "decoded";
    } catch (const ImageIOError& error) {
      EXPECT_EQ(error.kind(), ImageIOError::Kind::decodeFailed);
      EXPECT_NE(std::string(error.what()).find("lies beyond the end of the file"), std::string::npos) << error.what();
    }
    EXPECT_THROW(rowsOf(source), ImageIOError);
  }
}

}  // namespace
}  // namespace tavrin::imageio
