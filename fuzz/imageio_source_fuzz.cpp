// Fuzz target over the image sources: open, count, properties and decode of image 0, whole and
// (where the format offers it) a band of rows at a time, for whatever format the bytes claim to be. The decoding limit is lowered below the fuzzer's memory cap, so a
// header that asks for a huge buffer is a refusal, not an out-of-memory report.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/imageio/image_source.hpp"

// libdav1d (under libheif's AV1 decoder) loses a few bytes on some damaged AV1 streams, outside
// anything this layer owns.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdav1d.so\nleak:libx265.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool limited = [] {
    tavrin::imageio::setDecodeLimit(std::size_t{256} << 20);
    return true;
  }();
  (void)limited;
  try {
    const tavrin::imageio::ImageSource source(std::make_shared<const tavrin::imageio::Bytes>(data, data + size), "fuzz");
    if (source.count() == 0) return 0;
    try {
      (void)source.properties(0);
    } catch (const tavrin::imageio::ImageIOError&) {
    }
    try {
      (void)source.createImage(0);
    } catch (const tavrin::imageio::ImageIOError&) {
    }
    if (auto reader = source.rowReader(0)) {
      const std::size_t rowBytes = reader->format().bytesPerRow();
      const std::size_t rows = rowBytes > (std::size_t{32} << 20) ? 1 : 7;  // within the memory cap
      std::vector<std::uint8_t> band(rowBytes * rows);
      while (reader->read(band.data(), rowBytes, rows) > 0) {
      }
    }
  } catch (const tavrin::imageio::ImageIOError&) {
  }
  return 0;
}
