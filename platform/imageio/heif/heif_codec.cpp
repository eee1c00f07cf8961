// HEIF, HEIC and AVIF through libheif: the top-level images (primary first), their ICC or nclx
// colour, alpha, Exif and XMP blocks; image sequences report their frame count. The pixels are
// the coded image cropped to its clean aperture (`clap`); the rotation and mirror (`irot`, `imir`)
// are not applied but reported as the Orientation, and written back from it.
#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numeric>
#include <thread>
#include <unordered_map>

#include "platform/graphics/cicp_color_space.hpp"
#include "platform/imageio/codec.hpp"
#include "platform/imageio/heif/heif_alpha.hpp"
#include "platform/imageio/heif/heif_boxes.hpp"
#include "platform/imageio/heif/heif_picture_sizes.hpp"
#include "platform/imageio/metadata.hpp"
#include "platform/log/log.hpp"

namespace tavrin::imageio::detail {
namespace {

using heif::Associations;
using heif::associationsIn;
using heif::Box;
using heif::boxesIn;
using heif::child;
using heif::ItemPropertyBoxes;
using heif::itemProperties;
using heif::itemPropertyBoxes;

struct ContextDeleter {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleDeleter {
  void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageDeleter {
  void operator()(heif_image* image) const { heif_image_release(image); }
};
struct EncoderDeleter {
  void operator()(heif_encoder* encoder) const { heif_encoder_release(encoder); }
};
struct NclxDeleter {
  void operator()(heif_color_profile_nclx* nclx) const { heif_nclx_color_profile_free(nclx); }
};
struct OptionsDeleter {
  void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};
struct EncodingOptionsDeleter {
  void operator()(heif_encoding_options* options) const { heif_encoding_options_free(options); }
};
using Context = std::unique_ptr<heif_context, ContextDeleter>;
using Handle = std::unique_ptr<heif_image_handle, HandleDeleter>;
using HeifImage = std::unique_ptr<heif_image, ImageDeleter>;
using Encoder = std::unique_ptr<heif_encoder, EncoderDeleter>;

// libheif registers its codec plugins on initialisation; done once, before any thread uses it, and
// kept until the process ends.
void initialiseLibheif() {
  static std::once_flag once;
  std::call_once(once, [] { heif_init(nullptr); });
}

void check(const heif_error& error) {
  if (error.code != heif_error_Ok) throw CodecFailure(error.message != nullptr ? error.message : "libheif failed");
}

// --- container boxes, for the frame count of sequences and the colour model ---

// Samples in the first picture track of an image sequence (moov/trak/mdia/minf/stbl/stsz).
std::size_t sequenceFrames(std::span<const std::uint8_t> file) {
  const auto moov = child(file, "moov");
  for (const Box& trak : boxesIn(moov)) {
    if (trak.type != "trak") continue;
    const auto stsz = child(child(child(child(trak.body, "mdia"), "minf"), "stbl"), "stsz");
    if (stsz.size() >= 12) return be32(&stsz[8]);
  }
  return 0;
}

// True when every coded image in the file is monochrome (the hvcC and av1C configurations in
// meta/iprp/ipco say so). Alpha planes are monochrome too, but an image with alpha is colour here.
bool codedAsMonochrome(std::span<const std::uint8_t> file) {
  const auto ipco = child(child(heif::metaBody(file), "iprp"), "ipco");
  bool any = false;
  for (const Box& box : boxesIn(ipco)) {
    if (box.type == "hvcC" && box.body.size() > 16) {
      if ((box.body[16] & 3) != 0) return false;  // chroma_format_idc
      any = true;
    } else if (box.type == "av1C" && box.body.size() > 2) {
      if ((box.body[2] & 0x10) == 0) return false;  // mono_chrome
      any = true;
    }
  }
  return any;
}

// --- geometric transformations of an item: clean aperture, rotation, mirror ---

// A rotation or mirror as a matrix on centred coordinates (y downward), coded to displayed:
// x' = xx·x + xy·y, y' = yx·x + yy·y.
struct Turn {
  int xx = 1, xy = 0, yx = 0, yy = 1;
  friend bool operator==(const Turn&, const Turn&) = default;
  bool swapsAxes() const { return xx == 0; }
};

// Indexed by Exif orientation (1 to 8).
constexpr Turn exifTurns[9] = {{},           {1, 0, 0, 1},  {-1, 0, 0, 1}, {-1, 0, 0, -1}, {1, 0, 0, -1},
                               {0, 1, 1, 0}, {0, -1, 1, 0}, {0, -1, -1, 0}, {0, 1, -1, 0}};

// `first`, then `second`.
Turn then(const Turn& first, const Turn& second) {
  return {second.xx * first.xx + second.xy * first.yx, second.xx * first.xy + second.xy * first.yy,
          second.yx * first.xx + second.yy * first.yx, second.yx * first.xy + second.yy * first.yy};
}

int exifOrientation(const Turn& turn) {
  for (int orientation = 1; orientation <= 8; ++orientation)
    if (exifTurns[orientation] == turn) return orientation;
  return 1;
}

// The clean aperture of an item in its coded picture's pixels.
struct Geometry {
  std::size_t left = 0, top = 0, width = 0, height = 0;
};

// An interval [start, start + length) of an axis `extent` long, seen from its other end.
std::size_t flipped(std::size_t start, std::size_t length, std::size_t extent) { return extent - start - length; }

// Crops `geometry` to a clean aperture given in the frame the transformations so far display.
void applyCleanAperture(std::span<const std::uint8_t> clap, const Turn& turn, Geometry& geometry) {
  const auto fraction = [&](std::size_t at, bool isSigned) {
    const std::uint32_t n = be32(&clap[at]), d = be32(&clap[at + 4]);
    if (d == 0) throw CodecFailure("the clean aperture is malformed");
    // Offsets are signed; every denominator is unsigned.
    const double numerator = isSigned ? static_cast<double>(static_cast<std::int32_t>(n)) : static_cast<double>(n);
    return numerator / static_cast<double>(d);
  };
  const std::size_t shownWidth = turn.swapsAxes() ? geometry.height : geometry.width;
  const std::size_t shownHeight = turn.swapsAxes() ? geometry.width : geometry.height;
  const double width = std::round(fraction(0, false)), height = std::round(fraction(8, false));
  // The aperture is centred on the picture's centre plus the offsets.
  const double left = std::floor(fraction(16, true) + (static_cast<double>(shownWidth) - fraction(0, false)) / 2);
  const double top = std::floor(fraction(24, true) + (static_cast<double>(shownHeight) - fraction(8, false)) / 2);
  if (width < 1 || height < 1 || left < 0 || top < 0 || left + width > static_cast<double>(shownWidth) ||
      top + height > static_cast<double>(shownHeight))
    throw CodecFailure("the clean aperture lies outside the picture");
  struct Span {
    std::size_t start, length;
  };
  const Span shown[2] = {{static_cast<std::size_t>(left), static_cast<std::size_t>(width)},
                         {static_cast<std::size_t>(top), static_cast<std::size_t>(height)}};
  const std::size_t shownExtent[2] = {shownWidth, shownHeight};
  // Each coded axis is one displayed axis, perhaps reversed (the turn's transpose is its inverse).
  const auto coded = [&](int alongX, int alongY) {
    const int axis = alongX != 0 ? 0 : 1;
    const int sign = alongX != 0 ? alongX : alongY;
    const Span span = shown[axis];
    return Span{sign > 0 ? span.start : flipped(span.start, span.length, shownExtent[axis]), span.length};
  };
  const Span x = coded(turn.xx, turn.yx), y = coded(turn.xy, turn.yy);
  geometry.left += x.start;
  geometry.top += y.start;
  geometry.width = x.length;
  geometry.height = y.length;
}

// Adds a rotation (`irot`) or mirror (`imir`) property to `turn`; false for other properties.
// `imir` axis 0 flips top to bottom, 1 left to right, as HEIF readers do.
bool addTurn(const Box& property, Turn& turn) {
  if (property.body.empty()) return false;
  if (property.type == "irot") {
    static constexpr int anticlockwise[] = {1, 8, 3, 6};
    turn = then(turn, exifTurns[anticlockwise[property.body[0] & 3]]);
    return true;
  }
  if (property.type == "imir") {
    turn = then(turn, exifTurns[(property.body[0] & 1) != 0 ? 2 : 4]);
    return true;
  }
  return false;
}

// The rotation and mirror of `item`.
Turn turnOf(std::span<const std::uint8_t> file, heif_item_id item) {
  Turn turn;
  for (const Box& property : itemProperties(file, item)) addTurn(property, turn);
  return turn;
}

// The clean aperture of `item` in its decoded picture of `width` × `height`: the transformations
// applied in the order they are associated (an aperture after a turn is given in the turned frame).
Geometry geometryOf(std::span<const std::uint8_t> file, heif_item_id item, std::size_t width, std::size_t height) {
  Geometry geometry{0, 0, width, height};
  Turn turn;
  for (const Box& property : itemProperties(file, item)) {
    if (addTurn(property, turn)) continue;
    if (property.type == "clap") {
      if (property.body.size() < 32) throw CodecFailure("the clean aperture is malformed");
      applyCleanAperture(property.body, turn, geometry);
    }
  }
  return geometry;
}

std::string_view typeOfBrands(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 16 || std::memcmp(&bytes[4], "ftyp", 4) != 0) return "";
  const std::size_t size = std::min<std::size_t>(be32(bytes.data()), bytes.size());
  if (size < 16) return "";
  const auto brand = [&](std::size_t at) { return std::string_view(reinterpret_cast<const char*>(&bytes[at]), 4); };
  const auto isAvif = [](std::string_view b) { return b == "avif" || b == "avis"; };
  const auto isHeic = [](std::string_view b) {
    return b == "heic" || b == "heix" || b == "heim" || b == "heis" || b == "hevc" || b == "hevx";
  };
  const auto isHeif = [](std::string_view b) { return b == "mif1" || b == "msf1"; };
  const std::string_view major = brand(8);
  if (isAvif(major)) return "public.avif";
  if (isHeic(major)) return "public.heic";
  bool heif = isHeif(major), avif = false, heic = false;
  for (std::size_t at = 16; at + 4 <= size; at += 4) {
    avif = avif || isAvif(brand(at));
    heic = heic || isHeic(brand(at));
    heif = heif || isHeif(brand(at));
  }
  if (avif) return "public.avif";
  if (heic) return "public.heic";
  return heif ? "public.heif" : "";
}

// Where the decoder says what it made of a file's colour information.
const log::Logger& imageioLog() {
  static const log::Logger logger(TAVRIN_IMAGEIO_LOG_SUBSYSTEM, "ImageIO");
  return logger;
}

// The nclx colour information among an item's properties, read from the box: libheif refuses
// code points it does not know and hands out its defaults instead.
std::optional<graphics::Cicp> nclxOfItem(std::span<const std::uint8_t> file, heif_item_id item) {
  for (const Box& property : itemProperties(file, item)) {
    if (property.type != "colr" || property.body.size() < 11 || std::memcmp(property.body.data(), "nclx", 4) != 0)
      continue;
    // Code points beyond a byte are none H.273 defines; 255 is as unknown.
    const auto code = [&](std::size_t at) { return static_cast<std::uint8_t>(std::min<std::uint32_t>(be16(&property.body[at]), 255)); };
    return graphics::Cicp{code(4), code(6), code(8), (property.body[10] & 0x80) != 0};
  }
  return std::nullopt;
}

// The space of an image's nclx colour information: its primaries and transfer (PQ and HLG rendered
// with reference white at 1.0). Gray images keep the default gray space.
graphics::ColorSpacePtr nclxSpace(const graphics::Cicp& cicp, graphics::ColorModel model) {
  if (model != graphics::ColorModel::rgb) return defaultSpace(model);
  const graphics::CicpColorSpace made = graphics::colorSpaceFromCicp(cicp);
  if (!made.transferKnown)
    imageioLog().write(log::Level::notice,
                       "HEIF colour information: transfer characteristics %{public}s unknown, decoded with the "
                       "standard curve of colour primaries %{public}s",
                       {std::to_string(cicp.transfer), std::to_string(cicp.primaries)});
  return made.space ? made.space : defaultSpace(model);
}

class HeifDecoder final : public Decoder {
 public:
  explicit HeifDecoder(Input bytes)
      : bytes_(std::move(bytes)), items_(*bytes_), context_((initialiseLibheif(), heif_context_alloc())) {
    if (!context_) throw std::bad_alloc();
    // libheif reads metadata items whole as it opens the file: their extents are checked first.
    items_.checkDataSizes();
    check(heif_context_read_from_memory_without_copy(context_.get(), bytes_->data(), bytes_->size(), nullptr));
    const int count = heif_context_get_number_of_top_level_images(context_.get());
    ids_.resize(static_cast<std::size_t>(std::max(count, 0)));
    if (!ids_.empty())
      heif_context_get_list_of_top_level_image_IDs(context_.get(), ids_.data(), static_cast<int>(ids_.size()));
    heif_item_id primary = 0;
    if (heif_context_get_primary_image_ID(context_.get(), &primary).code == heif_error_Ok) {
      const auto it = std::find(ids_.begin(), ids_.end(), primary);
      if (it != ids_.end()) std::rotate(ids_.begin(), it, it + 1);
    }
    frames_ = std::max(ids_.size(), sequenceFrames(*bytes_));
    monochrome_ = codedAsMonochrome(*bytes_);
  }

  std::size_t count() override { return frames_; }

  Properties properties(std::size_t index) override {
    Handle handle = handleAt(index);
    Header header = headerOf(index, handle.get());
    Properties properties = structuralProperties(header);
    readMetadata(handle.get(), properties);
    // HEIF readers follow the rotation and mirror, not the Exif orientation: where the two
    // disagree, the Orientation says what they display.
    const int orientation = exifOrientation(turnOf(*bytes_, ids_[index]));
    if (orientation != 1 || properties.contains(keys::orientation))
      properties.set(std::string(keys::orientation), orientation);
    return properties;
  }

  graphics::Image decode(std::size_t index) override {
    Handle handle = handleAt(index);
    const Header header = headerOf(index, handle.get());
    const heif_item_id item = ids_[index];
    // An alpha item libheif drops or cannot lay over the image with the image's transformations
    // ignored is decoded alone and laid over it here; libheif then decodes the image without it.
    const std::optional<heif::AlphaItem> alphaItem = heif::alphaItemOf(items_, item);
    const bool libheifAlpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    const bool ownAlpha = alphaItem && (!libheifAlpha || alphaItem->ownTransformations || !alphaItem->spatialExtent ||
                                        heif::turned(items_, item));
    // A copy in which the alpha item stands alone: the image decodes without it, and it as an image.
    Bytes copy;
    Context unlinked;
    Handle alphaHandle;
    if (ownAlpha) {
      copy = heif::withoutAlphaLink(*bytes_, item, alphaItem->id);
      unlinked.reset(heif_context_alloc());
      if (!unlinked) throw std::bad_alloc();
      check(heif_context_read_from_memory_without_copy(unlinked.get(), copy.data(), copy.size(), nullptr));
      heif_image_handle* plain = nullptr;
      check(heif_context_get_image_handle(unlinked.get(), item, &plain));
      handle.reset(plain);
      heif_image_handle* alone = nullptr;
      check(heif_context_get_image_handle(unlinked.get(), alphaItem->id, &alone));
      alphaHandle.reset(alone);
    }
    // Whether libheif's decoded image holds the alpha.
    const bool decodedAlpha = header.hasAlpha && !ownAlpha;
    const bool gray = header.model == graphics::ColorModel::monochrome;
    // Gray comes out at 8 bits (a luma plane and an alpha plane); colour keeps depths above 8 as 16.
    const bool deep = header.depth > 8 && !gray;
    const int channels = (gray ? 1 : 3) + (header.hasAlpha ? 1 : 0);
    const std::size_t bytesPerPixel = static_cast<std::size_t>(channels) * (deep ? 2 : 1);
    checkedBufferSize(header.width, header.height, bytesPerPixel);
    // libheif allocates by the sizes coded in the file, which may be far larger than the header's.
    heif::checkPictureSizes(*bytes_, ids_[index], bytesPerPixel);
    const heif_chroma chroma = gray ? heif_chroma_monochrome
                               : deep ? (decodedAlpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                      : (decodedAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    std::unique_ptr<heif_decoding_options, OptionsDeleter> options(heif_decoding_options_alloc());
    if (!options) throw std::bad_alloc();
    options->ignore_transformations = 1;
    heif_image* decoded = nullptr;
    bool grayFromRgb = false;
    heif_error error = heif_decode_image(handle.get(), &decoded, gray ? heif_colorspace_monochrome : heif_colorspace_RGB,
                                         chroma, options.get());
    if (gray && error.code != heif_error_Ok) {
      // A gray image coded with chroma planes (some encoders write 4:4:4 and call it 4:0:0): decode
      // as RGB and keep one channel.
      grayFromRgb = true;
      error = heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB,
                                decodedAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                                options.get());
    }
    check(error);
    HeifImage image(decoded);
    // The clean aperture lies in the decoded picture, which may be larger than the item says.
    const heif_channel primary = gray && !grayFromRgb ? heif_channel_Y : heif_channel_interleaved;
    const Geometry geometry =
        geometryOf(*bytes_, ids_[index], static_cast<std::size_t>(std::max(0, heif_image_get_width(image.get(), primary))),
                   static_cast<std::size_t>(std::max(0, heif_image_get_height(image.get(), primary))));
    const std::size_t width = geometry.width, height = geometry.height;
    auto pixels = makeBuffer(checkedBufferSize(width, height, bytesPerPixel));
    const std::size_t rowBytes = width * bytesPerPixel;
    // The clean aperture's first pixel in a plane of `stride` and `pixelBytes`, after checking that
    // the plane holds the whole aperture.
    const auto apertureOf = [&](heif_image* decodedImage, heif_channel channel, std::size_t pixelBytes) {
      int stride = 0;
      const std::uint8_t* plane = heif_image_get_plane_readonly(decodedImage, channel, &stride);
      if (plane == nullptr ||
          static_cast<std::size_t>(std::max(0, heif_image_get_width(decodedImage, channel))) < geometry.left + width ||
          static_cast<std::size_t>(std::max(0, heif_image_get_height(decodedImage, channel))) < geometry.top + height)
        throw CodecFailure("the decoded image has an unexpected layout");
      return std::pair(plane + geometry.top * static_cast<std::size_t>(stride) + geometry.left * pixelBytes,
                       static_cast<std::size_t>(stride));
    };
    // Copies one plane into every `step`-th sample from `first`, scaling samples of `bits` bits.
    const auto copyPlane = [&](heif_channel channel, std::size_t first, std::size_t samples, std::size_t step) {
      const int bits = heif_image_get_bits_per_pixel_range(image.get(), channel);
      const std::uint32_t maximum = (1u << bits) - 1;
      const auto [plane, stride] = apertureOf(image.get(), channel, samples * (bits > 8 ? 2 : 1));
      for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* in = plane + y * stride;
        std::uint8_t* out = pixels->data() + y * rowBytes;
        for (std::size_t x = 0; x < width; ++x)
          for (std::size_t c = 0; c < samples; ++c) {
            std::uint32_t v = in[x * samples + c];
            if (bits > 8) {
              std::uint16_t wide;
              std::memcpy(&wide, in + 2 * (x * samples + c), 2);
              v = std::min<std::uint32_t>(wide, maximum);
            }
            const std::size_t at = x * step + first + c;
            if (deep) {
              const auto scaled = static_cast<std::uint16_t>((v * 65535u + maximum / 2) / maximum);
              std::memcpy(out + 2 * at, &scaled, 2);
            } else {
              out[at] = static_cast<std::uint8_t>(bits > 8 ? (v * 255u + maximum / 2) / maximum : v);
            }
          }
      }
    };
    const auto step = static_cast<std::size_t>(channels);
    const auto copyInterleaved = [&](heif_image* rgb, bool alpha) {
      const std::size_t inStep = alpha ? 4 : 3;
      const auto [plane, stride] = apertureOf(rgb, heif_channel_interleaved, inStep);
      for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
          const std::uint8_t* in = plane + y * stride + x * inStep;
          std::uint8_t* out = pixels->data() + y * rowBytes + x * step;
          out[0] = in[1];  // green carries most of the luma
          if (alpha) out[1] = in[3];
        }
    };
    if (grayFromRgb) {
      copyInterleaved(image.get(), decodedAlpha);
    } else if (gray) {
      copyPlane(heif_channel_Y, 0, 1, step);
      if (decodedAlpha) copyPlane(heif_channel_Alpha, 1, 1, step);
    } else {
      copyPlane(heif_channel_interleaved, 0, decodedAlpha ? step : 3, step);
    }
    if (ownAlpha) layAlpha(alphaHandle.get(), turnOf(*bytes_, item), width, height, *pixels, step, deep);
    const std::size_t outBits = deep ? 16 : 8;
    const bool premultiplied =
        ownAlpha ? alphaItem->premultiplied : heif_image_handle_is_premultiplied_alpha(handle.get()) != 0;
    const auto alpha = !header.hasAlpha ? graphics::AlphaInfo::none
                       : premultiplied  ? graphics::AlphaInfo::premultipliedLast
                                        : graphics::AlphaInfo::last;
    return graphics::Image(width, height, outBits, outBits * step, rowBytes, header.space, alpha,
                           deep ? graphics::ByteOrder::little16 : graphics::ByteOrder::byteOrderDefault,
                           std::move(pixels));
  }

 private:
  Handle handleAt(std::size_t index) {
    // Frames of a sequence beyond the still images have no item of their own.
    if (index >= ids_.size()) throw CodecFailure("frames of an image sequence cannot be decoded");
    heif_image_handle* handle = nullptr;
    check(heif_context_get_image_handle(context_.get(), ids_[index], &handle));
    return Handle(handle);
  }

  // The header of image `index`; its size is the clean aperture's, not turned. (libheif's size is
  // the displayed one; the item's ispe cannot be trusted, as some writers store the displayed size.)
  Header headerOf(std::size_t index, heif_image_handle* handle) {
    Header header;
    const bool swapped = turnOf(*bytes_, ids_[index]).swapsAxes();
    const auto shownWidth = static_cast<std::size_t>(std::max(0, heif_image_handle_get_width(handle)));
    const auto shownHeight = static_cast<std::size_t>(std::max(0, heif_image_handle_get_height(handle)));
    header.width = swapped ? shownHeight : shownWidth;
    header.height = swapped ? shownWidth : shownHeight;
    header.depth = std::max(8, heif_image_handle_get_luma_bits_per_pixel(handle));
    if (header.depth > 8) header.depth = 16;
    // The file's own alpha item counts where libheif drops it.
    header.hasAlpha = heif_image_handle_has_alpha_channel(handle) != 0 || heif::alphaItemOf(items_, ids_[index]);
    header.model = monochrome_ ? graphics::ColorModel::monochrome : graphics::ColorModel::rgb;
    switch (heif_image_handle_get_color_profile_type(handle)) {
      case heif_color_profile_type_prof:
      case heif_color_profile_type_rICC: {
        std::vector<std::uint8_t> icc(heif_image_handle_get_raw_color_profile_size(handle));
        if (!icc.empty() && heif_image_handle_get_raw_color_profile(handle, icc.data()).code == heif_error_Ok) {
          auto space = graphics::ColorSpace::fromIccData(icc);
          // A gray profile on a colour-coded image: the image is gray.
          if (space && space->model() == graphics::ColorModel::monochrome)
            header.model = graphics::ColorModel::monochrome;
          header.space = space && space->model() == header.model ? space : defaultSpace(header.model);
        }
        break;
      }
      case heif_color_profile_type_nclx: {
        // Built once per image: properties and decoding both ask, and an unknown transfer is
        // logged once.
        auto& space = nclxSpaces_[index];
        if (!space) {
          std::optional<graphics::Cicp> cicp = nclxOfItem(*bytes_, ids_[index]);
          if (!cicp) cicp = libheifNclx(handle);
          if (cicp) space = nclxSpace(*cicp, header.model);
        }
        header.space = space;
        break;
      }
      default: break;
    }
    if (!header.space) header.space = defaultSpace(header.model);
    return header;
  }

  // The nclx colour information libheif reports (a derived image's, say, that has none of its own).
  static std::optional<graphics::Cicp> libheifNclx(heif_image_handle* handle) {
    heif_color_profile_nclx* nclx = nullptr;
    const heif_error error = heif_image_handle_get_nclx_color_profile(handle, &nclx);
    // Owned whatever the result: libheif can hand out the profile together with an error.
    std::unique_ptr<heif_color_profile_nclx, NclxDeleter> owned(nclx);
    if (error.code != heif_error_Ok || !owned) return std::nullopt;
    return graphics::Cicp{static_cast<std::uint8_t>(owned->color_primaries),
                          static_cast<std::uint8_t>(owned->transfer_characteristics),
                          static_cast<std::uint8_t>(owned->matrix_coefficients), owned->full_range_flag != 0};
  }

  void readMetadata(heif_image_handle* handle, Properties& properties) {
    const int count = heif_image_handle_get_number_of_metadata_blocks(handle, nullptr);
    if (count <= 0) return;
    std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
    heif_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(), count);
    for (heif_item_id id : ids) {
      const std::string type = heif_image_handle_get_metadata_type(handle, id);
      const std::string contentType = heif_image_handle_get_metadata_content_type(handle, id);
      std::vector<std::uint8_t> data(heif_image_handle_get_metadata_size(handle, id));
      if (data.empty() || heif_image_handle_get_metadata(handle, id, data.data()).code != heif_error_Ok) continue;
      if (type == "Exif" && data.size() > 4) {
        // The block starts with the offset of the TIFF header.
        const std::size_t offset = 4 + be32(data.data());
        if (offset < data.size()) metadata::readExif(std::span(data).subspan(offset), properties);
      } else if (type == "mime" && contentType == "application/rdf+xml") {
        metadata::readXmp(std::string(data.begin(), data.end()), properties);
      }
    }
  }

  // The alpha item `alpha`, decoded alone with its own transformations, as the last sample of each
  // pixel of the image's `width` × `height` pixels as coded: the image's `turn` shows both alike.
  // Refused when the alpha as shown is not the size of the image as shown.
  void layAlpha(heif_image_handle* handle, const Turn& turn, std::size_t width, std::size_t height,
                graphics::PixelVector& pixels, std::size_t step, bool deep) const {
    heif_image* decoded = nullptr;
    // The luma plane is the alpha, with the item's rotation, mirror and aperture applied. libheif
    // gives a grid (or an alpha coded with chroma) only as RGB, whose green is then the alpha.
    heif_channel channel = heif_channel_Y;
    heif_error error = heif_decode_image(handle, &decoded, heif_colorspace_monochrome, heif_chroma_monochrome, nullptr);
    if (error.code != heif_error_Ok) {
      channel = heif_channel_G;
      error = heif_decode_image(handle, &decoded, heif_colorspace_RGB, heif_chroma_444, nullptr);
    }
    check(error);
    const HeifImage image(decoded);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), channel, &stride);
    const int bits = heif_image_get_bits_per_pixel_range(image.get(), channel);
    const auto shownWidth = static_cast<std::size_t>(std::max(0, heif_image_get_width(image.get(), channel)));
    const auto shownHeight = static_cast<std::size_t>(std::max(0, heif_image_get_height(image.get(), channel)));
    const std::size_t imageShownWidth = turn.swapsAxes() ? height : width;
    const std::size_t imageShownHeight = turn.swapsAxes() ? width : height;
    if (plane == nullptr || bits < 1 || bits > 16)
      throw CodecFailure("the alpha item decodes to no alpha plane");
    if (shownWidth != imageShownWidth || shownHeight != imageShownHeight)
      throw CodecFailure("the alpha item shows " + std::to_string(shownWidth) + " × " + std::to_string(shownHeight) +
                         " pixels where the image shows " + std::to_string(imageShownWidth) + " × " +
                         std::to_string(imageShownHeight));
    const std::uint32_t maximum = (1u << bits) - 1;
    const std::size_t sampleBytes = deep ? 2 : 1, rowBytes = width * step * sampleBytes;
    for (std::size_t y = 0; y < height; ++y)
      for (std::size_t x = 0; x < width; ++x) {
        // Doubled coordinates about the centre, turned as the image is shown.
        const auto cx = static_cast<long>(2 * x) - static_cast<long>(width - 1);
        const auto cy = static_cast<long>(2 * y) - static_cast<long>(height - 1);
        const auto sx = static_cast<std::size_t>((turn.xx * cx + turn.xy * cy + static_cast<long>(shownWidth - 1)) / 2);
        const auto sy = static_cast<std::size_t>((turn.yx * cx + turn.yy * cy + static_cast<long>(shownHeight - 1)) / 2);
        const std::uint8_t* in = plane + sy * static_cast<std::size_t>(stride) + sx * (bits > 8 ? 2 : 1);
        std::uint32_t v = in[0];
        if (bits > 8) {
          std::uint16_t wide;
          std::memcpy(&wide, in, 2);
          v = std::min<std::uint32_t>(wide, maximum);
        }
        std::uint8_t* out = pixels.data() + y * rowBytes + (x * step + step - 1) * sampleBytes;
        if (deep) {
          const auto scaled = static_cast<std::uint16_t>((v * 65535u + maximum / 2) / maximum);
          std::memcpy(out, &scaled, 2);
        } else {
          *out = static_cast<std::uint8_t>(bits != 8 ? (v * 255u + maximum / 2) / maximum : v);
        }
      }
  }

  Input bytes_;
  heif::ItemTable items_;
  Context context_;
  std::vector<heif_item_id> ids_;
  std::size_t frames_ = 0;
  bool monochrome_ = false;
  std::unordered_map<std::size_t, graphics::ColorSpacePtr> nclxSpaces_;
};

std::string_view sniff(std::span<const std::uint8_t> bytes) { return typeOfBrands(bytes); }

std::unique_ptr<Decoder> openDecoder(Input bytes, std::string_view) {
  return std::make_unique<HeifDecoder>(std::move(bytes));
}

// --- writing ---

heif_error writeInto(heif_context*, const void* data, size_t size, void* user) {
  auto* out = static_cast<Bytes*>(user);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
  return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// The Orientation of `properties` (1 when there is none); anything but 1 to 8 is refused.
int orientationOf(const Properties& properties) {
  const Value* orientation = properties.find(keys::orientation);
  if (orientation == nullptr) return 1;
  const auto number = orientation->number();
  if (!number || *number < 1 || *number > 8 || std::floor(*number) != *number)
    throw CodecFailure("the orientation is not one of 1 to 8");
  return static_cast<int>(*number);
}

// Some libheif versions write a turned item as their own reader expects and HEIF readers do not:
// its displayed size as the spatial extent (ispe), associated after the rotation. Puts back the
// size before a turn that `swapsAxes`, `width` × `height`, and moves the transformations after the
// other properties of each item, as HEIF requires. Both edits keep every box's size.
void unturnSpatialExtents(Bytes& file, std::size_t width, std::size_t height, bool swapsAxes) {
  const ItemPropertyBoxes boxes = itemPropertyBoxes(file);
  const auto writable = [&](std::span<const std::uint8_t> bytes) { return file.data() + (bytes.data() - file.data()); };
  for (const Box& property : boxes.ipco) {
    if (property.type != "ispe" || property.body.size() < 12 || !swapsAxes || width == height) continue;
    if (be32(&property.body[4]) != height || be32(&property.body[8]) != width) continue;
    auto* extent = writable(property.body) + 4;
    std::rotate(extent, extent + 4, extent + 8);
  }
  const auto transformative = [&](std::size_t index) {
    if (index < 1 || index > boxes.ipco.size()) return false;
    const std::string_view type = boxes.ipco[index - 1].type;
    return type == "clap" || type == "irot" || type == "imir";
  };
  for (const Box& ipma : boxes.ipma)
    for (const Associations& entry : associationsIn(ipma.body)) {
      std::vector<std::size_t> order(entry.count);
      std::iota(order.begin(), order.end(), std::size_t{0});
      std::stable_partition(order.begin(), order.end(),
                            [&](std::size_t a) { return !transformative(entry.index(ipma.body, a)); });
      const auto first = ipma.body.begin() + static_cast<std::ptrdiff_t>(entry.first);
      const std::vector<std::uint8_t> before(first, first + static_cast<std::ptrdiff_t>(entry.count * entry.indexBytes));
      std::uint8_t* out = writable(ipma.body) + entry.first;
      for (std::size_t a : order)
        out = std::copy_n(before.begin() + static_cast<std::ptrdiff_t>(a * entry.indexBytes), entry.indexBytes, out);
    }
}

// HEIF readers turn the picture by irot and imir alone, so the Exif block keeps the Exif
// orientation it came with ({TIFF}), even where the Orientation says otherwise.
Properties withExifOrientation(const Properties& properties) {
  Properties copy = properties;
  const Properties* tiff = properties.dictionary(keys::tiffDictionary);
  if (const Value* exif = tiff != nullptr ? tiff->find(keys::orientation) : nullptr) {
    copy.set(std::string(keys::orientation), *exif);
  } else {
    copy.erase(keys::orientation);
  }
  return copy;
}

using Nclx = std::unique_ptr<heif_color_profile_nclx, NclxDeleter>;

// The colour information an RGB space made from colour information goes back as; nothing for
// every other space, which goes as its ICC profile.
Nclx nclxOf(const graphics::ColorSpace& space) {
  const std::optional<graphics::Cicp> cicp =
      space.model() == graphics::ColorModel::rgb ? graphics::cicpOf(space) : std::nullopt;
  if (!cicp) return nullptr;
  Nclx nclx(heif_nclx_color_profile_alloc());
  if (!nclx) throw std::bad_alloc();
  check(heif_nclx_color_profile_set_color_primaries(nclx.get(), cicp->primaries));
  check(heif_nclx_color_profile_set_transfer_characteristics(nclx.get(), cicp->transfer));
  // The profile's matrix is that of RGB data; the coded picture is YCbCr.
  check(heif_nclx_color_profile_set_matrix_coefficients(
      nclx.get(), cicp->primaries == heif_color_primaries_ITU_R_BT_2020_2_and_2100_0
                      ? heif_matrix_coefficients_ITU_R_BT_2020_2_non_constant_luminance
                      : heif_matrix_coefficients_ITU_R_BT_601_6));
  nclx->full_range_flag = 1;
  return nclx;
}

Bytes encode(const graphics::Image& image, std::string_view type, const Properties& properties) {
  PlainPixels pixels = plainPixels(image, true);
  const auto model = image.colorSpace()->model();
  if (model != graphics::ColorModel::rgb && model != graphics::ColorModel::monochrome)
    throw CodecFailure("HEIF holds only gray and RGB images");
  const bool gray = model == graphics::ColorModel::monochrome;
  // Deep colour is coded at 10 bits in HEVC; gray, AV1 and what the encoder refuses at 8.
  // (libaom 3.6 asserts on some 10-bit configurations that libheif asks for, so AV1 stays at 8.)
  const heif_compression_format format = type == "public.avif" ? heif_compression_AV1 : heif_compression_HEVC;
  if (gray || format == heif_compression_AV1) narrowTo8(pixels);
  initialiseLibheif();
  Context context(heif_context_alloc());
  if (!context) throw std::bad_alloc();
  heif_encoder* rawEncoder = nullptr;
  check(heif_context_get_encoder_for_format(context.get(), format, &rawEncoder));
  Encoder encoder(rawEncoder);
  const int quality = std::clamp(static_cast<int>(std::lround(lossyQuality(properties, 0.9) * 100.0)), 0, 100);
  check(heif_encoder_set_lossy_quality(encoder.get(), quality));
  // Speed over the last bit of compression: a 12-megapixel photo encodes in a few seconds.
  if (format == heif_compression_AV1) {
    heif_encoder_set_parameter_integer(encoder.get(), "speed", 8);
    heif_encoder_set_parameter_integer(encoder.get(), "threads", static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  } else {
    heif_encoder_set_parameter_string(encoder.get(), "preset", "veryfast");
  }
  const int width = static_cast<int>(pixels.width), height = static_cast<int>(pixels.height);
  const Nclx nclx = nclxOf(*image.colorSpace());
  const auto makeImage = [&](const PlainPixels& source) {
    const bool deep = source.bits == 16;
    heif_image* rawImage = nullptr;
    if (gray) {
      // Gray goes in as a luma plane (and an alpha plane), tagged with its gray profile.
      check(heif_image_create(width, height, heif_colorspace_monochrome, heif_chroma_monochrome, &rawImage));
    } else {
      const heif_chroma chroma = deep ? (source.alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                      : (source.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
      check(heif_image_create(width, height, heif_colorspace_RGB, chroma, &rawImage));
    }
    HeifImage made(rawImage);
    const std::size_t step = static_cast<std::size_t>(source.channels());
    const auto copyPlane = [&](heif_channel channel, std::size_t first, std::size_t count) {
      check(heif_image_add_plane(made.get(), channel, width, height, deep ? 10 : 8));
      int stride = 0;
      std::uint8_t* plane = heif_image_get_plane(made.get(), channel, &stride);
      if (plane == nullptr) throw CodecFailure("no image plane");
      for (std::size_t y = 0; y < source.height; ++y) {
        const std::uint8_t* in = source.row(y);
        std::uint8_t* out = plane + y * static_cast<std::size_t>(stride);
        for (std::size_t x = 0; x < source.width; ++x)
          for (std::size_t c = 0; c < count; ++c) {
            const std::size_t from = x * step + first + c, to = x * count + c;
            if (deep) {
              std::uint16_t sample;
              std::memcpy(&sample, in + 2 * from, 2);
              const auto ten = static_cast<std::uint16_t>((sample * 1023u + 32767u) / 65535u);
              std::memcpy(out + 2 * to, &ten, 2);
            } else {
              out[to] = in[from];
            }
          }
      }
    };
    if (gray) {
      copyPlane(heif_channel_Y, 0, 1);
      if (source.alpha) copyPlane(heif_channel_Alpha, 1, 1);
    } else {
      copyPlane(heif_channel_interleaved, 0, step);
    }
    if (nclx) {
      check(heif_image_set_nclx_color_profile(made.get(), nclx.get()));
    } else {
      const auto& icc = image.colorSpace()->iccData();
      check(heif_image_set_raw_color_profile(made.get(), "prof", icc.data(), icc.size()));
    }
    return made;
  };
  // The Orientation becomes the rotation and mirror HEIF readers follow; the pixels stay as coded.
  std::unique_ptr<heif_encoding_options, EncodingOptionsDeleter> options(heif_encoding_options_alloc());
  if (!options) throw std::bad_alloc();
  options->image_orientation = static_cast<heif_orientation>(orientationOf(properties));
  if (nclx) {
    // libheif leaves the nclx box out unless told to write it.
    options->output_nclx_profile = nclx.get();
    options->macOS_compatibility_workaround_no_nclx_profile = 0;
  }
  HeifImage heifImage = makeImage(pixels);
  heif_image_handle* rawHandle = nullptr;
  heif_error encoded = heif_context_encode_image(context.get(), heifImage.get(), encoder.get(), options.get(), &rawHandle);
  if (encoded.code != heif_error_Ok && pixels.bits == 16) {
    narrowTo8(pixels);
    heifImage = makeImage(pixels);
    encoded = heif_context_encode_image(context.get(), heifImage.get(), encoder.get(), options.get(), &rawHandle);
  }
  check(encoded);
  Handle handle(rawHandle);
  const Bytes exif = metadata::exifBlock(withExifOrientation(properties));
  if (!exif.empty()) check(heif_context_add_exif_metadata(context.get(), handle.get(), exif.data(), static_cast<int>(exif.size())));
  const std::string xmp = metadata::xmpPacket(properties);
  if (!xmp.empty()) check(heif_context_add_XMP_metadata(context.get(), handle.get(), xmp.data(), static_cast<int>(xmp.size())));
  Bytes output;
  heif_writer writer{1, writeInto};
  check(heif_context_write(context.get(), &writer, &output));
  if (options->image_orientation != heif_orientation_normal)
    unturnSpatialExtents(output, pixels.width, pixels.height, exifTurns[options->image_orientation].swapsAxes());
  return output;
}

constexpr std::string_view writable[] = {"public.heic", "public.heif", "public.avif"};

}  // namespace

const Codec heifCodec{"HEIF", sniff, openDecoder, writable, encode, nullptr};

}  // namespace tavrin::imageio::detail
