// HEIF items whose coded pictures are larger than their headers say: the sizes read from HEVC
// and AV1 parameters, and the refusal before libheif decodes (and allocates) anything.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/imageio/heif/heif_picture_sizes.hpp"
#include "platform/imageio/image_destination.hpp"
#include "platform/imageio/image_source.hpp"
#include "platform/imageio/tests/heif_box_writer.hpp"
#include "platform/imageio/tests/test_images.hpp"

namespace tavrin::imageio {
namespace {

using detail::heif::av1MaximumFrameSize;
using detail::heif::hevcPictureSize;
using detail::heif::PictureSize;
using graphics::ColorSpace;
namespace names = graphics::names;

// Bits written most significant first (a field wider than 64 bits starts with zeros), with the
// Exp-Golomb code of HEVC.
class BitWriter {
 public:
  void bits(std::uint64_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if (i < 64 && ((value >> i) & 1u)) bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (used_ % 8));
      ++used_;
    }
  }
  void expGolomb(std::uint64_t value) {
    unsigned length = 0;
    while ((value + 1) >> (length + 1)) ++length;
    bits(0, length);
    bits(value + 1, length + 1);
  }
  Bytes bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  std::size_t used_ = 0;
};

// An SPS NAL unit with `subLayers` sub-layers (each with profile and level), of `width` ×
// `height`; the all-zero profile fields make the payload need emulation prevention bytes.
Bytes hevcSps(unsigned subLayers, unsigned chromaFormat, std::uint64_t width, std::uint64_t height) {
  BitWriter w;
  w.bits(0, 4);
  w.bits(subLayers, 3);
  w.bits(1, 1);
  w.bits(0, 96);
  for (unsigned i = 0; i < subLayers; ++i) w.bits(3, 2);
  if (subLayers > 0) w.bits(0, 2 * (8 - subLayers));
  for (unsigned i = 0; i < subLayers; ++i) w.bits(0, 96);
  w.expGolomb(0);
  w.expGolomb(chromaFormat);
  if (chromaFormat == 3) w.bits(0, 1);
  w.expGolomb(width);
  w.expGolomb(height);
  w.bits(1, 1);  // conformance window flag, and the rest of the SPS left out
  Bytes nal{0x42, 0x01};
  int zeros = 0;
  for (std::uint8_t byte : w.bytes()) {
    if (zeros >= 2 && byte <= 3) {
      nal.push_back(3);
      zeros = 0;
    }
    zeros = byte == 0 ? zeros + 1 : 0;
    nal.push_back(byte);
  }
  return nal;
}

TEST(HeifPictureSizeTest, ReadsTheHevcPictureSize) {
  EXPECT_EQ(hevcPictureSize(hevcSps(0, 1, 300, 200)), (PictureSize{300, 200}));
  EXPECT_EQ(hevcPictureSize(hevcSps(3, 3, 13842, 23519)), (PictureSize{13842, 23519}));
  EXPECT_EQ(hevcPictureSize(hevcSps(7, 0, 65536, 8)), (PictureSize{65536, 8}));
  const Bytes sps = hevcSps(2, 1, 4000, 3000);
  EXPECT_EQ(hevcPictureSize(std::span(sps).first(sps.size() - 4)), std::nullopt);
  Bytes pps = hevcSps(0, 1, 300, 200);
  pps[0] = 34 << 1;
  EXPECT_EQ(hevcPictureSize(pps), std::nullopt);
}

// Fields of the given widths, most significant bit first.
Bytes bitFields(std::initializer_list<std::pair<std::uint64_t, unsigned>> fields) {
  BitWriter w;
  for (const auto& [value, width] : fields) w.bits(value, width);
  return w.bytes();
}

TEST(HeifPictureSizeTest, ReadsTheAv1MaximumFrameSize) {
  const Bytes reduced = bitFields({{0b000'1'1, 5},  // profile, still picture, reduced header
                                   {8, 5}, {11, 4}, {9, 4}, {2999, 12}, {599, 10}});
  EXPECT_EQ(av1MaximumFrameSize(reduced), (PictureSize{3000, 600}));

  // Timing and decoder model information, and two operating points (one with a tier).
  const Bytes full = bitFields({{0b001'0'0, 5},
                                {1, 1}, {0, 64}, {1, 1}, {0b00111, 5},  // timing, uvlc 6
                                {1, 1}, {9, 5}, {0, 42},                // decoder model, 10-bit delays
                                {1, 1}, {1, 5},                         // display delays, two points
                                {0x101, 12}, {9, 5}, {1, 1}, {1, 1}, {0, 21}, {1, 1}, {5, 4},
                                {0x103, 12}, {4, 5}, {0, 1}, {0, 1},
                                {15, 4}, {15, 4}, {65535, 16}, {1, 16}});
  EXPECT_EQ(av1MaximumFrameSize(full), (PictureSize{65536, 2}));
  EXPECT_EQ(av1MaximumFrameSize(std::span(full).first(full.size() - 3)), std::nullopt);
}

// --- whole files ---

using tavrin::testing::heif::append;
using tavrin::testing::heif::box;
using tavrin::testing::heif::fullBox;

// A HEIF of one item of `itemType`, said to be `width` × `height` (ispe), with `data` as its item
// data (listed `copies` times as its extents) and `property` (a whole box) as a further property
// when given. A derived item (`grid` or `iovl`) is derived from no images.
Bytes oneItemFile(std::string_view itemType, const Bytes& data, std::uint32_t width, std::uint32_t height,
                  const Bytes& property = {}, int copies = 1) {
  Bytes ftypBody;
  append(ftypBody, "heic");
  append(ftypBody, 0, 4);
  append(ftypBody, "mif1heic");
  Bytes hdlr(4, 0), pitm, iinf, infe, ispe, ipma, iloc, noSources;
  append(hdlr, "pict");
  append(hdlr, Bytes(13, 0));
  append(pitm, 1, 2);
  append(infe, 1, 2);
  append(infe, 0, 2);
  append(infe, itemType);
  Bytes infeBox = box("infe", Bytes{2, 0, 0, 0});
  infeBox.insert(infeBox.end(), infe.begin(), infe.end());
  infeBox[3] = static_cast<std::uint8_t>(infeBox.size());
  append(iinf, 1, 2);
  append(iinf, infeBox);
  append(ispe, width, 4);
  append(ispe, height, 4);
  append(noSources, 1, 2);  // a dimg reference from item 1 to no items
  append(noSources, 0, 2);
  append(ipma, 1, 4);
  append(ipma, 1, 2);
  append(ipma, property.empty() ? Bytes{1, 0x01} : Bytes{2, 0x01, 0x82});
  const auto metaWith = [&](std::uint64_t offset) {
    Bytes locations{0x44, 0x00};
    append(locations, 1, 2);
    append(locations, 1, 2);
    append(locations, 0, 2);
    append(locations, copies, 2);
    for (int copy = 0; copy < copies; ++copy) {
      append(locations, offset, 4);
      append(locations, data.size(), 4);
    }
    Bytes body;
    append(body, fullBox("hdlr", hdlr));
    append(body, fullBox("pitm", pitm));
    append(body, fullBox("iinf", iinf));
    if (itemType == "grid" || itemType == "iovl") append(body, fullBox("iref", box("dimg", noSources)));
    append(body, box("iprp", [&] {
                     Bytes properties = fullBox("ispe", ispe);
                     append(properties, property);
                     Bytes iprp = box("ipco", properties);
                     append(iprp, fullBox("ipma", ipma));
                     return iprp;
                   }()));
    append(body, fullBox("iloc", locations));
    return fullBox("meta", body);
  };
  Bytes file = box("ftyp", ftypBody);
  const std::size_t dataOffset = file.size() + metaWith(0).size() + 8;
  append(file, metaWith(dataOffset));
  append(file, box("mdat", data));
  return file;
}

// The overlay the fuzzer found: 300 × 200 by its header, a 13842 × 23519 canvas by its data.
Bytes hugeOverlay() {
  Bytes overlay{0, 0};
  append(overlay, Bytes(8, 0x34));  // the fill colour
  append(overlay, 13842, 2);
  append(overlay, 23519, 2);
  return oneItemFile("iovl", overlay, 300, 200);
}

std::string decodeFailure(const Bytes& file) {
  try {
    (void)ImageSource(std::make_shared<const Bytes>(file), "item").createImage(0);
  } catch (const ImageIOError& error) {
    return error.what();
  }
  return "";
}

TEST(HeifPictureSizeTest, RefusesCanvasesLargerThanTheirItems) {
  Bytes grid{0, 1, 0, 0};  // one tile, 32-bit sizes
  append(grid, 40000, 4);
  append(grid, 30000, 4);
  const std::pair<Bytes, std::string> cases[] = {
      {hugeOverlay(), "decodes to 13842 × 23519 pixels where its header says 300 × 200"},
      {oneItemFile("grid", grid, 640, 480), "decodes to 40000 × 30000 pixels where its header says 640 × 480"},
  };
  for (const auto& [file, reason] : cases) {
    SCOPED_TRACE(reason);
    const std::string failure = decodeFailure(file);
    EXPECT_NE(failure.find(reason), std::string::npos) << failure;
  }
}

TEST(HeifPictureSizeTest, RefusalKeepsPeakMemoryBounded) {
  // In a child, so that its peak resident size is its own: without the refusal libheif fills a
  // canvas of about a gigabyte before it returns.
  const Bytes file = hugeOverlay();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(decodeFailure(file).empty() ? 1 : 0);
  int status = 0;
  rusage usage{};
  ASSERT_EQ(wait4(child, &status, 0, &usage), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_LT(usage.ru_maxrss, 400L * 1024) << "peak resident kilobytes of the decoding child";
}

// An hvcC of one SPS, declaring NAL unit lengths of `lengthBytes`.
Bytes hvcC(const Bytes& sps, std::uint8_t lengthBytes) {
  Bytes body{1};
  append(body, Bytes(20, 0));
  body.push_back(static_cast<std::uint8_t>(0xFC | (lengthBytes - 1)));
  append(body, Bytes{1, 0x80 | 33, 0, 1});
  append(body, sps.size(), 2);
  append(body, sps);
  return box("hvcC", body);
}

TEST(HeifPictureSizeTest, ParameterSetsInTheItemDataCountToo) {
  // The decoder reads the data after the configuration's parameter sets, with 4-byte lengths. The
  // first unit, read with 1-byte lengths, would swallow the SPS after it.
  Bytes data;
  append(data, 258, 4);
  append(data, Bytes(258, 0xFF));
  const Bytes large = hevcSps(0, 1, 8192, 8192);
  append(data, large.size(), 4);
  append(data, large);
  for (std::uint8_t declared : {4, 1}) {
    SCOPED_TRACE(declared);
    const std::string failure = decodeFailure(oneItemFile("hvc1", data, 64, 64, hvcC(hevcSps(0, 1, 64, 64), declared)));
    EXPECT_NE(failure.find("decodes to 8192 × 8192 pixels where its header says 64 × 64"), std::string::npos) << failure;
  }
}

TEST(HeifPictureSizeTest, RefusesItemDataLargerThanTheFileAsItOpens) {
  // libheif joins an item's extents, and reads metadata items whole as it opens a file:
  // overlapping extents make the data a multiple of the file.
  const Bytes data(4096, 0);
  const Bytes config = hvcC(hevcSps(0, 1, 64, 64), 4);
  for (int copies : {1, 2}) {
    SCOPED_TRACE(copies);
    try {
      (void)ImageSource(std::make_shared<const Bytes>(oneItemFile("hvc1", data, 64, 64, config, copies)), "item");
      EXPECT_EQ(copies, 1);
    } catch (const ImageIOError& error) {
      EXPECT_EQ(copies, 2) << error.what();
      EXPECT_EQ(error.kind(), ImageIOError::Kind::unreadable);
      EXPECT_NE(std::string(error.what()).find("the data of an item is larger than the file"), std::string::npos)
          << error.what();
    }
  }
}

// The offset of the `n`-th ispe box's width in `file`.
std::size_t extentAt(const Bytes& file, int n) {
  const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
  std::size_t at = std::string_view::npos;
  for (int i = 0; i <= n; ++i) {
    at = text.find("ispe", at == std::string_view::npos ? 0 : at + 4);
    if (at == std::string_view::npos) throw std::runtime_error("no ispe box");
  }
  return at + 8;
}

Bytes withExtent(Bytes file, int n, std::uint32_t width, std::uint32_t height) {
  Bytes extent;
  append(extent, width, 4);
  append(extent, height, 4);
  std::copy(extent.begin(), extent.end(), file.begin() + static_cast<std::ptrdiff_t>(extentAt(file, n)));
  return file;
}

TEST(HeifPictureSizeTest, CodedPicturesMustFitTheirItems) {
  struct Restore {
    std::size_t saved = decodeLimit();
    ~Restore() { setDecodeLimit(saved); }
  } restore;
  const std::size_t unlimited = decodeLimit();
  const auto opaque = testing::gradientImage(256, 128, 8, ColorSpace::named(names::sRGB));
  const auto translucent = testing::gradientImage(256, 128, 8, ColorSpace::named(names::sRGB), graphics::AlphaInfo::last);
  for (const char* type : {"public.heic", "public.avif"}) {
    SCOPED_TRACE(type);
    const Bytes file = encodeImage(opaque, type, {});
    const Bytes withAlpha = encodeImage(translucent, type, {});
    struct Case {
      const char* what;
      Bytes file;
      std::size_t limit;
      std::string reason;  // empty: decodes
    };
    const Case cases[] = {
        {"as written", file, unlimited, ""},
        {"extent within the block rounding", withExtent(file, 0, 200, 100), unlimited, ""},
        {"extent stored turned", withExtent(file, 0, 128, 256), unlimited, ""},
        {"extent far smaller", withExtent(file, 0, 64, 64), unlimited,
         "decodes to 256 × 128 pixels where its header says 64 × 64"},
        {"alpha plane far larger than its extent", withExtent(withAlpha, 1, 16, 16), unlimited,
         "decodes to 256 × 128 pixels where its header says 16 × 16"},
        // The header's 200 × 100 fits the limit; the coded 256 × 128 does not.
        {"coded picture over the limit", withExtent(file, 0, 200, 100), 200 * 100 * 3 + 1000,
         "decodes to 256 × 128 pixels, more than the decoding limit"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      setDecodeLimit(c.limit);
      const std::string failure = decodeFailure(c.file);
      if (c.reason.empty()) {
        EXPECT_EQ(failure, "");
      } else {
        EXPECT_NE(failure.find(c.reason), std::string::npos) << failure;
      }
    }
  }
}

}  // namespace
}  // namespace tavrin::imageio
