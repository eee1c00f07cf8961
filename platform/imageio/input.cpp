// The input of a source: a caller's buffer, or an open file read by offset (pread), read whole
// or copied for the call of a reader that needs every byte addressable. A file is never mapped.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/imageio/codec.hpp"

namespace tavrin::imageio::detail {

// Duplicates `fd` with close-on-exec, so this input keeps the file open however long the caller
// keeps its own descriptor; a failed duplicate throws.
InputBytes::InputBytes(int fd, std::uint64_t size) : size_(size) {
  fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (fd_ < 0) throw CodecFailure("the file could not be kept open");
}

InputBytes::~InputBytes() {
  if (fd_ >= 0) ::close(fd_);
}

// Clamps `n` to the bytes left before `size_` (size 100, offset 90, n 20 reads 10) and returns 0
// at or past the end; memory is copied directly, a file read by pread until done, retrying on
// EINTR and returning short if the file shrank.
std::size_t InputBytes::readAt(std::uint64_t offset, void* buffer, std::size_t n) const {
  if (offset >= size_) return 0;
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
  if (fd_ < 0) {
    std::memcpy(buffer, memory_ + offset, n);
    return n;
  }
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw CodecFailure(std::string("the file could not be read (") + std::strerror(errno) + ")");
    if (got == 0) break;  // the file has become shorter
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// Reads a file once under call_once, so later calls share one buffer; if the read throws, a later
// call tries again.
std::span<const std::uint8_t> InputBytes::whole() const {
  if (fd_ >= 0) {
    std::call_once(readWhole_, [this] {
      if (size_ > std::numeric_limits<std::size_t>::max()) throw std::bad_alloc();
      // Pixel-buffer memory: a large file then costs a few huge-page faults, not one fault and a
      // clearing pass per small page.
      auto bytes = graphics::makePixelsToOverwrite(static_cast<std::size_t>(size_));
      const int fd = fd_;
      std::size_t done = 0;
      while (done < bytes->size()) {
        const ssize_t got = ::pread(fd, bytes->data() + done, bytes->size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw CodecFailure(std::string("the file could not be read (") + std::strerror(errno) + ")");
        // The buffer was sized from `size_`, so a shorter file cannot fill it and fails instead.
        if (got == 0) throw CodecFailure("the file has become shorter while it was read");
        done += static_cast<std::size_t>(got);
      }
      // The data pointer is taken before `bytes` moves into `owner_`, which keeps the buffer alive
      // for the input's life.
      memory_ = bytes->data();
      owner_ = std::move(bytes);
    });
  }
  return {memory_, static_cast<std::size_t>(size_)};
}

// Gives the reader a zero-filled private mapping the size of the file with only the wanted ranges
// read in. MAP_NORESERVE leaves untouched pages uncommitted, and `unmap` frees the mapping even
// when `read` throws.
void InputBytes::withCopied(std::span<const Range> wanted,
                            const std::function<void(std::span<const std::uint8_t>)>& read) const {
  if (fd_ < 0 || size_ == 0) {
    read(whole());
    return;
  }
  if (size_ > std::numeric_limits<std::size_t>::max()) throw std::bad_alloc();
  const auto size = static_cast<std::size_t>(size_);
  void* address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (address == MAP_FAILED) throw std::bad_alloc();
  struct Unmap {
    void* address;
    std::size_t size;
    ~Unmap() { ::munmap(address, size); }
  } unmap{address, size};
  auto* copy = static_cast<std::uint8_t*>(address);
  std::vector<Range> ranges(wanted.begin(), wanted.end());
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.offset < b.offset; });
  std::uint64_t done = 0;  // every wanted byte before this one has been read
  for (const Range& range : ranges) {
    // Ranges are sorted, so starting at `done` skips bytes already read: {0,10} then {5,10} reads
    // 0..10, then 10..15.
    const std::uint64_t begin = std::max(std::min(range.offset, size_), done);
    // Compares sizes rather than adding offset and size, so a huge range is clamped to the file's
    // end without overflowing.
    const std::uint64_t end = range.size > size_ - std::min(range.offset, size_) ? size_ : range.offset + range.size;
    if (end <= begin) continue;
    if (readAt(begin, copy + begin, static_cast<std::size_t>(end - begin)) != end - begin)
      throw CodecFailure("the file has become shorter while it was read");
    done = end;
  }
  read({copy, size});
}

// Requests at least as large as the buffer bypass it; otherwise the buffer is refilled from
// `offset` whenever the request is not wholly inside it.
std::size_t BufferedReader::read(std::uint64_t offset, void* out, std::size_t n) {
  if (n >= buffer_.size()) return input_->readAt(offset, out, n);
  if (offset < start_ || offset + n > start_ + filled_) {
    start_ = offset;
    filled_ = input_->readAt(offset, buffer_.data(), buffer_.size());
  }
  // Zero when the refill stopped before `offset`, as near the end of the file.
  const std::size_t available = offset - start_ < filled_ ? filled_ - static_cast<std::size_t>(offset - start_) : 0;
  const std::size_t copied = std::min(n, available);
  std::memcpy(out, buffer_.data() + (offset - start_), copied);
  return copied;
}

}  // namespace tavrin::imageio::detail
