/*
 * Filters PNG image rows and deflates them into a sequence of IDAT chunks appended to an output
 * buffer, on worker threads when more than one is available. Rows are copied into the buffer
 * nextRow() returns, then filtered by commitRow(), which picks a filter per row by the least sum
 * of signed magnitudes. Every rowsPerChunk_ rows the chunk is submitted. The next chunk starts
 * with up to 32 KiB of the preceding filtered bytes as its deflate dictionary, so chunks
 * compressed separately still join into one zlib stream. Chunks are emitted strictly in submission
 * order on the caller's thread, and finish() must run after the last row to emit the ones still
 * pending.
 */
#include "platform/imageio/png/idat_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

#include "platform/imageio/codec.hpp"

namespace tavrin::imageio::detail::png {
namespace {

// Level 6 with the strategy, window and memory libpng uses for filtered image data.
constexpr int level = 6;
constexpr int windowBits = 15;
constexpr int memoryLevel = 8;
// The most bytes a primer carries into the next chunk: 32768, the deflate window.
constexpr std::size_t window = std::size_t{1} << windowBits;
// Most chunks waiting or being compressed, per thread: enough to keep every thread busy while
// the rows of the next chunk are filtered, few enough to keep memory to a few megabytes.
constexpr std::size_t pendingPerThread = 2;
constexpr unsigned maximumThreads = 32;

// The magnitude of a filtered byte read as a signed one.
inline std::uint32_t magnitude(unsigned value) {
  // For example 0xFA, a difference of -6, gives 6, and 0x80 gives 128, the largest magnitude.
  const unsigned byte = value & 0xFFu;
  return byte < 128 ? byte : 256u - byte;
}

// Picks whichever of a, b and c is nearest to a + b - c: pa, pb and pc are the distances to a, b
// and c, and ties go to a, then b. For a=10, b=20, c=15 the estimate is 15, so pa=5, pb=5, pc=0
// and c is returned.
inline unsigned paeth(unsigned a, unsigned b, unsigned c) {
  const int p = static_cast<int>(b) - static_cast<int>(c);
  const int q = static_cast<int>(a) - static_cast<int>(c);
  const int pa = std::abs(p);
  const int pb = std::abs(q);
  const int pc = std::abs(p + q);
  return (pa <= pb && pa <= pc) ? a : (pb <= pc) ? b : c;
}


}  // namespace

// A raw deflate stream, reset for every chunk.
struct ImageDataWriter::Deflater {
  // The stream is raw (negative windowBits), so the zlib header is written by hand in the first
  // chunk. When initialisation fails, ready stays false and compress() marks its chunk failed.
  z_stream stream{};
  bool ready = false;
  Deflater() { ready = deflateInit2(&stream, level, Z_DEFLATED, -windowBits, memoryLevel, Z_FILTERED) == Z_OK; }
  ~Deflater() {
    if (ready) deflateEnd(&stream);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
};

// On a single row the previous row is all zeros, so Up repeats None and Paeth repeats Sub. A
// single pixel has no left neighbour, so Sub repeats None and Paeth repeats Up. The redundant
// filters are dropped, and Average with them.
unsigned filtersFor(std::size_t width, std::size_t height) {
  unsigned filters = allFilters;
  if (height == 1) filters &= ~(filterUp | filterAverage | filterPaeth);
  if (width == 1) filters &= ~(filterSub | filterAverage | filterPaeth);
  return filters;
}

void filterRow(const std::uint8_t* row, const std::uint8_t* previous, std::size_t rowBytes, std::size_t bytesPerPixel,
               unsigned filters, std::uint8_t* out) {
  // Bytes before the first whole pixel have zero left neighbours (a and c); bytesPerPixel is at
  // least 1 and may exceed a short row.
  const std::size_t lead = std::min(bytesPerPixel, rowBytes);
  // The sum of each filter's magnitudes, in blocks short enough for 32-bit sums to vectorise.
  std::size_t sums[5] = {};
  // With a and c zero, Sub reduces to x, Average to x - b/2, and Paeth(0, b, 0) always returns b,
  // so Paeth reduces to x - b.
  for (std::size_t i = 0; i < lead; ++i) {
    const unsigned x = row[i], b = previous[i];
    sums[0] += magnitude(x);
    sums[1] += magnitude(x);
    sums[2] += magnitude(x - b);
    sums[3] += magnitude(x - b / 2);
    sums[4] += magnitude(x - b);
  }
  // Each byte adds at most 128, so a block of 2^20 bytes sums to at most 2^27 and cannot overflow
  // the 32-bit partial sums.
  constexpr std::size_t block = 1 << 20;
  for (std::size_t start = lead; start < rowBytes; start += block) {
    const std::size_t end = std::min(rowBytes, start + block);
    std::uint32_t none = 0, sub = 0, up = 0, average = 0, byPaeth = 0;
    for (std::size_t i = start; i < end; ++i) {
      const unsigned x = row[i], a = row[i - bytesPerPixel], b = previous[i], c = previous[i - bytesPerPixel];
      none += magnitude(x);
      sub += magnitude(x - a);
      up += magnitude(x - b);
      average += magnitude(x - (a + b) / 2);
      byPaeth += magnitude(x - paeth(a, b, c));
    }
    sums[0] += none;
    sums[1] += sub;
    sums[2] += up;
    sums[3] += average;
    sums[4] += byPaeth;
  }
  // The strict comparison keeps the lowest-numbered allowed filter on a tie.
  int best = 0;
  std::size_t least = std::numeric_limits<std::size_t>::max();
  for (int filter = 0; filter < 5; ++filter) {
    if ((filters & (1u << filter)) != 0 && sums[filter] < least) {
      least = sums[filter];
      best = filter;
    }
  }
  // One row's output is rowBytes + 1 bytes: the filter type, then the filtered bytes, matching
  // what commitRow() reserves.
  out[0] = static_cast<std::uint8_t>(best);
  std::uint8_t* to = out + 1;
  switch (best) {
    case 0: std::memcpy(to, row, rowBytes); break;
    case 1:
      std::memcpy(to, row, lead);
      for (std::size_t i = lead; i < rowBytes; ++i) to[i] = static_cast<std::uint8_t>(row[i] - row[i - bytesPerPixel]);
      break;
    case 2:
      for (std::size_t i = 0; i < rowBytes; ++i) to[i] = static_cast<std::uint8_t>(row[i] - previous[i]);
      break;
    case 3:
      for (std::size_t i = 0; i < lead; ++i) to[i] = static_cast<std::uint8_t>(row[i] - previous[i] / 2);
      for (std::size_t i = lead; i < rowBytes; ++i)
        to[i] = static_cast<std::uint8_t>(row[i] - (unsigned{row[i - bytesPerPixel]} + previous[i]) / 2);
      break;
    default:
      for (std::size_t i = 0; i < lead; ++i) to[i] = static_cast<std::uint8_t>(row[i] - previous[i]);
      for (std::size_t i = lead; i < rowBytes; ++i)
        to[i] = static_cast<std::uint8_t>(
            row[i] - paeth(row[i - bytesPerPixel], previous[i], previous[i - bytesPerPixel]));
      break;
  }
}

// Filtered rows in, one IDAT chunk out.
struct ImageDataWriter::Chunk {
  std::vector<std::uint8_t> data;  // the preceding filtered bytes (up to a window), then this chunk's
  std::size_t primer = 0;          // how many of `data` precede the chunk
  bool first = false;
  bool last = false;
  // Filled in by the compression: the chunk's data field (the zlib header in the first) and the
  // CRC of its type and data, the Adler-32 of the chunk's filtered bytes.
  std::vector<std::uint8_t> compressed;
  std::uint32_t crc = 0;
  std::uint32_t adler = 1;
  bool done = false;
  bool failed = false;

  // Compresses only the bytes after the primer, using the primer as dictionary. It also computes
  // the Adler-32 of those bytes for emit() to combine. Any zlib error sets failed rather than
  // throwing.
  void compress(Deflater& deflater) {
    if (!deflater.ready || deflateReset(&deflater.stream) != Z_OK) {
      failed = true;
      return;
    }
    z_stream& stream = deflater.stream;
    if (primer > 0 && deflateSetDictionary(&stream, data.data(), static_cast<uInt>(primer)) != Z_OK) {
      failed = true;
      return;
    }
    const std::uint8_t* input = data.data() + primer;
    std::size_t remaining = data.size() - primer;
    adler = 1;
    // zlib lengths are uInt, so input is taken at most 1 GiB at a time.
    for (std::size_t at = 0; at < remaining;) {
      const auto piece = static_cast<uInt>(std::min<std::size_t>(remaining - at, 1u << 30));
      adler = static_cast<std::uint32_t>(adler32(adler, input + at, piece));
      at += piece;
    }
    // Only the last chunk finishes the stream. The others end with a sync flush, which byte-aligns
    // the output and sets no final block, so the next chunk's output can follow it directly.
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    std::size_t used = 0;
    // A first guess that doubles whenever deflate fills it.
    compressed.resize(remaining / 2 + 64);
    if (first) {
      // CMF: deflate with a 32 KiB window; FLG: the default level, FCHECK making it a multiple of 31.
      compressed[0] = 0x78;
      compressed[1] = 0x9C;
      used = 2;
    }
    for (;;) {
      if (used == compressed.size()) compressed.resize(compressed.size() * 2);
      // The flush is requested only once the piece holds all remaining input; earlier pieces use
      // Z_NO_FLUSH.
      const auto piece = static_cast<uInt>(std::min<std::size_t>(remaining, 1u << 30));
      stream.next_in = const_cast<Bytef*>(input);
      stream.avail_in = piece;
      const auto room = static_cast<uInt>(std::min<std::size_t>(compressed.size() - used, 1u << 30));
      stream.next_out = compressed.data() + used;
      stream.avail_out = room;
      const bool all = piece == remaining;
      const int result = deflate(&stream, all ? flush : Z_NO_FLUSH);
      // Z_BUF_ERROR means no progress was possible, which happens when the output was full; the
      // next pass enlarges it.
      if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
        failed = true;
        return;
      }
      const std::size_t consumed = piece - stream.avail_in;
      input += consumed;
      remaining -= consumed;
      used += room - stream.avail_out;
      if (result == Z_STREAM_END) break;
      // A flush is complete when it left output room with all input taken.
      if (all && remaining == 0 && flush == Z_SYNC_FLUSH && stream.avail_out != 0) break;
    }
    compressed.resize(used);
    static const std::uint8_t type[4] = {'I', 'D', 'A', 'T'};
    // The CRC covers the type and compressed data only; emit() extends it over the Adler trailer
    // of the last chunk.
    crc = static_cast<std::uint32_t>(crc32(crc32(0, type, 4), compressed.data(), static_cast<uInt>(used)));
  }
};

// rowsPerChunk_ is chunkTarget / (rowBytes + 1) rounded up, and at least 1. For example, a target
// of 1000 with 99-byte rows (100 filtered) gives (1000 + 99) / 100 = 10 rows.
ImageDataWriter::ImageDataWriter(std::size_t width, std::size_t height, std::size_t rowBytes, std::size_t bytesPerPixel,
                                 Bytes& output, unsigned threads)
    : height_(height),
      rowBytes_(rowBytes),
      bytesPerPixel_(std::max<std::size_t>(1, bytesPerPixel)),
      filters_(filtersFor(width, height)),
      rowsPerChunk_(std::max<std::size_t>(1, (chunkTarget + rowBytes) / (rowBytes + 1))),
      output_(output),
      row_(rowBytes),
      previous_(rowBytes, 0),
      filling_(std::make_unique<Chunk>()) {
  // There are no more threads than chunks, so a one-chunk image is compressed inline.
  const std::size_t chunks = (height + rowsPerChunk_ - 1) / rowsPerChunk_;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threadCount_ = static_cast<unsigned>(std::min<std::size_t>({threads, maximumThreads, chunks}));
  maximumPending_ = threadCount_ > 1 ? pendingPerThread * threadCount_ : 1;
  filling_->first = true;
  filling_->data.reserve(std::min(rowsPerChunk_, std::max<std::size_t>(height, 1)) * (rowBytes + 1));
}

// Workers stop even with chunks still queued. They are joined here, before any member (and so any
// chunk) is destroyed.
ImageDataWriter::~ImageDataWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

// The caller writes all rowBytes bytes of the row, then calls commitRow(). After the swap the
// buffer holds the row before last.
std::uint8_t* ImageDataWriter::nextRow() {
  if (rowsDone_ >= height_) throw CodecFailure("more rows than the image has");
  return row_.data();
}

void ImageDataWriter::commitRow() {
  if (rowsDone_ >= height_) throw CodecFailure("more rows than the image has");
  std::vector<std::uint8_t>& data = filling_->data;
  const std::size_t at = data.size();
  data.resize(at + rowBytes_ + 1);
  filterRow(row_.data(), previous_.data(), rowBytes_, bytesPerPixel_, filters_, data.data() + at);
  // previous_ keeps the unfiltered row as the next row's prior row; it starts as zeros for the
  // first row.
  std::swap(row_, previous_);
  ++rowsDone_;
  // The final row always closes the chunk as last, even when it also completes a full chunk.
  if (rowsDone_ == height_) {
    submit(true);
  } else if (rowsDone_ % rowsPerChunk_ == 0) {
    submit(false);
  }
}

void ImageDataWriter::submit(bool last) {
  std::unique_ptr<Chunk> chunk = std::move(filling_);
  chunk->last = last;
  if (!last) {
    // The next chunk starts with the window of filtered bytes before it.
    filling_ = std::make_unique<Chunk>();
    // The chunk's data already begins with its own primer, so the window can reach back across
    // several short chunks.
    const std::size_t primer = std::min(window, chunk->data.size());
    filling_->data.reserve(primer + rowsPerChunk_ * (rowBytes_ + 1));
    filling_->data.assign(chunk->data.end() - static_cast<std::ptrdiff_t>(primer), chunk->data.end());
    filling_->primer = primer;
  }
  // Threads start at the first submit. If creating one fails, the ones already running do the
  // work; if none started, every chunk is compressed inline.
  if (threadCount_ > 1 && workers_.empty()) {
    workers_.reserve(threadCount_);
    try {
      for (unsigned i = 0; i < threadCount_; ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {  // no more threads: the ones there are do the work
    }
    threadCount_ = static_cast<unsigned>(workers_.size());
    maximumPending_ = pendingPerThread * std::max(1u, threadCount_);
  }
  // Without workers each chunk is compressed and emitted at once. Otherwise the oldest chunks are
  // emitted until fewer than maximumPending_ remain, which bounds memory.
  if (workers_.empty()) {
    if (!deflater_) deflater_ = std::make_unique<Deflater>();
    chunk->compress(*deflater_);
    emit(*chunk);
    return;
  }
  while (pending_.size() >= maximumPending_) waitAndEmitOldest();
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(chunk.get());
  }
  pending_.push_back(std::move(chunk));
  work_.notify_one();
}

// Each worker owns its deflater. Chunks are taken in queue order but may finish out of order;
// emission order is kept by pending_.
void ImageDataWriter::work() {
  Deflater deflater;
  for (;;) {
    Chunk* chunk = nullptr;
    {
      std::unique_lock lock(mutex_);
      work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      chunk = queue_.front();
      queue_.pop_front();
    }
    try {
      // An exception, such as running out of memory while growing the output, becomes failed, and
      // emit() throws on the writer's thread.
      chunk->compress(deflater);
    } catch (...) {  // out of memory: reported by the writer's thread
      chunk->failed = true;
    }
    {
      // done is set under the mutex so the waiter's predicate sees it along with the chunk's
      // results.
      std::lock_guard lock(mutex_);
      chunk->done = true;
    }
    done_.notify_all();
  }
}

// Waits for the oldest submitted chunk, emits it, then frees it, keeping chunks in file order.
void ImageDataWriter::waitAndEmitOldest() {
  Chunk& oldest = *pending_.front();
  {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return oldest.done; });
  }
  emit(oldest);
  pending_.pop_front();
}

void ImageDataWriter::emit(Chunk& chunk) {
  if (chunk.failed) throw CodecFailure("the image data could not be compressed");
  const std::size_t length = chunk.data.size() - chunk.primer;
  // adler_ accumulates over the whole stream; each chunk's Adler-32 is combined using its length
  // without the primer.
  adler_ = static_cast<std::uint32_t>(adler32_combine(adler_, chunk.adler, static_cast<z_off_t>(length)));
  std::uint32_t crc = chunk.crc;
  std::uint8_t trailer[4] = {};
  std::size_t dataLength = chunk.compressed.size();
  // The zlib trailer, the Adler-32 of all filtered bytes, goes inside the last IDAT, so the data
  // length and CRC grow by 4.
  if (chunk.last) {
    putBE32(trailer, adler_);
    crc = static_cast<std::uint32_t>(crc32(crc, trailer, 4));
    dataLength += 4;
  }
  // PNG chunk lengths are limited to 2^31 - 1.
  if (dataLength > 0x7FFFFFFFu) throw CodecFailure("the image data is too large for a PNG chunk");
  std::uint8_t head[8] = {0, 0, 0, 0, 'I', 'D', 'A', 'T'};
  putBE32(head, static_cast<std::uint32_t>(dataLength));
  output_.insert(output_.end(), head, head + 8);
  output_.insert(output_.end(), chunk.compressed.begin(), chunk.compressed.end());
  if (chunk.last) output_.insert(output_.end(), trailer, trailer + 4);
  std::uint8_t tail[4];
  putBE32(tail, crc);
  output_.insert(output_.end(), tail, tail + 4);
  // The chunk's memory goes back now, not when the writer ends.
  std::vector<std::uint8_t>().swap(chunk.data);
  std::vector<std::uint8_t>().swap(chunk.compressed);
}

// Throws when rows are missing. A second call does nothing.
void ImageDataWriter::finish() {
  if (finished_) return;
  if (rowsDone_ != height_) throw CodecFailure("rows are missing");
  while (!pending_.empty()) waitAndEmitOldest();
  finished_ = true;
}

}  // namespace tavrin::imageio::detail::png
