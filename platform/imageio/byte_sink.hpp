// Where an encoder puts the file it writes, in order: memory, or an open file, so that a large
// output never has to be held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/imageio/error.hpp"

namespace tavrin::imageio {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Appends `bytes`. A sink over a file throws std::system_error with the system's reason when the
  // write fails; encoders let that error through unchanged.
  virtual void write(std::span<const std::uint8_t> bytes) = 0;
};

// Collects the file in memory.
class MemorySink final : public ByteSink {
 public:
  void write(std::span<const std::uint8_t> bytes) override;
  // The bytes written so far, handed over.
  [[nodiscard]] Bytes take();

 private:
  Bytes bytes_;
};

// Writes to an open file descriptor at its current offset.
class FileSink final : public ByteSink {
 public:
  explicit FileSink(int fd) : fd_(fd) {}
  void write(std::span<const std::uint8_t> bytes) override;
  [[nodiscard]] std::uint64_t bytesWritten() const { return written_; }

 private:
  int fd_;
  std::uint64_t written_ = 0;
};

// Drops what it is given: for a writer made only to learn whether it can be made.
class DiscardingSink final : public ByteSink {
 public:
  void write(std::span<const std::uint8_t>) override {}
};

}  // namespace tavrin::imageio
