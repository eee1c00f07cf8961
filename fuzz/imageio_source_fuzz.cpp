// Fuzz target over the image sources: open, count, properties and decode of image 0, whole and
// (where the format offers it) a band of rows at a time, for whatever format the bytes claim to be.
// The memory budget (and with it the decoding limit) is small unless TAVRIN_MEMORY_BUDGET says
// otherwise: a header that asks for a large buffer is a quick refusal, so that a run takes
// milliseconds and the fuzzer spends its time on the parsers rather than on big pixel buffers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/imageio/image_source.hpp"

// libdav1d (under libheif's AV1 decoder) loses a few bytes on some damaged AV1 streams, outside
// anything this layer owns.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdav1d.so\nleak:libx265.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool limited = [] {
    if (std::getenv("TAVRIN_MEMORY_BUDGET") == nullptr) tavrin::imageio::setDecodeLimit(std::size_t{8} << 20);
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
      // Rows up to a mebibyte's worth (less than the decoding limit, which a whole decode of a large
      // seed reaches): a small file that claims a huge image costs milliseconds, and a large seed's
      // per-row work is not repeated over millions of pixels at every run.
      const std::size_t rowBytes = reader->format().bytesPerRow();
      std::size_t left = std::min(tavrin::imageio::decodeLimit(), std::size_t{1} << 20);
      if (rowBytes > 0 && rowBytes <= left) {
        const std::size_t rows = rowBytes > (std::size_t{1} << 20) ? 1 : 7;
        std::vector<std::uint8_t> band(rowBytes * rows);
        while (left >= band.size() && reader->read(band.data(), rowBytes, rows) > 0) left -= band.size();
      }
    }
  } catch (const tavrin::imageio::ImageIOError&) {
  }
  return 0;
}
