#include "platform/imageio/byte_sink.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tavrin::imageio {

void MemorySink::write(std::span<const std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

Bytes MemorySink::take() {
  return std::move(bytes_);
}

void FileSink::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd_, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::system_category(), "write");
    }
    bytes = bytes.subspan(static_cast<std::size_t>(wrote));
    written_ += static_cast<std::uint64_t>(wrote);
  }
}

}  // namespace tavrin::imageio
