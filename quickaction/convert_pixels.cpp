// The pixel stage of a conversion: the decoded image is drawn into a bitmap context in the target
// colour space (the draw converts the colours and composites the alpha); gray with alpha, the
// luma fallback and the inversion then work on the context's buffer. Every step works pixel by
// pixel, so the same recipes serve a whole image (a fresh context of its size) and a band of rows
// (contexts of the band's size, made once and drawn into band after band).

#include <thread>

#include "platform/graphics/bitmap_context.hpp"
#include "quickaction/engine.hpp"
#include "quickaction/pixel_routines.hpp"
#include "quickaction/pixel_stage.hpp"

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
bool isOpaque(AlphaInfo alpha) { return !graphics::hasRealAlpha(alpha); }

// How one routine draws: the context's space and layouts (16 bits tried first for a deep image),
// what the context holds before the draw (nothing, or white), and the loop run on its pixels after.
struct Recipe {
  enum class Finish { none, invert, luma };
  ColorSpacePtr space;
  std::uint32_t deepInfo;
  std::uint32_t info8;
  bool whiteFill;
  Finish finish = Finish::none;
  bool boundByAlpha = false;  // the inversion's bound is the pixel's alpha
};

// Into an RGB space: alpha kept premultiplied, or the image drawn over white.
Recipe redrawRecipe(const ColorSpacePtr& space, bool keepAlpha) {
  return {space, keepAlpha ? info::premultipliedLast16Little : info::noneSkipLast16Little,
          keepAlpha ? info::premultipliedLast8 : info::noneSkipLast8, !keepAlpha};
}

// Over white in the image's own gray or RGB space (sRGB for other models).
Recipe flattenRecipe(const ColorSpacePtr& source) {
  const ColorSpacePtr space = isGray(source) || isRGB(source) ? source : sRGBSpace();
  const bool gray = isGray(space);
  return {space, gray ? info::none16Little : info::noneSkipLast16Little, gray ? info::none8 : info::noneSkipLast8, true};
}

// Opaque gray over white.
Recipe grayRecipe(const ColorSpacePtr& graySpace) { return {graySpace, info::none16Little, info::none8, true}; }

// 8-bit planes of the gray-with-alpha rendering: the gray over black, and the sRGB image whose
// alpha is taken.
Recipe grayPlaneRecipe(const ColorSpacePtr& graySpace) { return {graySpace, info::none8, info::none8, false}; }
Recipe alphaPlaneRecipe() { return {sRGBSpace(), info::premultipliedLast8, info::premultipliedLast8, false}; }

Recipe lumaRecipe() {
  return {sRGBSpace(), info::premultipliedLast8, info::premultipliedLast8, false, Recipe::Finish::luma};
}

// The work space: sRGB when the image has none; its gray space, one sample, when gray without
// kept alpha; else a colour pixel in its RGB space, or sRGB for every other model.
Recipe invertRecipe(const ColorSpacePtr& source, bool keepAlpha) {
  ColorSpacePtr space;
  bool gray = false;
  if (!source) {
    space = sRGBSpace();
  } else if (isGray(source) && !keepAlpha) {
    space = source;
    gray = true;
  } else {
    space = isRGB(source) ? source : sRGBSpace();
  }
  return {space,
          gray ? info::none16Little : keepAlpha ? info::premultipliedLast16Little : info::noneSkipLast16Little,
          gray ? info::none8 : keepAlpha ? info::premultipliedLast8 : info::noneSkipLast8,
          !keepAlpha,
          Recipe::Finish::invert,
          keepAlpha};
}

// A context for the recipe: 16 bits when deep and such a context can be made, else 8 bits; null
// when none can be made or it has no buffer.
std::unique_ptr<BitmapContext> contextFor(std::size_t width, std::size_t height, bool deep, const Recipe& recipe) {
  std::unique_ptr<BitmapContext> context;
  if (deep) context = BitmapContext::create(width, height, 16, recipe.space, recipe.deepInfo);
  if (!context) context = BitmapContext::create(width, height, 8, recipe.space, recipe.info8);
  if (context && context->data() == nullptr) context.reset();
  return context;
}

std::uint16_t load16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
void store16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value & 0xFF);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}

// Luma of premultiplied sRGB into red, green and blue; alpha untouched.
void lumaRows(BitmapContext& context, std::size_t rows) {
  const std::size_t stride = context.bytesPerRow();
  std::uint8_t* buffer = context.data();
  for (std::size_t y = 0; y < rows; ++y) {
    std::uint8_t* row = buffer + y * stride;
    for (std::size_t x = 0; x < context.width(); ++x) {
      std::uint8_t* p = row + 4 * x;
      const std::uint32_t luma = (2126u * p[0] + 7152u * p[1] + 722u * p[2] + 5000u) / 10000u;
      p[0] = p[1] = p[2] = static_cast<std::uint8_t>(luma);
    }
  }
}

// Colour samples become bound − sample (0 when above the bound); the bound is the pixel's alpha
// when kept, else the maximum. The fourth sample is left alone.
void invertRows(BitmapContext& context, std::size_t rows, bool boundByAlpha) {
  const std::size_t stride = context.bytesPerRow();
  std::uint8_t* buffer = context.data();
  const std::size_t samples = context.bitsPerPixel() / context.bitsPerComponent();
  const std::size_t colours = samples == 1 ? 1 : 3;
  if (context.bitsPerComponent() == 16) {
    for (std::size_t y = 0; y < rows; ++y) {
      std::uint8_t* row = buffer + y * stride;
      for (std::size_t x = 0; x < context.width(); ++x) {
        std::uint8_t* pixel = row + 2 * samples * x;
        const std::uint16_t bound = boundByAlpha ? load16(pixel + 6) : 65535;
        for (std::size_t c = 0; c < colours; ++c) {
          const std::uint16_t value = load16(pixel + 2 * c);
          store16(pixel + 2 * c, value <= bound ? static_cast<std::uint16_t>(bound - value) : 0);
        }
      }
    }
    return;
  }
  for (std::size_t y = 0; y < rows; ++y) {
    std::uint8_t* row = buffer + y * stride;
    for (std::size_t x = 0; x < context.width(); ++x) {
      std::uint8_t* pixel = row + samples * x;
      const std::uint8_t bound = boundByAlpha ? pixel[3] : 255;
      for (std::size_t c = 0; c < colours; ++c) pixel[c] = pixel[c] <= bound ? static_cast<std::uint8_t>(bound - pixel[c]) : 0;
    }
  }
}

// Draws `image` into the top image.height() rows of the context as the recipe says. `used`: the
// context holds an earlier band, which is cleared first (a fresh context starts all zero).
bool drawRows(BitmapContext& context, const Image& image, const Recipe& recipe, bool used) {
  const graphics::Rect rows{0, static_cast<double>(context.height() - image.height()), static_cast<double>(context.width()),
                            static_cast<double>(image.height())};
  // An opaque image covers every pixel of its rows, so white beneath it would never show.
  if (recipe.whiteFill && !isOpaque(image.alphaInfo())) {
    context.setGrayFillColor(1.0, 1.0);
    context.fillRect(rows);
  } else if (used) {
    // All of it, not just the rows: a context cleared whole counts as blank again, and the draw
    // then takes the same way as into a fresh one.
    context.clearRect({0, 0, static_cast<double>(context.width()), static_cast<double>(context.height())});
  }
  context.setInterpolationQuality(graphics::InterpolationQuality::none);
  if (!context.drawImage(image, rows)) return false;
  if (recipe.finish == Recipe::Finish::luma) lumaRows(context, image.height());
  if (recipe.finish == Recipe::Finish::invert) invertRows(context, image.height(), recipe.boundByAlpha);
  return true;
}

// The context's pixels as an image; the context is used up, so the image takes its buffer.
std::optional<Image> imageOf(std::unique_ptr<BitmapContext> context) {
  try {
    return std::move(*context).makeImage();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The whole image drawn into a fresh context of its size.
std::optional<Image> drawnImage(const Image& image, const Recipe& recipe, bool deep) {
  auto context = contextFor(image.width(), image.height(), deep, recipe);
  if (!context || !drawRows(*context, image, recipe, false)) return std::nullopt;
  return imageOf(std::move(context));
}

// Gray with alpha: a gray plane (the image over black, so gray times alpha) and an sRGB plane
// whose alpha is taken, interleaved into two 8-bit samples per pixel.
class GrayAlphaPlanes {
 public:
  static std::optional<GrayAlphaPlanes> make(std::size_t width, std::size_t height, const ColorSpacePtr& graySpace) {
    GrayAlphaPlanes planes{grayPlaneRecipe(graySpace), alphaPlaneRecipe()};
    planes.gray_ = contextFor(width, height, false, planes.grayRecipe_);
    planes.rgba_ = contextFor(width, height, false, planes.alphaRecipe_);
    if (!planes.gray_ || !planes.rgba_) return std::nullopt;
    return planes;
  }

  void setMaximumDrawThreads(std::size_t threads) {
    gray_->setMaximumDrawThreads(threads);
    rgba_->setMaximumDrawThreads(threads);
  }

  void shareTransformsWith(const GrayAlphaPlanes& other) {
    gray_->shareKeptTransforms(*other.gray_);
    rgba_->shareKeptTransforms(*other.rgba_);
  }

  // Draws the rows and writes them interleaved into `out` (2 × width bytes a row).
  bool render(const Image& image, bool used, std::uint8_t* out) {
    if (!drawRows(*gray_, image, grayRecipe_, used) || !drawRows(*rgba_, image, alphaRecipe_, used)) return false;
    const std::uint8_t* gray = gray_->data();
    const std::uint8_t* rgba = rgba_->data();
    const std::size_t width = image.width();
    for (std::size_t y = 0; y < image.height(); ++y) {
      for (std::size_t x = 0; x < width; ++x) {
        out[y * 2 * width + 2 * x] = gray[y * gray_->bytesPerRow() + x];
        out[y * 2 * width + 2 * x + 1] = rgba[y * rgba_->bytesPerRow() + 4 * x + 3];
      }
    }
    return true;
  }

 private:
  GrayAlphaPlanes(Recipe gray, Recipe alpha) : grayRecipe_(std::move(gray)), alphaRecipe_(std::move(alpha)) {}
  Recipe grayRecipe_, alphaRecipe_;
  std::unique_ptr<BitmapContext> gray_, rgba_;
};

// What a kind does to the pixels, and the reason it fails with.
struct Routine {
  enum class Step { gray, redraw, flatten, invert };
  Step step;
  ColorSpacePtr space;
  const char* failure;
};

Routine routineOf(const TavrinQuickActionEngine& engine, const std::string& fileName) {
  switch (engine.kind.value()) {
    case TavrinQuickActionKind::grayscale:
    case TavrinQuickActionKind::grayscaleJPEG:
      return {Routine::Step::gray, genericGraySpace(), "could not convert to grayscale."};
    case TavrinQuickActionKind::sRGB:
    case TavrinQuickActionKind::sRGBJPEG:
      return {Routine::Step::redraw, sRGBSpace(), "could not convert to sRGB."};
    case TavrinQuickActionKind::jpeg:
      return {Routine::Step::flatten, nullptr, "could not flatten the image."};
    case TavrinQuickActionKind::invert:
      return {Routine::Step::invert, nullptr, "could not invert the image."};
    case TavrinQuickActionKind::convertColorProfile: {
      constexpr const char* unsupported =
          "could not convert to the chosen profile (only RGB and gray profiles are supported).";
      const ColorSpacePtr& target = engine.targetColorSpace;
      if (!target) throw TavrinQuickActionError(fileName, "no destination profile was chosen.");
      if (isRGB(target)) return {Routine::Step::redraw, target, unsupported};
      if (isGray(target)) return {Routine::Step::gray, target, unsupported};
      throw TavrinQuickActionError(fileName, unsupported);
    }
  }
  throw TavrinQuickActionError(fileName, "could not convert the image.");
}

}  // namespace

bool isDeep(const Image& image) { return image.bitsPerComponent() >= 9; }

std::optional<Image> lumaGrayscale(const Image& image) { return drawnImage(image, lumaRecipe(), false); }

std::optional<Image> renderGray(const Image& image, const ColorSpacePtr& graySpace, bool keepAlpha, bool deep) {
  if (!keepAlpha) return drawnImage(image, grayRecipe(graySpace), deep);
  auto planes = GrayAlphaPlanes::make(image.width(), image.height(), graySpace);
  if (!planes) return std::nullopt;
  auto pixels = std::make_shared<tavrin::graphics::PixelVector>(image.width() * image.height() * 2);
  if (!planes->render(image, false, pixels->data())) return std::nullopt;
  try {
    return Image(image.width(), image.height(), 8, 16, 2 * image.width(), graySpace, AlphaInfo::premultipliedLast,
                 graphics::ByteOrder::byteOrderDefault, std::move(pixels));
  } catch (const std::exception&) {
    return lumaGrayscale(image);
  }
}

std::optional<Image> invertPixels(const Image& image, bool keepAlpha, bool deep) {
  return drawnImage(image, invertRecipe(image.colorSpace(), keepAlpha), deep);
}

Image TavrinQuickActionEngine::convertPixels(const Image& image, bool keepAlpha, const std::string& fileName) const {
  const Routine routine = routineOf(*this, fileName);
  const bool deep = isDeep(image);
  std::optional<Image> result;
  switch (routine.step) {
    case Routine::Step::gray: result = renderGray(image, routine.space, keepAlpha, deep); break;
    case Routine::Step::redraw: result = drawnImage(image, redrawRecipe(routine.space, keepAlpha), deep); break;
    case Routine::Step::flatten:
      // Opaque images pass untouched.
      result = isOpaque(image.alphaInfo()) ? std::optional<Image>(image)
                                           : drawnImage(image, flattenRecipe(image.colorSpace()), deep);
      break;
    case Routine::Step::invert: result = invertPixels(image, keepAlpha, deep); break;
  }
  if (!result) throw TavrinQuickActionError(fileName, routine.failure);
  return *std::move(result);
}

// --- bands ---

struct PixelStage::Work {
  enum class Mode { passThrough, drawn, grayAlpha };
  Mode mode = Mode::passThrough;
  Recipe recipe{};
  std::unique_ptr<BitmapContext> context;
  std::optional<GrayAlphaPlanes> planes;
  std::shared_ptr<graphics::PixelVector> interleaved;
  imageio::RowFormat format;
  bool used = false;
};

namespace {

// Threads for one band's draw: the cores less the two that the decoding and the encoding threads
// beside it keep busy, so that the decoder, whose pace sets the whole conversion's, is not starved.
std::size_t bandDrawThreads() {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return cores > 3 ? cores - 2 : 1;
}

}  // namespace

PixelStage::PixelStage(std::unique_ptr<Work> work) : work_(std::move(work)) {}
PixelStage::~PixelStage() = default;
PixelStage::PixelStage(PixelStage&&) noexcept = default;
PixelStage& PixelStage::operator=(PixelStage&&) noexcept = default;

std::optional<PixelStage> PixelStage::make(const TavrinQuickActionEngine& engine, const imageio::RowFormat& source,
                                           bool keepAlpha, std::size_t bandRows) {
  const Routine routine = routineOf(engine, "");
  const bool deep = source.bitsPerComponent >= 9;
  auto work = std::make_unique<Work>();
  imageio::RowFormat& format = work->format;
  format = source;
  const bool opaque = isOpaque(source.alphaInfo);
  if (routine.step == Routine::Step::flatten && opaque) return PixelStage(std::move(work));
  if (routine.step == Routine::Step::gray && keepAlpha) {
    work->mode = Work::Mode::grayAlpha;
    work->planes = GrayAlphaPlanes::make(source.width, bandRows, routine.space);
    if (!work->planes) return std::nullopt;
    work->planes->setMaximumDrawThreads(bandDrawThreads());
    work->interleaved = std::make_shared<graphics::PixelVector>(source.width * bandRows * 2);
    format.bitsPerComponent = 8;
    format.bitsPerPixel = 16;
    format.colorSpace = routine.space;
    format.alphaInfo = AlphaInfo::premultipliedLast;
    format.byteOrder = graphics::ByteOrder::byteOrderDefault;
    return PixelStage(std::move(work));
  }
  switch (routine.step) {
    case Routine::Step::gray: work->recipe = grayRecipe(routine.space); break;
    case Routine::Step::redraw: work->recipe = redrawRecipe(routine.space, keepAlpha); break;
    case Routine::Step::flatten: work->recipe = flattenRecipe(source.colorSpace); break;
    case Routine::Step::invert: work->recipe = invertRecipe(source.colorSpace, keepAlpha); break;
  }
  work->mode = Work::Mode::drawn;
  work->context = contextFor(source.width, bandRows, deep, work->recipe);
  if (!work->context) return std::nullopt;
  work->context->setMaximumDrawThreads(bandDrawThreads());
  const Image layout = work->context->viewOfRows(1);
  format.bitsPerComponent = layout.bitsPerComponent();
  format.bitsPerPixel = layout.bitsPerPixel();
  format.colorSpace = layout.colorSpace();
  format.alphaInfo = layout.alphaInfo();
  format.byteOrder = layout.byteOrder();
  return PixelStage(std::move(work));
}

void PixelStage::shareTransformsWith(PixelStage& other) {
  if (work_->context && other.work_->context) work_->context->shareKeptTransforms(*other.work_->context);
  if (work_->planes && other.work_->planes) work_->planes->shareTransformsWith(*other.work_->planes);
}

const imageio::RowFormat& PixelStage::format() const { return work_->format; }

std::optional<Image> PixelStage::convert(const Image& rows) {
  Work& work = *work_;
  switch (work.mode) {
    case Work::Mode::passThrough: return rows;
    case Work::Mode::drawn: {
      if (rows.height() > work.context->height()) return std::nullopt;
      if (!drawRows(*work.context, rows, work.recipe, work.used)) return std::nullopt;
      work.used = true;
      return work.context->viewOfRows(rows.height());
    }
    case Work::Mode::grayAlpha: {
      if (rows.height() * rows.width() * 2 > work.interleaved->size()) return std::nullopt;
      if (!work.planes->render(rows, work.used, work.interleaved->data())) return std::nullopt;
      work.used = true;
      return work.format.band(rows.height(), work.interleaved);
    }
  }
  return std::nullopt;
}

}  // namespace tavrin::quickaction
