// Bitmap contexts: the stand-in for the desktop platform's bitmap drawing context. A context owns
// a zeroed pixel buffer in one of a few layouts, with a row stride of its own choosing (rows are
// padded to 64 bytes, always wider than the pixels), and offers fill, clear and an image draw that
// converts colours with LittleCMS (relative colorimetric with black-point compensation) and
// composites source-over with premultiplied alpha.
//
// Coordinates follow the platform's convention: the origin is the bottom-left corner, y grows
// upwards. Drawing into the whole context (0, 0, width, height) is what the callers do.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/graphics/color_space.hpp"
#include "platform/graphics/image.hpp"

namespace tavrin::graphics {

// The bitmap-info values contexts accept: the alpha part plus the byte order for 16 bits.
namespace bitmapInfo {
inline constexpr std::uint32_t none8 = 0;                   // gray 1 byte, CMYK 4 bytes
inline constexpr std::uint32_t premultipliedLast8 = 1;      // R, G, B, A (gray: gray, A)
inline constexpr std::uint32_t noneSkipLast8 = 5;           // R, G, B, ignored
inline constexpr std::uint32_t none16Little = 0x1000;       // gray one sample, CMYK four
inline constexpr std::uint32_t premultipliedLast16Little = 0x1001;
inline constexpr std::uint32_t noneSkipLast16Little = 0x1005;
}  // namespace bitmapInfo

enum class InterpolationQuality { defaultQuality = 0, none = 1, low = 2, medium = 4, high = 3 };

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

class DrawTransform;

class BitmapContext {
 public:
  // A context of `width` × `height` pixels, 8 or 16 bits per component, in `space` with the given
  // bitmap info; null when the layout is not one of the supported ones (gray, RGB or CMYK as the
  // constants above allow), the size is empty or the buffer cannot be allocated.
  [[nodiscard]] static std::unique_ptr<BitmapContext> create(std::size_t width, std::size_t height,
                                                             std::size_t bitsPerComponent, ColorSpacePtr space,
                                                             std::uint32_t bitmapInfo);

  std::size_t width() const { return width_; }
  std::size_t height() const { return height_; }
  std::size_t bitsPerComponent() const { return bitsPerComponent_; }
  std::size_t bitsPerPixel() const { return bitsPerComponent_ * samples_; }
  std::size_t bytesPerRow() const { return bytesPerRow_; }
  std::uint32_t bitmapInfo() const { return bitmapInfo_; }
  const ColorSpacePtr& colorSpace() const { return space_; }
  // The pixel buffer: height rows of bytesPerRow bytes, top row first. 16-bit samples little-endian.
  std::uint8_t* data() { return buffer_.data(); }
  const std::uint8_t* data() const { return buffer_.data(); }

  void setInterpolationQuality(InterpolationQuality quality) { interpolation_ = quality; }
  InterpolationQuality interpolationQuality() const { return interpolation_; }

  // The fill colour as a gray level and alpha (0..1), in Generic Gray Gamma 2.2.
  void setGrayFillColor(double gray, double alpha);
  // Fills the rectangle with the fill colour, source-over.
  void fillRect(const Rect& rect);
  // Sets the rectangle to transparent black (zero).
  void clearRect(const Rect& rect);
  // Draws the image scaled into the rectangle (nearest pixel; drawing at the image's own size
  // resamples nothing), converting its colours into the context's space and compositing it
  // source-over. False when the colours cannot be converted (no transform between the spaces).
  // The context keeps the colour transform of its last draw, so that drawing band after band of
  // one image into it makes the transform once.
  bool drawImage(const Image& image, const Rect& rect);
  // An image of the context's current pixels, in its layout: a copy, or, from a context that is
  // going away, its own buffer.
  [[nodiscard]] Image makeImage() const&;
  [[nodiscard]] Image makeImage() &&;
  // An image of the top `rows` rows that reads the context's own buffer instead of copying it:
  // it does not keep the context alive and shows later drawing, so it serves only to read the
  // rows before the context is drawn into again or goes away.
  [[nodiscard]] Image viewOfRows(std::size_t rows) const;

  // From now on this context and `other` keep one colour transform between them: whichever draws
  // next from the same space reuses what the other made. Both must then be drawn into from one
  // thread at a time.
  void shareKeptTransforms(const BitmapContext& other);

  // At most this many threads share one draw (default: one per core); for measuring and tests.
  void setMaximumDrawThreads(std::size_t threads) { maximumBands_ = std::max<std::size_t>(1, threads); }

 private:
  BitmapContext(std::size_t width, std::size_t height, std::size_t bitsPerComponent, std::size_t samples,
                std::size_t bytesPerRow, ColorSpacePtr space, std::uint32_t bitmapInfo, bool alpha, bool skip);

  // An image of the top `rows` rows of the context's layout over `pixels`.
  Image imageOver(PixelBuffer pixels, std::size_t rows) const;

  // The transform from `source` into the context's space for the draw described by `key`: the
  // kept one when the last draw had the same source space and key, else one that `make` creates
  // from a LittleCMS context and the two opened profiles (null when they cannot be opened or
  // `make` fails).
  struct KeptTransform;
  // The kept objects for `source` and `key`: the last draw's when they match, else new ones that
  // `make` fills from the two opened profiles (false: nothing could be made, and nothing is kept).
  KeptTransform* keptFor(const ColorSpacePtr& source, std::uint64_t key,
                         const std::function<bool(KeptTransform&, void* from, void* to)>& make);
  // The 8-bit RGB-to-gray table from `source` into the context's space, kept like a transform;
  // null when the profiles do not allow one.
  const class GrayTable* grayTableFor(const ColorSpacePtr& source);
  const DrawTransform* transformFor(const ColorSpacePtr& source, std::uint64_t key,
                                   const std::function<DrawTransform(void* context, void* from, void* to)>& make);

  // The rows and columns a rectangle covers, clipped to the context.
  struct Span {
    std::size_t x0, x1, y0, y1;
  };
  std::optional<Span> spanOf(const Rect& rect) const;

  std::size_t width_, height_, bitsPerComponent_, samples_, bytesPerRow_;
  ColorSpacePtr space_;
  std::uint32_t bitmapInfo_;
  bool alpha_, skip_;
  PixelVector buffer_;
  InterpolationQuality interpolation_ = InterpolationQuality::defaultQuality;
  double fillGray_ = 0, fillAlpha_ = 1;
  bool blank_ = true;  // nothing drawn or filled since creation or the last whole clear
  std::size_t maximumBands_ = SIZE_MAX;
  struct KeptSlot {
    std::shared_ptr<KeptTransform> last;
  };
  std::shared_ptr<KeptSlot> kept_ = std::make_shared<KeptSlot>();
};

}  // namespace tavrin::graphics
