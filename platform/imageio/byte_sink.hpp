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
  // Rewrites bytes written before, `offset` counted from the sink's first byte: for a file whose
  // head holds the places of what follows it (a TIFF's strip tables).
  virtual void writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
};

// Collects the file in memory.
class MemorySink final : public ByteSink {
 public:
  void write(std::span<const std::uint8_t> bytes) override;
  void writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
  // The bytes written so far, handed over.
  [[nodiscard]] Bytes take();

 private:
  Bytes bytes_;
};

// Writes to an open file descriptor, from its offset when the sink is made.
class FileSink final : public ByteSink {
 public:
  explicit FileSink(int fd);
  void write(std::span<const std::uint8_t> bytes) override;
  void writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;

 private:
  int fd_;
  std::uint64_t start_ = 0;
  std::uint64_t written_ = 0;
};

// Drops what it is given: for a writer made only to learn whether it can be made.
class DiscardingSink final : public ByteSink {
 public:
  void write(std::span<const std::uint8_t>) override {}
  void writeAt(std::uint64_t, std::span<const std::uint8_t>) override {}
};

}  // namespace tavrin::imageio
