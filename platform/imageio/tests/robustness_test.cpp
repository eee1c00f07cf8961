// Hostile input: content sniffing regardless of names, the decoding limit, truncated and damaged
// files of every format (they must fail with an error, never crash or hang), and concurrent use.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "platform/imageio/image_destination.hpp"
#include "platform/imageio/image_source.hpp"
#include "platform/imageio/tests/test_images.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::imageio {
namespace {

using graphics::ColorSpace;
namespace names = graphics::names;
using Kind = ImageIOError::Kind;
using testing::failureOf;

// Runs the whole reading path over bytes; every failure must be an ImageIOError.
void readEverything(const Bytes& bytes) {
  // The outer try catches failures while opening or decoding; the inner one lets a properties
  // failure pass so decoding is still tried. Any other exception type escapes and fails the test.
  try {
    const ImageSource source(std::make_shared<const Bytes>(bytes), "damaged");
    const std::size_t count = source.count();
    // A source with no images has nothing more to read.
    if (count == 0) return;
    try {
      (void)source.properties(0);
    } catch (const ImageIOError&) {
    }
    (void)source.createImage(0);
  } catch (const ImageIOError&) {
  }
}

// Small files of each format: written by the encoders, or read-only ones from the corpus.
std::vector<std::pair<std::string, Bytes>> sampleFiles() {
  std::vector<std::pair<std::string, Bytes>> files;
  // An alpha channel and metadata below make the encoders write more kinds of segment for the
  // damage to hit.
  const auto image = testing::gradientImage(24, 20, 8, ColorSpace::named(names::sRGB), graphics::AlphaInfo::last);
  const Properties metadata{{"Orientation", 3}, {"{TIFF}", Properties{{"Make", "Tavrin"}}}, {"XMP", R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:format>image/test</dc:format></rdf:Description></rdf:RDF></x:xmpmeta>)"}};
  for (const char* type : {"public.jpeg", "public.png", "public.tiff", "public.heic", "public.avif"})
    files.emplace_back(type, encodeImage(image, type, metadata));
  const auto corpus = tavrin::testing::corpusDirectory();
  // Without the corpus only the five encoded samples are used.
  if (!corpus.empty())
    for (const char* file : {"gif-static-transparent-xmp.gif", "webp-lossy-alpha.webp", "webp-animated-42frames-alpha.webp",
                             "bmp-8bit-palette-rle8.bmp", "bmp-32bit-rgba-bitfields.bmp", "tiff-cmyk-8bit-jpeg.tif",
                             "jpeg-mpo-stereo-2frames.mpo", "apng-4frames-delays.png"})
      files.emplace_back(file, testing::readBytes(corpus / file));
  return files;
}

TEST(RobustnessTest, TypeComesFromContentNotName) {
  const tavrin::testing::TemporaryDirectory directory;
  const auto png = encodeImage(testing::gradientImage(4, 4, 8, ColorSpace::named(names::sRGB)), "public.png", {});
  testing::writeBytes(directory.path() / "photo.jpg", png);
  // PNG bytes under a .jpg name are still reported as PNG.
  EXPECT_EQ(ImageSource(directory.path() / "photo.jpg").typeIdentifier(), "public.png");
  const auto text = directory.writeFile("notes.png", "not an image at all");
  const auto empty = directory.writeFile("empty.jpg", "");
  // A text file, an empty file and a missing path must all fail as unreadable, and each message
  // must name the file.
  for (const auto& path : {text, empty, directory.path() / "missing.png"}) {
    SCOPED_TRACE(path.filename().string());
    try {
      ImageSource source(path);
      ADD_FAILURE() << "opened";
    } catch (const ImageIOError& error) {
      EXPECT_EQ(error.kind(), Kind::unreadable);
      EXPECT_NE(std::string(error.what()).find(path.filename().string()), std::string::npos);
    }
  }
}

TEST(RobustnessTest, DecodingLimitFailsBeforeAllocating) {
  const auto files = sampleFiles();
  // By default the limit equals the machine memory budget.
  EXPECT_EQ(decodeLimit(), machineMemoryBudget());
  {
    // The destructor puts back the saved limit when the scope ends, so the loop after it and later
    // tests see the original value.
    struct Restore {
      std::size_t saved = decodeLimit();
      ~Restore() { setDecodeLimit(saved); }
    } restore;
    // A 24 × 20 RGBA 8-bit buffer alone is 24 × 20 × 4 = 1920 bytes.
    setDecodeLimit(200);  // below every sample's pixel buffer
    for (const auto& [name, bytes] : files) {
      SCOPED_TRACE(name);
      const ImageSource source(std::make_shared<const Bytes>(bytes), name);
      EXPECT_NO_THROW((void)source.properties(0));  // headers need no pixel buffer
      EXPECT_EQ(failureOf([&] { (void)source.createImage(0); }), Kind::decodeFailed);
    }
  }
  // With the limit restored, every sample decodes, which shows the refusals came from the limit.
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    EXPECT_NO_THROW((void)ImageSource(std::make_shared<const Bytes>(bytes), name).createImage(0));
  }
}

TEST(RobustnessTest, OversizedHeadersFailCleanly) {
  // A PNG header that claims 100000 × 100000 pixels, and a BMP that claims 30000 × 30000.
  Bytes png = encodeImage(testing::gradientImage(4, 4, 8, ColorSpace::named(names::sRGB)), "public.png", {});
  const std::uint8_t huge[] = {0x00, 0x01, 0x86, 0xA0};
  // Width and height sit at offsets 16 and 20: 8 signature bytes, then the IHDR length and type.
  std::copy(std::begin(huge), std::end(huge), png.begin() + 16);
  std::copy(std::begin(huge), std::end(huge), png.begin() + 20);
  // 14 bytes of file header plus a 40-byte info header; offset 10 holds the pixel data offset, 14
  // the header size and 28 the bit depth.
  Bytes bmp(54, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  bmp[10] = 54;
  bmp[14] = 40;
  bmp[18] = 0x30; bmp[19] = 0x75;  // width 30000
  bmp[22] = 0x30; bmp[23] = 0x75;  // height 30000
  bmp[28] = 24;
  // Only one pixel byte follows the header, far fewer than the size the header claims.
  bmp.push_back(0);
  for (const Bytes* bytes : {&png, &bmp}) {
    const auto failure = failureOf([&] { (void)ImageSource(std::make_shared<const Bytes>(*bytes), "huge").createImage(0); });
    // Any ImageIOError kind passes; the test only requires that a failure is reported.
    EXPECT_TRUE(failure.has_value());
  }
}

TEST(RobustnessTest, TruncatedAndDamagedFilesNeverCrash) {
  // A fixed seed makes the damage the same on every run.
  std::mt19937 random(20261217);
  for (const auto& [name, bytes] : sampleFiles()) {
    SCOPED_TRACE(name);
    // Truncations at a spread of lengths, the header included.
    for (std::size_t length : {std::size_t{0}, std::size_t{3}, std::size_t{12}, std::size_t{40}, bytes.size() / 4,
                               bytes.size() / 2, bytes.size() - 1})
      readEverything(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(length, bytes.size()))));
    // Random byte damage, keeping the signature so that the codec itself is reached.
    for (int round = 0; round < 40; ++round) {
      Bytes damaged = bytes;
      // round % 8 cycles the number of hits from 1 (round 0) to 8 (round 7).
      for (int hit = 0; hit < 1 + round % 8; ++hit) {
        // Positions run from 12 to size − 1, leaving the first 12 bytes untouched.
        const std::size_t at = 12 + random() % (damaged.size() - 12);
        damaged[at] = static_cast<std::uint8_t>(random());
      }
      readEverything(damaged);
    }
  }
}

TEST(RobustnessTest, DamagedCr3BoxesFailBeforeTheRawReaderWalksThem) {
  // A CR3 whose second box has a 64-bit size of 0: the raw reader would stay on it for ever.
  const auto box = [](std::string_view type, const Bytes& body) {
    // The 32-bit size counts the 8-byte header as well as the body.
    const std::size_t size = 8 + body.size();
    Bytes bytes;
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(size >> shift));
    for (const char letter : type) bytes.push_back(static_cast<std::uint8_t>(letter));
    for (const std::uint8_t byte : body) bytes.push_back(byte);
    return bytes;
  };
  // The ftyp brand "crx " is what makes the content recognised as CR3.
  Bytes file = box("ftyp", {'c', 'r', 'x', ' ', 0, 0, 0, 1, 'c', 'r', 'x', ' ', 'i', 's', 'o', 'm'});
  // Size field 1 means a 64-bit size follows the type; here that size is 0, followed by 4 more
  // zero bytes, 20 bytes in all.
  const Bytes endless = {0, 0, 0, 1, 'm', 'o', 'o', 'v', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The damaged box is tried once at the top level and once nested inside a moov box whose own
  // size is correct.
  for (const Bytes& tail : {endless, box("moov", endless)}) {
    Bytes damaged = file;
    damaged.insert(damaged.end(), tail.begin(), tail.end());
    // Zero padding keeps the damaged box from being at the very end of the file, so the file is
    // not simply cut short there.
    damaged.resize(damaged.size() + 64, 0);
    try {
      const ImageSource source(std::make_shared<const Bytes>(damaged), "endless.cr3");
      (void)source.createImage(0);
      ADD_FAILURE() << "a CR3 with an endless box was read";
    } catch (const ImageIOError& error) {
      EXPECT_NE(std::string(error.what()).find("the CR3 boxes are damaged"), std::string::npos) << error.what();
    }
  }
}

TEST(RobustnessTest, SourcesDecodeConcurrently) {
  const auto files = sampleFiles();
  std::vector<std::thread> threads;
  // Atomic because four threads may increment it at once.
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (const auto& [name, bytes] : files) {
        try {
          const ImageSource source(std::make_shared<const Bytes>(bytes), name);
          (void)source.properties(0);
          (void)source.createImage(0);
        } catch (const ImageIOError&) {
          ++failures;
        }
      }
    });
  for (auto& thread : threads) thread.join();
  // One ImageIOError in any thread is enough to fail the test.
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace tavrin::imageio
