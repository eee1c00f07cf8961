// A conversion band by band: a reading thread decodes bands of rows into a small ring of buffers
// while the calling thread converts each band (the draw itself spread over the cores) and hands
// it to the encoder. Memory stays at a few bands instead of two whole images, and decoding runs
// beside converting and encoding.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/imageio/row_stream.hpp"
#include "quickaction/engine.hpp"
#include "quickaction/pixel_stage.hpp"

namespace tavrin::quickaction {
namespace {

using Buffer = std::shared_ptr<graphics::PixelVector>;

// Decoded bands on their way from the reader to the converter, in a fixed set of buffers.
class BandRing {
 public:
  struct Band {
    Buffer buffer;
    std::size_t rows;
  };

  BandRing(std::size_t buffers, std::size_t bytes) {
    for (std::size_t i = 0; i < buffers; ++i) empty_.push_back(std::make_shared<graphics::PixelVector>(bytes));
  }

  // Reader: a buffer to fill; null once the converter has given up.
  Buffer takeEmpty() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return cancelled_ || !empty_.empty(); });
    if (cancelled_) return nullptr;
    Buffer buffer = std::move(empty_.front());
    empty_.pop_front();
    return buffer;
  }
  void putFull(Buffer buffer, std::size_t rows) {
    std::lock_guard lock(mutex_);
    full_.push_back({std::move(buffer), rows});
    changed_.notify_all();
  }
  // Reader: no more bands, because the image is done or because of `error`.
  void finish(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    finished_ = true;
    error_ = std::move(error);
    changed_.notify_all();
  }

  // Converter: the next band; nothing at the end. Rethrows the reader's error.
  std::optional<Band> takeFull() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return finished_ || !full_.empty(); });
    if (!full_.empty()) {
      Band band = std::move(full_.front());
      full_.pop_front();
      return band;
    }
    if (error_) std::rethrow_exception(error_);
    return std::nullopt;
  }
  void giveBack(Buffer buffer) {
    std::lock_guard lock(mutex_);
    empty_.push_back(std::move(buffer));
    changed_.notify_all();
  }
  // Converter: stop the reader.
  void cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Buffer> empty_;
  std::deque<Band> full_;
  bool finished_ = false;
  bool cancelled_ = false;
  std::exception_ptr error_;
};

// Bands of about two million pixels: enough for the draw of one band to use every core, small
// enough that a few of them cost little memory. Whole JPEG blocks of rows where possible.
std::size_t defaultBandRows(std::size_t width) {
  constexpr std::size_t pixelsPerBand = std::size_t{1} << 21;
  const std::size_t rows = (pixelsPerBand + width - 1) / std::max<std::size_t>(width, 1);
  return std::max<std::size_t>(16, (rows + 15) / 16 * 16);
}

void readBands(imageio::RowReader& reader, BandRing& ring, std::size_t bandRows) {
  try {
    const std::size_t rowBytes = reader.format().bytesPerRow();
    for (;;) {
      Buffer buffer = ring.takeEmpty();
      if (!buffer) break;
      const std::size_t rows = reader.read(buffer->data(), rowBytes, bandRows);
      if (rows == 0) break;
      ring.putFull(std::move(buffer), rows);
    }
    ring.finish(nullptr);
  } catch (...) {
    ring.finish(std::current_exception());
  }
}

}  // namespace

std::optional<imageio::Bytes> TavrinQuickActionEngine::encodeInBands(const imageio::ImageSource& source,
                                                                     const Plan& plan,
                                                                     const imageio::Properties& properties,
                                                                     std::size_t bandRows) const {
  try {
    std::optional<imageio::RowReader> reader = source.rowReader(0);
    if (!reader) return std::nullopt;
    const imageio::RowFormat& format = reader->format();
    if (format.height == 0) return std::nullopt;
    if (bandRows == 0) bandRows = defaultBandRows(format.width);
    bandRows = std::min(bandRows, format.height);

    std::optional<PixelStage> stage =
        PixelStage::make(*this, format, keepAlpha(plan.uti, format.alphaInfo), bandRows);
    if (!stage) return std::nullopt;
    std::optional<imageio::RowWriter> writer = imageio::makeRowWriter(plan.uti, stage->format(), properties);
    if (!writer) return std::nullopt;

    // Three buffers: one being decoded, one being converted, one waiting.
    BandRing ring(3, bandRows * format.bytesPerRow());
    std::jthread reading([&] { readBands(*reader, ring, bandRows); });
    struct StopReading {
      BandRing& ring;
      ~StopReading() { ring.cancel(); }
    } stopReading{ring};

    std::size_t written = 0;
    while (std::optional<BandRing::Band> band = ring.takeFull()) {
      const graphics::Image rows = format.band(band->rows, band->buffer);
      std::optional<graphics::Image> converted = stage->convert(rows);
      if (!converted) return std::nullopt;
      writer->write(*converted);
      written += band->rows;
      ring.giveBack(std::move(band->buffer));
    }
    if (written != format.height) return std::nullopt;
    return writer->finish();
  } catch (...) {
    // Whatever went wrong, the whole-image way runs next and reports it.
    return std::nullopt;
  }
}

}  // namespace tavrin::quickaction
