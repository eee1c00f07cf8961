// The image data of a PNG file written without libpng: rows filtered with libpng's default
// heuristic, deflated at zlib level 6 in chunks of whole rows on several threads, and written as
// IDAT chunks in order. One zlib stream over all chunks: each chunk is primed with the 32 KiB of
// filtered data before it and ends on a byte boundary (a sync flush), the last one finishes the
// stream, and the Adler-32 is combined from the chunks' own. Chunk boundaries depend on the row
// size only, so the bytes are the same however the rows arrive and however the threads run.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/imageio/error.hpp"

namespace tavrin::imageio::detail::png {

// The five PNG filter types, as a set.
enum Filter : unsigned {
  filterNone = 1u << 0,
  filterSub = 1u << 1,
  filterUp = 1u << 2,
  filterAverage = 1u << 3,
  filterPaeth = 1u << 4,
  allFilters = 0x1Fu,
};

// The filters libpng tries for an image of this size: all five, less those that would only look
// at the zero row above the first (height 1) or the zero pixel left of the first (width 1).
unsigned filtersFor(std::size_t width, std::size_t height);

// Writes `row` (`rowBytes` bytes in file order) filtered against `previous` (the row above, all
// zero for the first) to `out`: the filter type byte, then `rowBytes` bytes. Of `filters`, the
// one with the least sum of the filtered bytes' magnitudes taken as signed wins, the first in
// None, Sub, Up, Average, Paeth order on a tie, as in libpng.
void filterRow(const std::uint8_t* row, const std::uint8_t* previous, std::size_t rowBytes,
               std::size_t bytesPerPixel, unsigned filters, std::uint8_t* out);

// The IDAT chunks of one image, from its rows as they come.
class ImageDataWriter {
 public:
  // Filtered bytes per chunk, rounded up to whole rows.
  static constexpr std::size_t chunkTarget = 256 * 1024;

  // `output` receives the IDAT chunks (it must outlive the writer). `threads` 0: one per core.
  ImageDataWriter(std::size_t width, std::size_t height, std::size_t rowBytes, std::size_t bytesPerPixel,
                  Bytes& output, unsigned threads = 0);
  ~ImageDataWriter();
  ImageDataWriter(const ImageDataWriter&) = delete;
  ImageDataWriter& operator=(const ImageDataWriter&) = delete;

  // Where the next row goes (rowBytes bytes, in file order: 16-bit samples big-endian); then
  // commitRow(). Throws CodecFailure past the last row.
  std::uint8_t* nextRow();
  void commitRow();
  // After the last row: the remaining chunks compressed and written. Throws CodecFailure when rows
  // are missing or zlib failed.
  void finish();

  std::size_t rowsWritten() const { return rowsDone_; }

 private:
  struct Chunk;
  struct Deflater;
  void submit(bool last);
  void emit(Chunk& chunk);
  void waitAndEmitOldest();
  void work();

  std::size_t height_;
  std::size_t rowBytes_;
  std::size_t bytesPerPixel_;
  unsigned filters_;
  std::size_t rowsPerChunk_;
  Bytes& output_;
  std::vector<std::uint8_t> row_;       // the row being given
  std::vector<std::uint8_t> previous_;  // the row above it, unfiltered
  std::unique_ptr<Chunk> filling_;      // filtered rows of the chunk being made
  std::size_t rowsDone_ = 0;
  std::uint32_t adler_ = 1;
  bool finished_ = false;

  // Chunks handed out, oldest first; each is written once compressed.
  std::deque<std::unique_ptr<Chunk>> pending_;
  std::size_t maximumPending_ = 1;
  unsigned threadCount_ = 0;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<Chunk*> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  std::unique_ptr<Deflater> deflater_;  // compresses on this thread when there are no workers
};

}  // namespace tavrin::imageio::detail::png
