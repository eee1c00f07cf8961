// The pixel stage of a conversion: the decoded image is drawn into a fresh bitmap context in the
// target colour space (the draw converts the colours and composites the alpha); gray with alpha,
// the luma fallback and the inversion then work on the context's buffer.

#include "platform/graphics/bitmap_context.hpp"
#include "quickaction/engine.hpp"
#include "quickaction/pixel_routines.hpp"

namespace tavrin::quickaction {

using graphics::AlphaInfo;
using graphics::BitmapContext;
using graphics::ColorModel;
using graphics::ColorSpace;
using graphics::ColorSpacePtr;
using graphics::Image;
namespace info = graphics::bitmapInfo;

namespace {

ColorSpacePtr sRGBSpace() { return ColorSpace::named(graphics::names::sRGB); }
ColorSpacePtr genericGraySpace() { return ColorSpace::named(graphics::names::genericGrayGamma2_2); }

bool isGray(const ColorSpacePtr& space) { return space && space->model() == ColorModel::monochrome; }
bool isRGB(const ColorSpacePtr& space) { return space && space->model() == ColorModel::rgb; }

// A context of the image's size: 16 bits with `deepInfo` when the image is deep and such a
// context can be made, else 8 bits with `info8`.
std::unique_ptr<BitmapContext> contextFor(const Image& image, bool deep, const ColorSpacePtr& space,
                                          std::uint32_t deepInfo, std::uint32_t info8) {
  std::unique_ptr<BitmapContext> context;
  if (deep) context = BitmapContext::create(image.width(), image.height(), 16, space, deepInfo);
  if (!context) context = BitmapContext::create(image.width(), image.height(), 8, space, info8);
  return context;
}

// The draw step: optionally white first, then the image over the whole context at its own size.
bool drawWhole(BitmapContext& context, const Image& image, bool whiteFill) {
  const graphics::Rect all{0, 0, static_cast<double>(context.width()), static_cast<double>(context.height())};
  if (whiteFill) {
    context.setGrayFillColor(1.0, 1.0);
    context.fillRect(all);
  }
  context.setInterpolationQuality(graphics::InterpolationQuality::none);
  return context.drawImage(image, all);
}

// The context's pixels as an image; the context is used up, so the image takes its buffer.
std::optional<Image> imageOf(std::unique_ptr<BitmapContext> context) {
  try {
    return std::move(*context).makeImage();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Into an RGB space: alpha kept premultiplied, or the image drawn over white.
std::optional<Image> redraw(const Image& image, const ColorSpacePtr& space, bool keepAlpha, bool deep) {
  auto context = contextFor(image, deep, space, keepAlpha ? info::premultipliedLast16Little : info::noneSkipLast16Little,
                            keepAlpha ? info::premultipliedLast8 : info::noneSkipLast8);
  if (!context || !drawWhole(*context, image, !keepAlpha)) return std::nullopt;
  return imageOf(std::move(context));
}

// Opaque images pass untouched; others are drawn over white in their own gray or RGB space.
std::optional<Image> flatten(const Image& image, bool deep) {
  const AlphaInfo alpha = image.alphaInfo();
  if (alpha == AlphaInfo::none || alpha == AlphaInfo::noneSkipLast || alpha == AlphaInfo::noneSkipFirst) {
    return image;
  }
  const ColorSpacePtr space = isGray(image.colorSpace()) || isRGB(image.colorSpace()) ? image.colorSpace() : sRGBSpace();
  const bool gray = isGray(space);
  auto context = contextFor(image, deep, space, gray ? info::none16Little : info::noneSkipLast16Little,
                            gray ? info::none8 : info::noneSkipLast8);
  if (!context || !drawWhole(*context, image, true)) return std::nullopt;
  return imageOf(std::move(context));
}

std::uint16_t load16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
void store16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value & 0xFF);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

bool isDeep(const Image& image) { return image.bitsPerComponent() >= 9; }

std::optional<Image> lumaGrayscale(const Image& image) {
  auto context = BitmapContext::create(image.width(), image.height(), 8, sRGBSpace(), info::premultipliedLast8);
  if (!context || context->data() == nullptr || !drawWhole(*context, image, false)) return std::nullopt;
  const std::size_t stride = context->bytesPerRow();
  std::uint8_t* buffer = context->data();
  for (std::size_t y = 0; y < image.height(); ++y) {
    std::uint8_t* row = buffer + y * stride;
    for (std::size_t x = 0; x < image.width(); ++x) {
      std::uint8_t* p = row + 4 * x;
      const std::uint32_t luma = (2126u * p[0] + 7152u * p[1] + 722u * p[2] + 5000u) / 10000u;
      p[0] = p[1] = p[2] = static_cast<std::uint8_t>(luma);
    }
  }
  return imageOf(std::move(context));
}

std::optional<Image> renderGray(const Image& image, const ColorSpacePtr& graySpace, bool keepAlpha, bool deep) {
  if (!keepAlpha) {
    auto context = contextFor(image, deep, graySpace, info::none16Little, info::none8);
    if (!context || !drawWhole(*context, image, true)) return std::nullopt;
    return imageOf(std::move(context));
  }
  const std::size_t width = image.width();
  const std::size_t height = image.height();
  auto grayPlane = BitmapContext::create(width, height, 8, graySpace, info::none8);
  auto alphaPlane = BitmapContext::create(width, height, 8, sRGBSpace(), info::premultipliedLast8);
  if (!grayPlane || !alphaPlane) return std::nullopt;
  // The gray plane starts black, so each sample is the image over black: gray times alpha.
  grayPlane->setInterpolationQuality(graphics::InterpolationQuality::none);
  if (!grayPlane->drawImage(image, {0, 0, static_cast<double>(width), static_cast<double>(height)})) return std::nullopt;
  alphaPlane->clearRect({0, 0, static_cast<double>(width), static_cast<double>(height)});
  if (!drawWhole(*alphaPlane, image, false)) return std::nullopt;
  const std::uint8_t* gray = grayPlane->data();
  const std::uint8_t* rgba = alphaPlane->data();
  if (gray == nullptr || rgba == nullptr) return std::nullopt;
  const std::size_t grayStride = grayPlane->bytesPerRow();
  const std::size_t rgbaStride = alphaPlane->bytesPerRow();

  auto pixels = std::make_shared<tavrin::graphics::PixelVector>(width * height * 2);
  std::uint8_t* out = pixels->data();
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      out[y * 2 * width + 2 * x] = gray[y * grayStride + x];
      out[y * 2 * width + 2 * x + 1] = rgba[y * rgbaStride + 4 * x + 3];
    }
  }
  try {
    return Image(width, height, 8, 16, 2 * width, graySpace, AlphaInfo::premultipliedLast,
                 graphics::ByteOrder::byteOrderDefault, std::move(pixels));
  } catch (const std::exception&) {
    return lumaGrayscale(image);
  }
}

std::optional<Image> invertPixels(const Image& image, bool keepAlpha, bool deep) {
  const ColorSpacePtr& source = image.colorSpace();
  ColorSpacePtr space;
  std::size_t samples = 4;
  if (!source) {
    space = sRGBSpace();
  } else if (isGray(source) && !keepAlpha) {
    space = source;
    samples = 1;
  } else {
    space = isRGB(source) ? source : sRGBSpace();
  }
  const bool gray = samples == 1;
  auto context = contextFor(image, deep, space,
                            gray ? info::none16Little : keepAlpha ? info::premultipliedLast16Little : info::noneSkipLast16Little,
                            gray ? info::none8 : keepAlpha ? info::premultipliedLast8 : info::noneSkipLast8);
  if (!context || context->data() == nullptr || !drawWhole(*context, image, !keepAlpha)) return std::nullopt;

  const std::size_t stride = context->bytesPerRow();
  std::uint8_t* buffer = context->data();
  const std::size_t colours = gray ? 1 : 3;
  if (context->bitsPerComponent() == 16) {
    for (std::size_t y = 0; y < image.height(); ++y) {
      std::uint8_t* row = buffer + y * stride;
      for (std::size_t x = 0; x < image.width(); ++x) {
        std::uint8_t* pixel = row + 2 * samples * x;
        const std::uint16_t bound = keepAlpha ? load16(pixel + 6) : 65535;
        for (std::size_t c = 0; c < colours; ++c) {
          const std::uint16_t value = load16(pixel + 2 * c);
          store16(pixel + 2 * c, value <= bound ? static_cast<std::uint16_t>(bound - value) : 0);
        }
      }
    }
  } else {
    for (std::size_t y = 0; y < image.height(); ++y) {
      std::uint8_t* row = buffer + y * stride;
      for (std::size_t x = 0; x < image.width(); ++x) {
        std::uint8_t* pixel = row + samples * x;
        const std::uint8_t bound = keepAlpha ? pixel[3] : 255;
        for (std::size_t c = 0; c < colours; ++c) {
          pixel[c] = pixel[c] <= bound ? static_cast<std::uint8_t>(bound - pixel[c]) : 0;
        }
      }
    }
  }
  return imageOf(std::move(context));
}

Image TavrinQuickActionEngine::convertPixels(const Image& image, bool keepAlpha, const std::string& fileName) const {
  const bool deep = isDeep(image);
  auto require = [&](std::optional<Image> result, const char* reason) {
    if (!result) throw TavrinQuickActionError(fileName, reason);
    return *std::move(result);
  };
  switch (kind.value()) {
    case TavrinQuickActionKind::grayscale:
    case TavrinQuickActionKind::grayscaleJPEG:
      return require(renderGray(image, genericGraySpace(), keepAlpha, deep), "could not convert to grayscale.");
    case TavrinQuickActionKind::sRGB:
    case TavrinQuickActionKind::sRGBJPEG:
      return require(redraw(image, sRGBSpace(), keepAlpha, deep), "could not convert to sRGB.");
    case TavrinQuickActionKind::jpeg:
      return require(flatten(image, deep), "could not flatten the image.");
    case TavrinQuickActionKind::invert:
      return require(invertPixels(image, keepAlpha, deep), "could not invert the image.");
    case TavrinQuickActionKind::convertColorProfile: {
      constexpr const char* unsupported =
          "could not convert to the chosen profile (only RGB and gray profiles are supported).";
      if (!targetColorSpace) throw TavrinQuickActionError(fileName, "no destination profile was chosen.");
      if (isRGB(targetColorSpace)) return require(redraw(image, targetColorSpace, keepAlpha, deep), unsupported);
      if (isGray(targetColorSpace)) return require(renderGray(image, targetColorSpace, keepAlpha, deep), unsupported);
      throw TavrinQuickActionError(fileName, unsupported);
    }
  }
  throw TavrinQuickActionError(fileName, "could not convert the image.");
}

}  // namespace tavrin::quickaction
