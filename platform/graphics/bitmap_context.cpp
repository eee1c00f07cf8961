// Bitmap contexts: layouts, fill, clear, and the image draw (unpack a row of the source to 16-bit
// straight colour and alpha, convert it with one LittleCMS transform, composite it source-over
// into the context's premultiplied samples), split into bands of rows over the machine's cores.
#include "platform/graphics/bitmap_context.hpp"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/graphics/checked_transform.hpp"
#include "platform/graphics/gray_table.hpp"
#include "platform/graphics/lcms.hpp"

namespace tavrin::graphics {

namespace {

// Full scale of the 16-bit working values every sample is widened to before any arithmetic.
constexpr std::uint32_t maximum16 = 65535;
// The alpha kind lies in the bits of alphaMask and the byte order in those of byteOrderMask;
// create refuses an info word with any other bit set.
constexpr std::uint32_t alphaMask = 0x1F;
constexpr std::uint32_t byteOrderMask = 0x7000;

// Widens one sample to 16 bits: an 8-bit value times 257, so 255 gives 65535 and 128 gives 32896;
// a 16-bit value is put together from its two bytes in the given order.
std::uint32_t load(const std::uint8_t* p, std::size_t bits, bool bigEndian) {
  if (bits == 8) return *p * 257u;
  return bigEndian ? (std::uint32_t{p[0]} << 8) | p[1] : (std::uint32_t{p[1]} << 8) | p[0];
}

// Narrows with rounding to nearest, so 32896 gives 128 and 65535 gives 255; 16-bit values go low
// byte first, the little16 order create requires and the compositing loads read with bigEndian
// false.
void store(std::uint8_t* p, std::size_t bits, std::uint32_t value) {
  if (bits == 8) {
    *p = static_cast<std::uint8_t>((value * 255 + 32767) / maximum16);
  } else {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
  }
}

// How to read one source image: sample positions and conversions.
struct SourceLayout {
  std::size_t bits = 8;
  std::size_t samples = 1;    // per pixel, alpha and skipped included
  std::size_t colours = 1;
  bool alpha = false;
  bool alphaFirst = false;    // alpha (or the skipped sample) before the colour
  bool skipFirst = false;
  bool premultiplied = false;
  bool bigEndian = false;
  bool reversed = false;      // 8-bit samples in a little-endian 32-bit word (B, G, R, A)
};

// Nothing for depths other than 8 or 16, an image without a colour space, or an alpha-only image;
// drawImage then returns false.
std::optional<SourceLayout> layoutOf(const Image& image) {
  SourceLayout layout;
  layout.bits = image.bitsPerComponent();
  if (layout.bits != 8 && layout.bits != 16) return std::nullopt;
  if (!image.colorSpace()) return std::nullopt;
  layout.samples = image.samplesPerPixel();
  layout.colours = static_cast<std::size_t>(image.colorSpace()->componentCount());
  const AlphaInfo info = image.alphaInfo();
  layout.alpha = image.hasAlpha();
  layout.alphaFirst = info == AlphaInfo::premultipliedFirst || info == AlphaInfo::first;
  layout.skipFirst = info == AlphaInfo::noneSkipFirst;
  layout.premultiplied = image.isPremultiplied();
  const ByteOrder order = image.byteOrder();
  // 16-bit samples count as big-endian for the default and big16 orders, little-endian otherwise;
  // 8-bit samples can only be reversed.
  layout.bigEndian = layout.bits == 16 && (order == ByteOrder::byteOrderDefault || order == ByteOrder::big16);
  layout.reversed = layout.bits == 8 && order == ByteOrder::little32;
  if (info == AlphaInfo::only) return std::nullopt;
  return layout;
}

// One row of the source at the given columns, as 16-bit straight colour and alpha.
void unpackRow(const Image& image, const SourceLayout& layout, std::size_t y, const std::vector<std::size_t>& columns,
               std::uint16_t* colour, std::uint16_t* alpha) {
  const std::uint8_t* row = image.row(y).data();
  const std::size_t sampleBytes = layout.bits / 8;
  const std::size_t colourStart = (layout.alphaFirst || layout.skipFirst) ? 1 : 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::uint8_t* pixel = row + columns[i] * layout.samples * sampleBytes;
    const auto sampleAt = [&](std::size_t s) {
      // Reversed pixels are read from the far end: logical sample 0 is the pixel's last sample.
      const std::size_t at = layout.reversed ? layout.samples - 1 - s : s;
      return load(pixel + at * sampleBytes, layout.bits, layout.bigEndian);
    };
    std::uint32_t a = maximum16;
    // Alpha is the first sample or the one after the colours; without alpha the pixel counts as
    // opaque.
    if (layout.alpha) a = sampleAt(layout.alphaFirst ? 0 : layout.colours);
    alpha[i] = static_cast<std::uint16_t>(a);
    for (std::size_t c = 0; c < layout.colours; ++c) {
      std::uint32_t value = sampleAt(colourStart + c);
      // Undoes premultiplication with rounding, clamped to full scale: 16384 under alpha 32768
      // becomes 32768, and a fully transparent pixel's colour becomes 0.
      if (layout.premultiplied) value = a == 0 ? 0 : std::min(maximum16, (value * maximum16 + a / 2) / a);
      colour[i * layout.colours + c] = static_cast<std::uint16_t>(value);
    }
  }
}

// The same object or the same ICC bytes, so two spaces made apart from one profile need no
// conversion.
bool sameProfile(const ColorSpace& a, const ColorSpace& b) { return &a == &b || a.iccData() == b.iccData(); }

}  // namespace

BitmapContext::BitmapContext(std::size_t width, std::size_t height, std::size_t bitsPerComponent, std::size_t samples,
                             std::size_t bytesPerRow, ColorSpacePtr space, std::uint32_t info, bool alpha, bool skip)
    : width_(width),
      height_(height),
      bitsPerComponent_(bitsPerComponent),
      samples_(samples),
      bytesPerRow_(bytesPerRow),
      space_(std::move(space)),
      bitmapInfo_(info),
      alpha_(alpha),
      skip_(skip),
      buffer_(bytesPerRow * height) {}

std::unique_ptr<BitmapContext> BitmapContext::create(std::size_t width, std::size_t height, std::size_t bitsPerComponent,
                                                     ColorSpacePtr space, std::uint32_t info) {
  // Width and height must each lie in 1 to 2^20.
  if (!space || width == 0 || height == 0 || width > (1u << 20) || height > (1u << 20)) return nullptr;
  const std::uint32_t order = info & byteOrderMask;
  const std::uint32_t alphaInfo = info & alphaMask;
  if ((info & ~(byteOrderMask | alphaMask)) != 0) return nullptr;
  // 8-bit contexts take only the default byte order and 16-bit ones only little16; every other
  // depth is refused.
  if (bitsPerComponent == 8 ? order != 0 : bitsPerComponent == 16 ? order != static_cast<std::uint32_t>(ByteOrder::little16) : true)
    return nullptr;
  const ColorModel model = space->model();
  const std::size_t colours = static_cast<std::size_t>(space->componentCount());
  bool alpha = false, skip = false;
  // Accepted: gray or CMYK without alpha, RGB or gray with premultiplied alpha last, RGB with an
  // unused last sample; anything else gives nullptr.
  switch (alphaInfo) {
    case static_cast<std::uint32_t>(AlphaInfo::none):
      if (model != ColorModel::monochrome && model != ColorModel::cmyk) return nullptr;
      break;
    case static_cast<std::uint32_t>(AlphaInfo::premultipliedLast):
      if (model != ColorModel::rgb && model != ColorModel::monochrome) return nullptr;
      alpha = true;
      break;
    case static_cast<std::uint32_t>(AlphaInfo::noneSkipLast):
      if (model != ColorModel::rgb) return nullptr;
      skip = true;
      break;
    default: return nullptr;
  }
  const std::size_t samples = colours + (alpha || skip ? 1 : 0);
  const std::size_t used = width * samples * bitsPerComponent / 8;
  // Rows padded to 64 bytes and always longer than the pixels, so that code which assumes tight
  // rows shows itself.
  const std::size_t stride = (used / 64 + 1) * 64;
  try {
    return std::unique_ptr<BitmapContext>(
        new BitmapContext(width, height, bitsPerComponent, samples, stride, std::move(space), info, alpha, skip));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::optional<BitmapContext::Span> BitmapContext::spanOf(const Rect& rect) const {
  // Written as !(x > 0) so that a NaN size also counts as empty.
  if (!(rect.width > 0) || !(rect.height > 0)) return std::nullopt;
  const double w = static_cast<double>(width_), h = static_cast<double>(height_);
  // A pixel belongs to the rectangle when its centre does; rows count from the top.
  const double x0 = std::clamp(std::ceil(rect.x - 0.5), 0.0, w);
  const double x1 = std::clamp(std::ceil(rect.x + rect.width - 0.5), 0.0, w);
  // The rect's y counts up from the bottom: with height 100, a rect at y 10 of height 20 covers
  // rows 70 to 89.
  const double y0 = std::clamp(std::ceil(h - rect.y - rect.height - 0.5), 0.0, h);
  const double y1 = std::clamp(std::ceil(h - rect.y - 0.5), 0.0, h);
  if (x0 >= x1 || y0 >= y1) return std::nullopt;
  return Span{static_cast<std::size_t>(x0), static_cast<std::size_t>(x1), static_cast<std::size_t>(y0),
              static_cast<std::size_t>(y1)};
}

void BitmapContext::setGrayFillColor(double gray, double alpha) {
  fillGray_ = std::clamp(gray, 0.0, 1.0);
  fillAlpha_ = std::clamp(alpha, 0.0, 1.0);
}

void BitmapContext::clearRect(const Rect& rect) {
  const auto span = spanOf(rect);
  if (!span) return;
  const std::size_t pixelBytes = samples_ * bitsPerComponent_ / 8;
  for (std::size_t y = span->y0; y < span->y1; ++y)
    std::memset(buffer_.data() + y * bytesPerRow_ + span->x0 * pixelBytes, 0, (span->x1 - span->x0) * pixelBytes);
  // Only clearing the whole bitmap marks it blank; drawImage's direct path for images with alpha
  // overwrites instead of compositing and relies on this.
  if (span->x0 == 0 && span->y0 == 0 && span->x1 == width_ && span->y1 == height_) blank_ = true;
}

// The gray fill is converted to the context's space on every call through a fresh LittleCMS
// context; when either profile cannot be opened, nothing is painted.
void BitmapContext::fillRect(const Rect& rect) {
  const auto span = spanOf(rect);
  if (!span) return;
  // The fill colour in the context's space.
  const std::size_t colours = static_cast<std::size_t>(space_->componentCount());
  std::vector<double> colour(colours, 0.0);
  auto lcmsContext = lcms::makeContext();
  auto gray = ColorSpace::named(names::genericGrayGamma2_2);
  auto from = lcms::openProfile(lcmsContext.get(), *gray);
  auto to = lcms::openProfile(lcmsContext.get(), *space_);
  if (!from || !to) return;
  const double input = fillGray_;
  if (sameProfile(*gray, *space_)) {
    colour[0] = input;
  } else {
    const cmsUInt32Number outFormat = lcms::pixelFormat(to.get(), 0) | FLOAT_SH(1);
    lcms::Transform transform(cmsCreateTransformTHR(lcmsContext.get(), from.get(), TYPE_GRAY_DBL, to.get(), outFormat,
                                                    INTENT_RELATIVE_COLORIMETRIC,
                                                    cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE));
    if (!transform) return;
    cmsDoTransform(transform.get(), &input, colour.data(), 1);
    // LittleCMS gives CMYK as percentages in floating point.
    if (space_->model() == ColorModel::cmyk)
      for (double& value : colour) value /= 100.0;
  }
  // Alpha 0.5 gives lround(32767.5) = 32768 on the 16-bit scale.
  const auto a = static_cast<std::uint32_t>(std::lround(fillAlpha_ * maximum16));
  blank_ = false;
  std::vector<std::uint32_t> source(colours);
  for (std::size_t c = 0; c < colours; ++c)
    source[c] = static_cast<std::uint32_t>(std::lround(std::clamp(colour[c], 0.0, 1.0) * maximum16));
  const std::size_t sampleBytes = bitsPerComponent_ / 8;
  if (a == maximum16) {
    // An opaque fill does not depend on what is there: write one row's pixels, copy it down.
    const std::size_t pixelBytes = samples_ * sampleBytes;
    std::uint8_t* first = buffer_.data() + span->y0 * bytesPerRow_ + span->x0 * pixelBytes;
    for (std::size_t x = span->x0; x < span->x1; ++x) {
      std::uint8_t* pixel = first + (x - span->x0) * pixelBytes;
      for (std::size_t c = 0; c < colours; ++c) store(pixel + c * sampleBytes, bitsPerComponent_, source[c]);
      if (alpha_) store(pixel + colours * sampleBytes, bitsPerComponent_, maximum16);
    }
    const std::size_t length = (span->x1 - span->x0) * pixelBytes;
    for (std::size_t y = span->y0 + 1; y < span->y1; ++y) {
      std::memcpy(buffer_.data() + y * bytesPerRow_ + span->x0 * pixelBytes, first, length);
    }
    return;
  }
  for (std::size_t y = span->y0; y < span->y1; ++y) {
    std::uint8_t* row = buffer_.data() + y * bytesPerRow_;
    for (std::size_t x = span->x0; x < span->x1; ++x) {
      std::uint8_t* pixel = row + x * samples_ * sampleBytes;
      for (std::size_t c = 0; c < colours; ++c) {
        const std::uint32_t d = load(pixel + c * sampleBytes, bitsPerComponent_, false);
        // Source-over on premultiplied samples, new = (s·a + d·(65535−a) + 32767)/65535: with a
        // 32768, s 65535 and d 0 this gives 32768.
        store(pixel + c * sampleBytes, bitsPerComponent_, (source[c] * a + d * (maximum16 - a) + 32767) / maximum16);
      }
      if (alpha_) {
        const std::uint32_t d = load(pixel + colours * sampleBytes, bitsPerComponent_, false);
        // The alpha sample becomes a + d·(1−a), so it never shrinks; a fill at alpha 0 leaves it
        // as it was.
        store(pixel + colours * sampleBytes, bitsPerComponent_, a + (d * (maximum16 - a) + 32767) / maximum16);
      }
    }
  }
}

// Draws the image scaled into rect by nearest sample, by a gray lookup table, a LittleCMS
// transform writing the context's rows directly, or unpacking, converting and compositing row by
// row. False for an unreadable image layout or a transform that cannot be made; an empty span
// gives true.
bool BitmapContext::drawImage(const Image& image, const Rect& rect) {
  const auto layout = layoutOf(image);
  if (!layout) return false;
  const auto span = spanOf(rect);
  if (!span) return true;
  const std::size_t colours = static_cast<std::size_t>(space_->componentCount());

  // One transform for the whole draw, shared by the bands (made without LittleCMS's pixel cache,
  // so it is safe to share). Converting needs one; the same profile needs none.
  const bool converting = !sameProfile(*image.colorSpace(), *space_);
  // Without conversion the samples are copied as they are, which needs equal component counts.
  if (!converting && image.colorSpace()->componentCount() != space_->componentCount()) return false;

  // Source column for each destination column, and source row for each destination row.
  const std::size_t count = span->x1 - span->x0;
  std::vector<std::size_t> columns(count);
  const double imageWidth = static_cast<double>(image.width()), imageHeight = static_cast<double>(image.height());
  for (std::size_t i = 0; i < count; ++i) {
    // A 100-wide image in a 200-wide rect at x 0: column 3 (centre 3.5) gives t 0.0175 and image
    // column 1; the clamps keep edge columns inside the image.
    const double t = (static_cast<double>(span->x0 + i) + 0.5 - rect.x) / rect.width;
    columns[i] = std::min(image.width() - 1, static_cast<std::size_t>(std::max(0.0, std::floor(t * imageWidth))));
  }
  const auto sourceRow = [&](std::size_t y) {
    // Image row 0 lies at the rect's top edge: bitmap and rect 100 high, image 50 high, row 0
    // (centre 99.5) gives t 0.005 and image row 0.
    const double centre = static_cast<double>(height_) - static_cast<double>(y) - 0.5;
    const double t = (rect.y + rect.height - centre) / rect.height;
    return std::min(image.height() - 1, static_cast<std::size_t>(std::max(0.0, std::floor(t * imageHeight))));
  };

  const std::size_t sampleBytes = bitsPerComponent_ / 8;
  const std::size_t rows = span->y1 - span->y0;
  // hardware_concurrency may report 0, hence at least one.
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  // One band per 256 K pixels, capped by cores and maximumBands_: 1000 × 1000 pixels give at most
  // 3 bands.
  const std::size_t bands = std::min({cores, maximumBands_, std::max<std::size_t>(1, rows * count / (256 * 1024))});
  const auto runInBands = [&](const auto& work) {
    if (bands <= 1) {
      work(span->y0, span->y1);
      return;
    }
    std::vector<std::thread> threads;
    // 1000 rows in 3 bands are 334, 334 and 332. Band 0 runs on the calling thread; each band
    // writes only its own rows, and all are joined before return.
    const std::size_t perBand = (rows + bands - 1) / bands;
    for (std::size_t band = 1; band < bands; ++band) {
      const std::size_t first = span->y0 + band * perBand;
      // Rounding up can leave later bands empty: 5 rows in 4 bands of 2 need only 3.
      if (first >= span->y1) break;
      threads.emplace_back(work, first, std::min(span->y1, first + perBand));
    }
    work(span->y0, std::min(span->y1, span->y0 + perBand));
    for (auto& thread : threads) thread.join();
  };

  // Fast path: the image at its own size, and either opaque or drawn into a blank context with
  // alpha. LittleCMS then reads the source rows and writes the context's rows directly (the
  // premultiplying included), with no intermediate buffer.
  const bool unscaled = static_cast<double>(image.width()) == rect.width &&
                        static_cast<double>(image.height()) == rect.height && columns.front() + count - 1 == columns.back() &&
                        sourceRow(span->y0) + rows - 1 == sourceRow(span->y1 - 1);
  // 8-bit sources in a reversed order go to the compositing path; 16-bit order reaches LittleCMS
  // through the endian flag.
  const bool plainOrder = layout->bits == 16 || image.byteOrder() == ByteOrder::byteOrderDefault;
  const bool opaque = !layout->alpha;
  // Copying source alpha straight in is right only when nothing lies beneath, so the context must
  // be blank and have alpha.
  const bool intoBlank = layout->alpha && blank_ && alpha_;
  // (Premultiplied sources take the compositing path: LittleCMS 2.14 does not undo their alpha
  // reliably on input.)
  // RGB into one gray byte goes by table where the profiles allow it.
  if (converting && unscaled && opaque && layout->bits == 8 && layout->colours == 3 && !layout->alphaFirst &&
      !layout->skipFirst && !layout->reversed && samples_ == 1 && bitsPerComponent_ == 8) {
    // Without a table the draw falls through to the paths below.
    if (const GrayTable* table = grayTableFor(image.colorSpace())) {
      runInBands([&](std::size_t first, std::size_t last) {
        for (std::size_t y = first; y < last; ++y) {
          table->convert(image.row(sourceRow(y)).data() + columns.front() * layout->samples, layout->samples,
                         buffer_.data() + y * bytesPerRow_ + span->x0, 1, count);
        }
      });
      blank_ = false;
      return true;
    }
  }
  if (converting && unscaled && plainOrder && (opaque || intoBlank) && !layout->premultiplied) {
    // The key records what shapes the formats: bit 0 always set, then depth, extra samples,
    // first-sample position, byte order and premultiplied output. Only one transform is
    // remembered, and the general path uses key 0, so the two never take each other's transform.
    const std::uint64_t key = 1 | layout->bits << 1 | (layout->samples - layout->colours) << 6 |
                              std::uint64_t{layout->alphaFirst || layout->skipFirst} << 9 |
                              std::uint64_t{layout->bigEndian} << 10 | std::uint64_t{intoBlank} << 11;
    const DrawTransform* direct = transformFor(image.colorSpace(), key, [&](void* context, void* from, void* to) {
      cmsUInt32Number inFormat = lcms::pixelFormat(from, static_cast<int>(layout->bits / 8),
                                                   static_cast<int>(layout->samples - layout->colours));
      if (layout->alphaFirst || layout->skipFirst) inFormat |= SWAPFIRST_SH(1);
      if (layout->bigEndian) inFormat |= ENDIAN16_SH(1);
      // The context's alpha or unused sample is one extra channel, so LittleCMS steps over it.
      cmsUInt32Number outFormat = lcms::pixelFormat(to, static_cast<int>(sampleBytes), alpha_ || skip_ ? 1 : 0);
      cmsUInt32Number flags = cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE;
      if (intoBlank) {
        // LittleCMS copies the source alpha into the context and premultiplies the colour by it.
        outFormat |= PREMUL_SH(1);
        flags |= cmsFLAGS_COPY_ALPHA;
      }
      return makeDrawTransform(static_cast<cmsContext>(context), from, inFormat, to, outFormat,
                               INTENT_RELATIVE_COLORIMETRIC, flags);
    });
    if (direct) {
      const std::size_t pixelBytes = samples_ * sampleBytes;
      const std::size_t sourcePixelBytes = layout->samples * layout->bits / 8;
      runInBands([&](std::size_t first, std::size_t last) {
        // The band's rows are consecutive in both images, so one call converts them all using both
        // strides.
        const std::uint8_t* in = image.row(sourceRow(first)).data() + columns.front() * sourcePixelBytes;
        std::uint8_t* out = buffer_.data() + first * bytesPerRow_ + span->x0 * pixelBytes;
        direct->convert(in, out, count, last - first, image.bytesPerRow(), bytesPerRow_);
        for (std::size_t y = first; y < last && alpha_; ++y) {
          std::uint8_t* row = buffer_.data() + y * bytesPerRow_;
          for (std::size_t x = span->x0; x < span->x1; ++x) {
            std::uint8_t* pixel = row + x * samples_ * sampleBytes;
            if (opaque) {
              // Alpha was not copied for opaque sources, so full alpha is written here.
              store(pixel + colours * sampleBytes, bitsPerComponent_, maximum16);
            } else if (load(pixel + colours * sampleBytes, bitsPerComponent_, false) == 0) {
              // LittleCMS leaves the colour of fully transparent pixels; premultiplied, it is zero.
              std::memset(pixel, 0, colours * sampleBytes);
            }
          }
        }
      });
      blank_ = false;
      return true;
    }
  }

  const DrawTransform* transform = nullptr;
  if (converting) {
    transform = transformFor(image.colorSpace(), 0, [](void* context, void* from, void* to) {
      // Colour only, 16 bits in and out; unpackRow keeps alpha apart for the compositing below.
      return makeDrawTransform(static_cast<cmsContext>(context), from, lcms::pixelFormat(from, 2), to,
                               lcms::pixelFormat(to, 2), INTENT_RELATIVE_COLORIMETRIC,
                               cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE);
    });
    if (!transform) return false;
  }
  const auto drawRows = [&](std::size_t first, std::size_t last) {
    // Each band has its own buffers, sharing only the read-only transform, image and columns.
    std::vector<std::uint16_t> source(count * layout->colours), converted(count * colours), alpha(count);
    for (std::size_t y = first; y < last; ++y) {
      unpackRow(image, *layout, sourceRow(y), columns, source.data(), alpha.data());
      const std::uint16_t* colour = source.data();
      if (transform) {
        transform->convert(source.data(), converted.data(), count, 1, 0, 0);
        colour = converted.data();
      }
      std::uint8_t* row = buffer_.data() + y * bytesPerRow_;
      for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* pixel = row + (span->x0 + i) * samples_ * sampleBytes;
        const std::uint32_t a = alpha[i];
        // Opaque source pixels replace the destination; others are composited source-over as in
        // fillRect, which also premultiplies the straight colour.
        if (a == maximum16) {
          for (std::size_t c = 0; c < colours; ++c) store(pixel + c * sampleBytes, bitsPerComponent_, colour[i * colours + c]);
          if (alpha_) store(pixel + colours * sampleBytes, bitsPerComponent_, maximum16);
          continue;
        }
        for (std::size_t c = 0; c < colours; ++c) {
          const std::uint32_t d = load(pixel + c * sampleBytes, bitsPerComponent_, false);
          store(pixel + c * sampleBytes, bitsPerComponent_,
                (colour[i * colours + c] * a + d * (maximum16 - a) + 32767) / maximum16);
        }
        if (alpha_) {
          const std::uint32_t d = load(pixel + colours * sampleBytes, bitsPerComponent_, false);
          store(pixel + colours * sampleBytes, bitsPerComponent_, a + (d * (maximum16 - a) + 32767) / maximum16);
        }
      }
    }
  };

  runInBands(drawRows);
  blank_ = false;
  return true;
}

// Fields are destroyed in reverse order, so the gray table and transform go before the LittleCMS
// context they were made in.
struct BitmapContext::KeptTransform {
  ColorSpacePtr source;
  std::uint64_t key = 0;
  lcms::Context context;
  DrawTransform transform;
  std::optional<GrayTable> grayTable;  // under grayTableKey; kept also when none could be made
};

namespace {
// No draw key is all ones, so a gray table and a transform never share an entry.
constexpr std::uint64_t grayTableKey = ~std::uint64_t{0};
}  // namespace

// Gives the remembered entry when key and source profile match; otherwise builds one with its own
// context and profiles and lets make fill it. A success replaces the single entry; a failure gives
// nullptr and keeps the old one. drawImage calls this before the bands start.
BitmapContext::KeptTransform* BitmapContext::keptFor(const ColorSpacePtr& source, std::uint64_t key,
                                                     const std::function<bool(KeptTransform&, void*, void*)>& make) {
  std::shared_ptr<KeptTransform>& last = kept_->last;
  if (last && last->key == key && sameProfile(*last->source, *source)) return last.get();
  auto kept = std::make_shared<KeptTransform>();
  kept->source = source;
  kept->key = key;
  kept->context = lcms::makeContext();
  const lcms::Profile from = lcms::openProfile(kept->context.get(), *source);
  const lcms::Profile to = lcms::openProfile(kept->context.get(), *space_);
  if (!from || !to || !make(*kept, from.get(), to.get())) return nullptr;
  last = std::move(kept);
  return last.get();
}

const GrayTable* BitmapContext::grayTableFor(const ColorSpacePtr& source) {
  // Kept also when no table can be made, so that the next band does not try again.
  KeptTransform* kept = keptFor(source, grayTableKey, [](KeptTransform& fresh, void* from, void* to) {
    fresh.grayTable = GrayTable::make(fresh.context.get(), from, to);
    return true;
  });
  return kept != nullptr && kept->grayTable ? &*kept->grayTable : nullptr;
}

// nullptr when make gives an empty transform.
const DrawTransform* BitmapContext::transformFor(const ColorSpacePtr& source, std::uint64_t key,
                                                 const std::function<DrawTransform(void*, void*, void*)>& make) {
  KeptTransform* kept = keptFor(source, key, [&](KeptTransform& fresh, void* from, void* to) {
    fresh.transform = make(fresh.context.get(), from, to);
    return static_cast<bool>(fresh.transform);
  });
  return kept != nullptr ? &kept->transform : nullptr;
}

// Afterwards both contexts read and replace the same remembered entry, so a transform one makes is
// found by the other.
void BitmapContext::shareKeptTransforms(const BitmapContext& other) { kept_ = other.kept_; }

// Copies the pixels, so the image keeps its content whatever is drawn afterwards.
Image BitmapContext::makeImage() const& { return imageOver(std::make_shared<const PixelVector>(buffer_), height_); }

// Moves the pixels out of an expiring context instead of copying them.
Image BitmapContext::makeImage() && { return imageOver(std::make_shared<const PixelVector>(std::move(buffer_)), height_); }

// The view shows later drawing and must not outlive the context; rows beyond the height are cut
// off.
Image BitmapContext::viewOfRows(std::size_t rows) const {
  // A buffer pointer that owns nothing: the context keeps the pixels.
  return imageOver(PixelBuffer(PixelBuffer(), &buffer_), std::min(rows, height_));
}

Image BitmapContext::imageOver(PixelBuffer pixels, std::size_t rows) const {
  // Alpha kind and byte order are read back from the info word the context was created with.
  return Image(width_, rows, bitsPerComponent_, bitsPerPixel(), bytesPerRow_, space_,
               static_cast<AlphaInfo>(bitmapInfo_ & alphaMask), static_cast<ByteOrder>(bitmapInfo_ & byteOrderMask),
               std::move(pixels));
}

}  // namespace tavrin::graphics
