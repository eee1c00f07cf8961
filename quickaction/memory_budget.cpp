// The estimate works in bytes per pixel of each buffer a conversion makes, taken from the header's
// pixel size, depth, alpha and colour model, and rounded up where a codec or stage may take the
// larger layout (a stage draws into four samples, an opaque image may still be redrawn).
#include "quickaction/memory_budget.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

#include "platform/imageio/image_source.hpp"

namespace tavrin::quickaction {
namespace {

constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();
// What a writer that passes its output on holds of it: its buffer, the compressed chunks in flight
// on each core and the file's head until its metadata is written; also what a whole-image draw or
// writer holds besides its images.
constexpr std::size_t passedOnOutput = std::size_t{16} << 20;

// a × b, or `unbounded` on overflow.
std::size_t times(std::size_t a, std::size_t b) {
  if (a != 0 && b > unbounded / a) return unbounded;
  return a * b;
}
std::size_t plus(std::size_t a, std::size_t b) {
  return a > unbounded - b ? unbounded : a + b;
}

std::optional<std::int64_t> integerOf(const imageio::Properties& header, std::string_view key) {
  const imageio::Value* value = header.find(key);
  if (value == nullptr || !value->isInteger()) return std::nullopt;
  return value->integer();
}

bool flagOf(const imageio::Properties& header, std::string_view key) {
  const imageio::Value* value = header.find(key);
  return value != nullptr && value->isFlag() && value->flag();
}

bool isCameraRaw(std::string_view type) {
  return type.ends_with("raw-image");
}

// Whether the kind's output is one gray sample.
bool writesGray(const TavrinQuickActionEngine& engine) {
  switch (engine.kind.value()) {
    case TavrinQuickActionKind::grayscale:
    case TavrinQuickActionKind::grayscaleJPEG:
      return true;
    case TavrinQuickActionKind::convertColorProfile:
      return engine.targetColorSpace &&
             engine.targetColorSpace->model() == graphics::ColorModel::monochrome;
    default:
      return false;
  }
}

// Bytes per pixel of each buffer, in tenths where the figure is a guess at a ratio.
struct PixelCosts {
  std::size_t decoded;         // the decoded image
  std::size_t decoderWork;     // what the decoder holds besides it while decoding
  std::size_t rowDecoderWork;  // what it holds while decoding by rows
  std::size_t converted;       // the pixel stage's image
  std::size_t encoderCopy;     // the encoder's own layout of the pixels (and the HEIF planes)
  std::size_t outputTenths;    // the encoded output, in tenths of a byte
};

PixelCosts costsOf(const imageio::Properties& header, std::string_view sourceType,
                   const TavrinQuickActionEngine& engine,
                   const TavrinQuickActionEngine::Plan& plan) {
  const bool raw = isCameraRaw(sourceType);
  const std::int64_t depth = integerOf(header, imageio::keys::depth).value_or(8);
  const std::size_t sampleBytes = raw || depth > 8 ? 2 : 1;
  const bool alpha = flagOf(header, imageio::keys::hasAlpha);
  const imageio::Value* model = header.find(imageio::keys::colorModel);
  const std::string_view modelName =
      model != nullptr && model->isText() ? std::string_view(model->text()) : "";
  const bool gray = modelName == "Gray";
  const std::size_t colourSamples = gray ? 1 : modelName == "CMYK" ? 4 : 3;

  PixelCosts costs{};
  // GIF and BMP frames are laid out as four 8-bit samples whatever they hold.
  const bool fourSamples = sourceType == "com.compuserve.gif" || sourceType == "com.microsoft.bmp";
  costs.decoded = fourSamples ? 4 : sampleBytes * (colourSamples + (alpha ? 1 : 0));
  // LibRaw keeps the sensor data (up to four 16-bit samples a pixel) and its four-sample 16-bit
  // image, which the rows are read out of; the TIFF reader keeps the stored samples it reads before
  // laying them out; libwebp decodes into planes or a whole ARGB image of its own; BMP's run-length
  // data and GIF's frames are first laid out as one index a pixel.
  if (raw) costs.decoderWork = costs.rowDecoderWork = 8 + 8;
  if (sourceType == "public.tiff") costs.decoderWork = costs.decoded;
  if (sourceType == "org.webmproject.webp") costs.decoderWork = 4;
  if (fourSamples) costs.decoderWork = 1;
  // libheif decodes into planes of its own and converts them to interleaved samples; its heap stays
  // with the thread that decoded (measured: a 3000 x 2000 HEIC to gray JPEG holds 74-77 MiB more
  // than a tiny one, up to 13 bytes a pixel with the decoded image).
  const bool heifSource =
      sourceType == "public.heic" || sourceType == "public.heif" || sourceType == "public.avif";
  if (heifSource) costs.decoderWork = 12;
  // A progressive JPEG is decoded from the coefficients of the whole image, two bytes a sample.
  if (const imageio::Properties* jfif = header.dictionary(imageio::keys::jfifDictionary);
      jfif != nullptr && flagOf(*jfif, "IsProgressive")) {
    costs.decoderWork = costs.rowDecoderWork = 2 * colourSamples;
  }

  const bool jpegOut = plan.uti == "public.jpeg";
  const bool keptAlpha = alpha && !jpegOut;
  const bool grayOut = writesGray(engine);
  // The stage's contexts: gray with alpha draws an 8-bit gray and an 8-bit RGBA plane and
  // interleaves them; everything else is one context of one gray or four samples.
  if (grayOut) {
    // An opaque gray result is drawn and then copied out of its context (measured).
    costs.converted = keptAlpha ? 1 + 4 + 2 : 2 * sampleBytes;
  } else {
    costs.converted = 4 * sampleBytes;
  }
  const std::size_t outSamples = (grayOut ? 1 : 3) + (keptAlpha ? 1 : 0);
  const std::size_t outSampleBytes = jpegOut ? 1 : sampleBytes;
  const std::size_t plain = outSamples * outSampleBytes;
  const bool heif =
      plan.uti == "public.heic" || plan.uti == "public.heif" || plan.uti == "public.avif";
  // The HEIF writer fills planes of its own and its encoder works on many further copies (nine
  // times the plain pixels, as measured with HEVC).
  costs.encoderCopy = heif ? 9 * plain : plain;
  // The output grows by doubling, so a buffer of n bytes takes up to twice n at its last growth:
  // lossless output of noise-like content is about as large as the raw pixels (counted at 2.5
  // times them, as measured), lossy output at its largest a little over half of them.
  costs.outputTenths = plain * (jpegOut || heif ? 12 : 25);
  return costs;
}

// What a tiled TIFF's reader holds besides the rows it hands out: one tile and one row of tiles,
// at the stored depth (floating point takes twice the decoded bytes). Nothing for other sources.
std::size_t tileWork(const imageio::Properties& header, std::string_view sourceType, std::size_t width,
                     std::size_t height, std::size_t decodedBytesPerPixel) {
  const imageio::Properties* tiff = header.dictionary(imageio::keys::tiffDictionary);
  if (sourceType != "public.tiff" || tiff == nullptr) return 0;
  const std::optional<std::int64_t> tileWidth = integerOf(*tiff, "TileWidth");
  const std::optional<std::int64_t> tileLength = integerOf(*tiff, "TileLength");
  if (!tileWidth || !tileLength || *tileWidth <= 0 || *tileLength <= 0) return 0;
  const std::size_t storedBytesPerPixel =
      flagOf(header, imageio::keys::isFloat) ? 2 * decodedBytesPerPixel : decodedBytesPerPixel;
  const auto length = static_cast<std::size_t>(*tileLength);
  const std::size_t tile =
      times(times(static_cast<std::size_t>(*tileWidth), length), storedBytesPerPixel);
  const std::size_t rowOfTiles = times(times(width, std::min(length, height)), storedBytesPerPixel);
  return plus(tile, rowOfTiles);
}

}  // namespace

std::size_t defaultBandRows(std::size_t width) {
  // Bands of about a million pixels: enough for the draw of one band to use every core, small
  // enough that a few of them cost little memory. Whole JPEG blocks of rows where possible.
  constexpr std::size_t pixelsPerBand = std::size_t{1} << 20;
  const std::size_t rows = (pixelsPerBand + width - 1) / std::max<std::size_t>(width, 1);
  return std::max<std::size_t>(16, (rows + 15) / 16 * 16);
}

namespace {
// JPEG, PNG and TIFF are read from the file as their libraries ask; the other formats are read
// into memory whole.
bool readFromTheFile(std::string_view sourceType) {
  return sourceType == "public.jpeg" || sourceType == "public.png" || sourceType == "public.tiff";
}
}  // namespace

std::size_t conversionMemoryBudget() {
  return imageio::decodeLimit();
}

std::optional<MemoryNeed> estimateMemoryNeed(const imageio::Properties& header,
                                             std::string_view sourceType, std::size_t sourceBytes,
                                             const TavrinQuickActionEngine& engine,
                                             const TavrinQuickActionEngine::Plan& plan) {
  const std::optional<std::int64_t> width = integerOf(header, imageio::keys::pixelWidth);
  const std::optional<std::int64_t> height = integerOf(header, imageio::keys::pixelHeight);
  if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  MemoryNeed need;
  need.width = static_cast<std::size_t>(*width);
  need.height = static_cast<std::size_t>(*height);
  const PixelCosts costs = costsOf(header, sourceType, engine, plan);
  const std::size_t pixels = times(need.width, need.height);
  const auto image = [&](std::size_t bytesPerPixel) { return times(pixels, bytesPerPixel); };
  const std::size_t output = times(pixels / 10 + 1, costs.outputTenths);

  // Whole: decoding holds the decoded image and the decoder's work (a tiled reader's tiles too);
  // converting, the decoded and the converted image; encoding, the converted image, the encoder's
  // copy and the output.
  const std::size_t tiles = tileWork(header, sourceType, need.width, need.height, costs.decoded);
  const std::size_t decoding = plus(image(costs.decoded + costs.decoderWork), tiles);
  // The draw's working rows and colour transforms on every core come on top of the two images
  // (at most the size of the converted image).
  const std::size_t converting =
      plus(image(costs.decoded + costs.converted), std::min(passedOnOutput, image(costs.converted)));
  // The writers' working buffers (compressed chunks in flight on every core, never more than the
  // output they make) come on top.
  const std::size_t encoding =
      plus(plus(image(costs.converted + costs.encoderCopy), output), std::min(passedOnOutput, output));
  need.whole = plus(sourceBytes, std::max({decoding, converting, encoding}));

  // Bands: the decoded bands in flight, the stages' bands, the encoder's copy of one band, the
  // few buffers of output the writer holds while it passes the rest on to the new file, and a
  // tiled reader's tile and row of tiles.
  const std::size_t bandPixels =
      times(need.width, std::min(need.height, defaultBandRows(need.width)));
  const std::size_t perBand = plus(
      plus(times(bandDecodedBufferCount, costs.decoded), times(bandStageCount, costs.converted)),
      costs.encoderCopy);
  need.bands = plus(plus(plus(sourceBytes, times(bandPixels, perBand)), passedOnOutput),
                    plus(image(costs.rowDecoderWork), tiles));
  return need;
}

std::optional<MemoryNeed> checkMemoryNeed(const imageio::ImageSource& source, const Url& file,
                                          const TavrinQuickActionEngine& engine,
                                          const TavrinQuickActionEngine::Plan& plan) {
  imageio::Properties header;
  try {
    header = source.properties(0);
  } catch (const imageio::ImageIOError&) {
    return std::nullopt;
  }
  std::size_t sourceBytes = 0;
  if (!readFromTheFile(source.typeIdentifier())) {
    std::error_code ignored;
    const std::uintmax_t fileSize = std::filesystem::file_size(file.path(), ignored);
    sourceBytes = fileSize == static_cast<std::uintmax_t>(-1) ? 0 : static_cast<std::size_t>(fileSize);
  }
  // The metadata is held as read, as carried and as written: three times its bytes.
  sourceBytes += 3 * imageio::heldBytes(header);
  std::optional<MemoryNeed> need =
      estimateMemoryNeed(header, source.typeIdentifier(), sourceBytes, engine, plan);
  if (need)
    requireWithinBudget(std::min(need->bands, need->whole), *need, file.lastPathComponent());
  return need;
}

void requireWithinBudget(std::size_t bytes, const MemoryNeed& need, const std::string& fileName) {
  if (bytes <= conversionMemoryBudget()) return;
  throw TavrinQuickActionError(fileName, "the image is too large to convert (" +
                                             std::to_string(need.width) + " × " +
                                             std::to_string(need.height) + " pixels).");
}

}  // namespace tavrin::quickaction
