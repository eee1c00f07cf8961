// A conversion band by band, in three threads: one decodes bands of rows into a few reused
// buffers, the calling one converts each band (the draw itself spread over the cores), one
// encodes. Memory stays at a few bands instead of two whole images, and the three steps overlap.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/imageio/row_stream.hpp"
#include "quickaction/engine.hpp"
#include "quickaction/memory_budget.hpp"
#include "quickaction/pixel_stage.hpp"

namespace tavrin::quickaction {
namespace {

using Buffer = std::shared_ptr<graphics::PixelVector>;

// Items passed from one thread to another, first in first out. The giving side finishes it (with
// an error when it failed); either side may cancel it, after which taking gives nothing.
template <typename T>
class Handoff {
 public:
  void put(T item) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    changed_.notify_all();
  }
  void finish(std::exception_ptr error = nullptr) {
    std::lock_guard lock(mutex_);
    finished_ = true;
    error_ = std::move(error);
    changed_.notify_all();
  }
  void cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
  }
  // The next item, waiting for it; nothing once finished and empty, or cancelled. Rethrows the
  // giving side's error after the items given before it.
  std::optional<T> take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return cancelled_ || finished_ || !items_.empty(); });
    if (cancelled_) return std::nullopt;
    if (!items_.empty()) {
      T item = std::move(items_.front());
      items_.pop_front();
      return item;
    }
    if (error_) std::rethrow_exception(error_);
    return std::nullopt;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<T> items_;
  bool finished_ = false;
  bool cancelled_ = false;
  std::exception_ptr error_;
};

// A decoded band: its buffer and how many rows it holds.
struct DecodedBand {
  Buffer buffer;
  std::size_t rows;
};

// A converted band on its way to the encoder, with what it holds on to until it is encoded: the
// stage whose buffers it may show, and the decoded band it may be.
struct ConvertedBand {
  graphics::Image rows;
  std::size_t stage;
  Buffer decoded;
};

// Two stages (bandStageCount), so that one band is converted while the one before it is encoded;
// four decoded buffers (bandDecodedBufferCount), so that the reader has one free while three bands
// are converted, encoded and waiting.
constexpr std::size_t stageCount = bandStageCount;
constexpr std::size_t decodedBufferCount = bandDecodedBufferCount;

// What a band conversion works with before any pixel is decoded: the reader, its layout, the band
// height and the stages, which share their colour transforms.
struct BandSetup {
  imageio::RowReader reader;
  std::size_t bandRows;
  std::vector<PixelStage> stages;
};

// The setup for image 0 of `source`, or nothing when its format, layout or kind does not go band
// by band.
std::optional<BandSetup> setUpBands(const TavrinQuickActionEngine& engine, const imageio::ImageSource& source,
                                    const TavrinQuickActionEngine::Plan& plan, std::size_t bandRows) {
  std::optional<imageio::RowReader> reader = source.rowReader(0);
  if (!reader) return std::nullopt;
  const imageio::RowFormat& format = reader->format();
  if (format.height == 0) return std::nullopt;
  if (bandRows == 0) bandRows = defaultBandRows(format.width);
  bandRows = std::min(bandRows, format.height);
  std::vector<PixelStage> stages;
  for (std::size_t i = 0; i < stageCount; ++i) {
    std::optional<PixelStage> stage = PixelStage::make(engine, format, keepAlpha(plan.uti, format.alphaInfo), bandRows);
    if (!stage) return std::nullopt;
    stages.push_back(*std::move(stage));
    stages.back().shareTransformsWith(stages.front());
  }
  return BandSetup{*std::move(reader), bandRows, std::move(stages)};
}

}  // namespace

bool TavrinQuickActionEngine::bandsAvailable(const imageio::ImageSource& source, const Plan& plan,
                                             const imageio::Properties& properties) const {
  try {
    const std::optional<BandSetup> setup = setUpBands(*this, source, plan, 0);
    if (!setup) return false;
    imageio::DiscardingSink discarded;
    return imageio::makeRowWriter(plan.uti, setup->stages.front().format(), properties, discarded).has_value();
  } catch (...) {
    return false;
  }
}

std::optional<imageio::Bytes> TavrinQuickActionEngine::encodeInBands(const imageio::ImageSource& source,
                                                                     const Plan& plan,
                                                                     const imageio::Properties& properties,
                                                                     std::size_t bandRows) const {
  try {
    imageio::MemorySink sink;
    encodeInBands(source, plan, properties, sink, bandRows);
    return sink.take();
  } catch (...) {
    // Whatever went wrong, the whole-image way runs next and reports it.
    return std::nullopt;
  }
}

void TavrinQuickActionEngine::encodeInBands(const imageio::ImageSource& source, const Plan& plan,
                                            const imageio::Properties& properties, imageio::ByteSink& sink,
                                            std::size_t bandRows) const {
  std::optional<BandSetup> setup = setUpBands(*this, source, plan, bandRows);
  if (!setup) throw BandsUnavailable();
  imageio::RowReader& reader = setup->reader;
  const imageio::RowFormat& format = reader.format();
  bandRows = setup->bandRows;
  std::vector<PixelStage>& stages = setup->stages;
  std::optional<imageio::RowWriter> writer =
      imageio::makeRowWriter(plan.uti, stages.front().format(), properties, sink);
  if (!writer) throw BandsUnavailable();

  Handoff<Buffer> freeBuffers;
  Handoff<DecodedBand> decoded;
  Handoff<std::size_t> freeStages;
  Handoff<ConvertedBand> converted;
  const auto cancelAll = [&] {
    freeBuffers.cancel();
    decoded.cancel();
    freeStages.cancel();
    converted.cancel();
  };
  for (std::size_t i = 0; i < decodedBufferCount; ++i)
    freeBuffers.put(std::make_shared<graphics::PixelVector>(bandRows * format.bytesPerRow()));
  for (std::size_t i = 0; i < stageCount; ++i) freeStages.put(i);

  std::jthread reading([&] {
    try {
      while (std::optional<Buffer> buffer = freeBuffers.take()) {
        const std::size_t rows = reader.read((*buffer)->data(), format.bytesPerRow(), bandRows);
        if (rows == 0) break;
        decoded.put({*std::move(buffer), rows});
      }
      decoded.finish();
    } catch (...) {
      decoded.finish(std::current_exception());
    }
  });
  std::exception_ptr encodeError;
  std::jthread encoding([&] {
    try {
      while (std::optional<ConvertedBand> band = converted.take()) {
        writer->write(band->rows);
        freeStages.put(band->stage);
        freeBuffers.put(std::move(band->decoded));
      }
    } catch (...) {
      encodeError = std::current_exception();
      cancelAll();
    }
  });
  // Whatever ends this scope, the threads stop before they are joined.
  struct CancelOnExit {
    const decltype(cancelAll)& cancel;
    ~CancelOnExit() { cancel(); }
  } cancelOnExit{cancelAll};

  std::size_t rowsConverted = 0;
  while (std::optional<DecodedBand> band = decoded.take()) {
    const std::optional<std::size_t> stage = freeStages.take();
    if (!stage) break;
    std::optional<graphics::Image> rows = stages[*stage].convert(format.band(band->rows, band->buffer));
    if (!rows) throw BandsUnavailable();
    rowsConverted += band->rows;
    converted.put({*std::move(rows), *stage, std::move(band->buffer)});
  }
  converted.finish();
  encoding.join();
  if (encodeError) std::rethrow_exception(encodeError);
  if (rowsConverted != format.height) throw BandsUnavailable();
  writer->finish();
}

}  // namespace tavrin::quickaction
