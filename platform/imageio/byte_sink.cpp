/*
 * Implements the two sinks an encoder writes its file into: MemorySink grows a byte vector, and
 * FileSink appends to a descriptor with write() while counting in written_ what it has put out.
 * Both accept writeAt only over bytes already written, so a header can be patched after the data
 * it points to. FileSink patches with pwrite at start_ plus the offset, which leaves the
 * descriptor's own position at the end for later appends.
 */
#include "platform/imageio/byte_sink.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace tavrin::imageio {

void MemorySink::write(std::span<const std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

void MemorySink::writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  // The check is in two parts so that the subtraction cannot wrap: with 10 bytes written, offset 8
  // and 3 new bytes fail because 3 > 10 - 8.
  if (offset > bytes_.size() || bytes.size() > bytes_.size() - offset)
    throw std::out_of_range("rewriting bytes that were never written");
  std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
}

Bytes MemorySink::take() {
  return std::move(bytes_);
}

namespace {
[[noreturn]] void throwSystemError(const char* what) {
  throw std::system_error(errno, std::system_category(), what);
}
}  // namespace

FileSink::FileSink(int fd) : fd_(fd) {
  // The current position becomes start_, so offsets passed to writeAt count from the sink's first
  // byte and not from the start of the file.
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0) throwSystemError("lseek");
  start_ = static_cast<std::uint64_t>(at);
}

void FileSink::writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (offset > written_ || bytes.size() > written_ - offset)
    throw std::out_of_range("rewriting bytes that were never written");
  while (!bytes.empty()) {
    // A short or interrupted pwrite is retried from where it stopped, advancing both the span and
    // the offset.
    const ssize_t wrote = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(start_ + offset));
    if (wrote < 0) {
      if (errno == EINTR) continue;
      throwSystemError("pwrite");
    }
    bytes = bytes.subspan(static_cast<std::size_t>(wrote));
    offset += static_cast<std::uint64_t>(wrote);
  }
}

void FileSink::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd_, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      throwSystemError("write");
    }
    bytes = bytes.subspan(static_cast<std::size_t>(wrote));
    // Only bytes the system accepted are counted, so writeAt's bound matches what is really in the
    // file.
    written_ += static_cast<std::uint64_t>(wrote);
  }
}

}  // namespace tavrin::imageio
