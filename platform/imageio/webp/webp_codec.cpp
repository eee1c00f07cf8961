// WebP through libwebp and its demuxer, read only: lossy, lossless, alpha and animations (frame 0
// composed on the canvas); the ICCP, EXIF and XMP chunks.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>

#include "platform/imageio/codec.hpp"
#include "platform/imageio/metadata.hpp"

namespace tavrin::imageio::detail {
namespace {

// Lets unique_ptr free the demuxer and the animation decoder with libwebp's own delete functions.
struct DemuxDeleter {
  void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};
struct AnimDeleter {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

// Decoder over one WebP file held in memory. The constructor parses the container once and caches
// the canvas size, frame count, animation and alpha. properties and decode then work from these
// cached values and from chunks fetched through the demuxer.
class WebpDecoder final : public Decoder {
 public:
  // bytes_ is moved into the member first, so data_ points at the member's storage. The members
  // are declared bytes_, data_, demux_, so the demuxer, which points into those bytes, is
  // destroyed before them.
  explicit WebpDecoder(Input bytes) : bytes_(std::move(bytes)) {
    data_ = {bytes_->data(), bytes_->size()};
    demux_.reset(WebPDemux(&data_));
    if (!demux_) throw CodecFailure("the WebP container is damaged");
    width_ = WebPDemuxGetI(demux_.get(), WEBP_FF_CANVAS_WIDTH);
    height_ = WebPDemuxGetI(demux_.get(), WEBP_FF_CANVAS_HEIGHT);
    frames_ = WebPDemuxGetI(demux_.get(), WEBP_FF_FRAME_COUNT);
    const std::uint32_t flags = WebPDemuxGetI(demux_.get(), WEBP_FF_FORMAT_FLAGS);
    animated_ = (flags & ANIMATION_FLAG) != 0;
    // A zero canvas or zero frames throws here, so count, properties and decode never see an empty
    // image.
    if (width_ == 0 || height_ == 0 || frames_ == 0) throw CodecFailure("the file holds no image");
    alpha_ = (flags & ALPHA_FLAG) != 0;
    // For a still image, the alpha taken from the container flags is replaced by what the
    // bitstream header reports.
    if (!animated_) {
      WebPBitstreamFeatures features;
      if (WebPGetFeatures(data_.bytes, data_.size, &features) != VP8_STATUS_OK)
        throw CodecFailure("the WebP image header is damaged");
      alpha_ = features.has_alpha != 0;
    }
  }

  // Reports every frame of an animation, while decode accepts only index 0.
  std::size_t count() override { return frames_; }

  // The index is ignored: each frame gets the canvas size, the alpha and the file's ICCP, EXIF and
  // XMP chunks. A missing chunk comes back empty and is skipped.
  Properties properties(std::size_t) override {
    Header header;
    header.width = width_;
    header.height = height_;
    header.hasAlpha = alpha_;
    header.space = spaceFor(graphics::ColorModel::rgb, chunk("ICCP"));
    Properties properties = structuralProperties(header);
    if (auto exif = chunk("EXIF"); !exif.empty()) metadata::readExif(exif, properties);
    if (auto xmp = chunk("XMP "); !xmp.empty())
      metadata::readXmp(std::string(reinterpret_cast<const char*>(xmp.data()), xmp.size()), properties);
    return properties;
  }

  graphics::Image decode(std::size_t index) override {
    if (index != 0) throw CodecFailure("only the first frame of a WebP animation is decoded");
    const std::size_t width = width_, height = height_;
    // The animation decoder always yields RGBA, so animations take 4 channels even without alpha.
    // Example: a 100×50 still without alpha gets 3 channels, rowBytes 300 and a 15000-byte buffer.
    const std::size_t channels = (alpha_ || animated_) ? 4 : 3;
    auto pixels = makeBuffer(checkedBufferSize(width, height, channels));
    const std::size_t rowBytes = width * channels;
    if (animated_) {
      WebPAnimDecoderOptions options;
      if (!WebPAnimDecoderOptionsInit(&options)) throw CodecFailure("libwebp cannot decode animations");
      options.color_mode = MODE_RGBA;
      options.use_threads = 0;
      std::unique_ptr<WebPAnimDecoder, AnimDeleter> decoder(WebPAnimDecoderNew(&data_, &options));
      if (!decoder) throw CodecFailure("the animation is damaged");
      std::uint8_t* canvas = nullptr;
      int timestamp = 0;
      // The canvas is owned by the decoder and freed with it at the end of this block, so it is
      // copied out here. It has width × 4 bytes per row, which equals rowBytes because channels is
      // 4.
      if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || canvas == nullptr)
        throw CodecFailure("the first frame is damaged");
      std::memcpy(pixels->data(), canvas, rowBytes * height);
    } else {
      // The Into functions write straight into the buffer with stride rowBytes. They return null
      // when decoding fails.
      const auto decoded = alpha_ ? WebPDecodeRGBAInto(data_.bytes, data_.size, pixels->data(), pixels->size(),
                                                       static_cast<int>(rowBytes))
                                  : WebPDecodeRGBInto(data_.bytes, data_.size, pixels->data(), pixels->size(),
                                                      static_cast<int>(rowBytes));
      if (decoded == nullptr) throw CodecFailure("the image data is damaged");
    }
    // Three channels have no alpha. Four channels with real alpha use the last byte as alpha. An
    // animation without alpha marks its fourth byte as ignored.
    const auto info = channels == 3 ? graphics::AlphaInfo::none
                      : alpha_      ? graphics::AlphaInfo::last
                                    : graphics::AlphaInfo::noneSkipLast;
    return graphics::Image(width, height, 8, 8 * channels, rowBytes, spaceFor(graphics::ColorModel::rgb, chunk("ICCP")),
                           info, graphics::ByteOrder::byteOrderDefault, std::move(pixels));
  }

 private:
  // Returns the first chunk with this four-character code, or an empty span when there is none.
  // "XMP " ends in a space because codes are four bytes.
  std::span<const std::uint8_t> chunk(const char* fourcc) {
    WebPChunkIterator iterator;
    if (!WebPDemuxGetChunk(demux_.get(), fourcc, 1, &iterator)) return {};
    std::span<const std::uint8_t> bytes(iterator.chunk.bytes, iterator.chunk.size);
    WebPDemuxReleaseChunkIterator(&iterator);
    return bytes;  // points into bytes_, which outlives the iterator
  }

  Input bytes_;
  WebPData data_{};
  std::unique_ptr<WebPDemuxer, DemuxDeleter> demux_;
  std::size_t width_ = 0, height_ = 0, frames_ = 0;
  bool animated_ = false, alpha_ = false;
};

// Needs at least 12 bytes: "RIFF" at offset 0 and the form type "WEBP" at offset 8. Any other
// input gets an empty name.
std::string_view sniff(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 && std::memcmp(&bytes[8], "WEBP", 4) == 0
             ? "org.webmproject.webp"
             : "";
}

// The second argument is unused. A damaged file fails inside the constructor with CodecFailure.
std::unique_ptr<Decoder> openDecoder(Input bytes, std::string_view) {
  return std::make_unique<WebpDecoder>(std::move(bytes));
}

}  // namespace

// Registers the decoder under the name WebP with sniff and openDecoder; the other entries are left
// empty.
const Codec webpCodec{"WebP", sniff, openDecoder, {}, nullptr, nullptr};

}  // namespace tavrin::imageio::detail
