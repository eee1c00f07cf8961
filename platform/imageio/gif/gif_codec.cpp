// GIF through giflib, read only: frames are counted without decoding them; frame 0 is decoded
// onto the logical screen, with its transparent colour as alpha and the uncovered screen
// transparent.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "platform/imageio/codec.hpp"
#include "platform/imageio/metadata.hpp"

namespace tavrin::imageio::detail {
namespace {

// This is the cursor that giflib reads through gif_readBytes, with at moving from 0 towards size.
struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

// This is giflib's input callback. It copies up to length bytes, fewer near the end, and nothing
// for a negative length. It returns the number of bytes copied.
extern "C" int gif_readBytes(GifFileType* gif, GifByteType* out, int length) {
  auto* reader = static_cast<Reader*>(gif->UserData);
  const std::size_t n = std::min(static_cast<std::size_t>(std::max(length, 0)), reader->size - reader->at);
  std::memcpy(out, reader->data + reader->at, n);
  reader->at += n;
  return static_cast<int>(n);
}

struct GifDeleter {
  void operator()(GifFileType* gif) const {
    int error = 0;
    // The error from closing is discarded, since a deleter has no way to report it.
    DGifCloseFile(gif, &error);
  }
};
using Gif = std::unique_ptr<GifFileType, GifDeleter>;

const char* messageOf(int error) {
  const char* text = GifErrorString(error);
  // This text is the fallback when giflib has none for the code.
  return text != nullptr ? text : "the GIF data is damaged";
}

Gif openGif(Reader& reader) {
  int error = 0;
  Gif gif(DGifOpen(&reader, gif_readBytes, &error));
  if (!gif) throw CodecFailure(messageOf(error));
  // A screen size of zero or less is rejected before any buffer is sized from it.
  if (gif->SWidth <= 0 || gif->SHeight <= 0) throw CodecFailure("the logical screen is empty");
  return gif;
}

// Skips the data blocks of an extension or of an image's compressed raster.
void skipExtension(GifFileType* gif, GifByteType* block) {
  // block turns null after the last sub-block.
  while (block != nullptr)
    if (DGifGetExtensionNext(gif, &block) != GIF_OK) throw CodecFailure(messageOf(gif->Error));
}

class GifDecoder final : public Decoder {
 public:
  // The file is read once here to count its frames, and construction fails when there are none.
  // Every later call reopens bytes_ with a fresh reader.
  explicit GifDecoder(Input bytes) : bytes_(std::move(bytes)) {
    Reader reader{bytes_->data(), bytes_->size(), 0};
    Gif gif = openGif(reader);
    width_ = static_cast<std::size_t>(gif->SWidth);
    height_ = static_cast<std::size_t>(gif->SHeight);
    // Count the frames by walking the records; raster data is skipped as compressed blocks.
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    do {
      // A read error ends the count instead of failing, so a truncated file keeps the frames
      // before the damage.
      if (DGifGetRecordType(gif.get(), &record) != GIF_OK) break;
      if (record == IMAGE_DESC_RECORD_TYPE) {
        if (DGifGetImageDesc(gif.get()) != GIF_OK) break;
        int codeSize = 0;
        GifByteType* block = nullptr;
        if (DGifGetCode(gif.get(), &codeSize, &block) != GIF_OK) break;
        while (block != nullptr)
          if (DGifGetCodeNext(gif.get(), &block) != GIF_OK) break;
        if (block != nullptr) break;  // the raster is damaged; what came before still counts
        ++frames_;
      } else if (record == EXTENSION_RECORD_TYPE) {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif.get(), &code, &block) != GIF_OK) break;
        try {
          skipExtension(gif.get(), block);
        } catch (const CodecFailure&) {
          break;
        }
      }
    } while (record != TERMINATE_RECORD_TYPE);
    if (frames_ == 0) throw CodecFailure("the file holds no image");
  }

  std::size_t count() override { return frames_; }

  Properties properties(std::size_t index) override {
    // The frame is decoded without pixels only to learn whether it needs alpha. The size comes
    // from the logical screen.
    const Frame frame = decodeFrame(index, false);
    Header header;
    header.width = width_;
    header.height = height_;
    header.hasAlpha = frame.alpha;
    header.indexed = true;
    header.space = defaultSpace(graphics::ColorModel::rgb);
    Properties properties = structuralProperties(header);
    metadata::readGifXmp(*bytes_, properties);
    return properties;
  }

  graphics::Image decode(std::size_t index) override {
    Frame frame = decodeFrame(index, true);
    // Rows are 4 bytes per pixel with no padding. Without alpha, the fourth byte is marked as
    // skipped.
    return graphics::Image(width_, height_, 8, 32, width_ * 4, defaultSpace(graphics::ColorModel::rgb),
                           frame.alpha ? graphics::AlphaInfo::last : graphics::AlphaInfo::noneSkipLast,
                           graphics::ByteOrder::byteOrderDefault, std::move(frame.pixels));
  }

 private:
  struct Frame {
    bool alpha = false;
    std::shared_ptr<tavrin::graphics::PixelVector> pixels;
  };

  // Frame 0 on the logical screen (later frames are not composed; only frame 0 is decoded).
  Frame decodeFrame(std::size_t index, bool withPixels) {
    // Asking for any frame other than 0 fails, even though count may report more.
    if (index != 0) throw CodecFailure("only the first frame of a GIF is decoded");
    Reader reader{bytes_->data(), bytes_->size(), 0};
    Gif gif = openGif(reader);
    int transparent = -1;
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    for (;;) {
      if (DGifGetRecordType(gif.get(), &record) != GIF_OK) throw CodecFailure(messageOf(gif->Error));
      if (record == TERMINATE_RECORD_TYPE) throw CodecFailure("the file holds no image");
      if (record == EXTENSION_RECORD_TYPE) {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif.get(), &code, &block) != GIF_OK) throw CodecFailure(messageOf(gif->Error));
        // In a graphic control extension, block[0] is the sub-block length, bit 0 of block[1] is
        // the transparency flag, and block[4] is the transparent index. The last such extension
        // before the image applies.
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4 && (block[1] & 1) != 0)
          transparent = block[4];
        skipExtension(gif.get(), block);
        continue;
      }
      if (record == IMAGE_DESC_RECORD_TYPE) break;
    }
    if (DGifGetImageDesc(gif.get()) != GIF_OK) throw CodecFailure(messageOf(gif->Error));
    const GifImageDesc& desc = gif->Image;
    // The frame's local colour table is preferred to the global one.
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (map == nullptr) throw CodecFailure("the frame has no colour table");
    const std::size_t left = static_cast<std::size_t>(std::max(desc.Left, 0));
    const std::size_t top = static_cast<std::size_t>(std::max(desc.Top, 0));
    const std::size_t frameWidth = static_cast<std::size_t>(std::max(desc.Width, 0));
    const std::size_t frameHeight = static_cast<std::size_t>(std::max(desc.Height, 0));
    Frame frame;
    // Screen pixels outside the frame are left uncovered, so alpha is needed unless the frame
    // starts at 0,0 and spans the screen. For example, a frame 8 pixels wide on a 10-pixel-wide
    // screen has alpha.
    const bool covers = left == 0 && top == 0 && frameWidth >= width_ && frameHeight >= height_;
    frame.alpha = transparent >= 0 || !covers;
    if (!withPixels) return frame;
    frame.pixels = makeBuffer(checkedBufferSize(width_, height_, 4));
    checkedBufferSize(std::max<std::size_t>(frameWidth, 1), std::max<std::size_t>(frameHeight, 1), 1);
    std::vector<GifPixelType> line(frameWidth);
    // Interlaced frames store rows in four passes.
    std::vector<std::size_t> order;
    if (desc.Interlace) {
      // The passes read rows 0, 8, …; then 4, 12, …; then 2, 6, …; then the odd rows. A 5-row
      // frame is therefore read in the order 0, 4, 2, 1, 3.
      const std::size_t starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (std::size_t y = starts[pass]; y < frameHeight; y += steps[pass]) order.push_back(y);
    } else {
      for (std::size_t y = 0; y < frameHeight; ++y) order.push_back(y);
    }
    for (std::size_t row : order) {
      // Every row is read, even one that falls outside the screen, because giflib delivers the
      // rows in sequence.
      if (frameWidth > 0 && DGifGetLine(gif.get(), line.data(), static_cast<int>(frameWidth)) != GIF_OK)
        throw CodecFailure(messageOf(gif->Error));
      const std::size_t y = top + row;
      // Rows below the screen, and columns past its right edge, are dropped.
      if (y >= height_) continue;
      std::uint8_t* out = frame.pixels->data() + y * width_ * 4;
      for (std::size_t x = 0; x < frameWidth && left + x < width_; ++x) {
        const int entry = line[x];
        // Transparent indices, and indices beyond the colour table, leave the pixel as it was.
        if (entry == transparent || entry >= map->ColorCount) continue;
        const GifColorType& colour = map->Colors[entry];
        std::uint8_t* pixel = out + (left + x) * 4;
        pixel[0] = colour.Red;
        pixel[1] = colour.Green;
        pixel[2] = colour.Blue;
        pixel[3] = 255;
      }
    }
    return frame;
  }

  Input bytes_;
  std::size_t width_ = 0, height_ = 0, frames_ = 0;
};

// Files are recognised by either 6-byte signature, and the empty name means the data is not GIF.
std::string_view sniff(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 6 && (std::memcmp(bytes.data(), "GIF87a", 6) == 0 || std::memcmp(bytes.data(), "GIF89a", 6) == 0)
             ? "com.compuserve.gif"
             : "";
}

std::unique_ptr<Decoder> openDecoder(Input bytes, std::string_view) {
  return std::make_unique<GifDecoder>(std::move(bytes));
}

}  // namespace

// Only sniff and openDecoder are supplied, and the remaining entries are left empty.
const Codec gifCodec{"GIF", sniff, openDecoder, {}, nullptr, nullptr};

}  // namespace tavrin::imageio::detail
