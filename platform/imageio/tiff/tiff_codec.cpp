// TIFF through libtiff, read from the file where libtiff asks and written as strips fill: one image
// per directory; 1- to 16-bit integer and 32- and 64-bit float samples; gray, RGB, palette, CMYK,
// CIE and ICC Lab, and SGILog (LogL, LogLuv) as Lab; associated and unassociated alpha where
// ExtraSamples says so, contiguous or separate planes; the ICC tag. This file
// holds the codec's record, its signature check and the libtiff handles: reads go by offset
// through a buffer, writes into memory or a client of the writer's own; libtiff's messages go to
// per-handle handlers and are kept, never printed.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/imageio/image_source.hpp"
#include "platform/imageio/tiff/tiff_private.hpp"

namespace tavrin::imageio::detail {
namespace tiff {
namespace {

extern "C" {
tmsize_t tiff_fileRead(thandle_t handle, void* out, tmsize_t length) {
  auto* file = static_cast<Reading*>(handle);
  if (length < 0) return -1;
  try {
    const std::size_t got = file->reader->read(file->at, out, static_cast<std::size_t>(length));
    file->at += got;
    return static_cast<tmsize_t>(got);
  } catch (const CodecFailure& failure) {
    file->lastError = failure.what();
    return -1;
  }
}
tmsize_t tiff_fileWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t tiff_fileSeek(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<Reading*>(handle);
  const std::uint64_t base = whence == SEEK_CUR ? file->at : whence == SEEK_END ? file->reader->input().size() : 0;
  file->at = base + offset;
  return file->at;
}
toff_t tiff_fileSize(thandle_t handle) { return static_cast<Reading*>(handle)->reader->input().size(); }

tmsize_t tiff_memoryRead(thandle_t handle, void* out, tmsize_t length) {
  auto* memory = static_cast<Writing*>(handle);
  if (length < 0) return 0;
  const std::size_t available = memory->at < memory->size ? memory->size - memory->at : 0;
  const std::size_t n = std::min(available, static_cast<std::size_t>(length));
  std::memcpy(out, memory->output->data() + memory->at, n);
  memory->at += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t tiff_memoryWrite(thandle_t handle, void* in, tmsize_t length) {
  auto* memory = static_cast<Writing*>(handle);
  if (length < 0) return 0;
  const std::size_t end = memory->at + static_cast<std::size_t>(length);
  if (memory->output->size() < end) memory->output->resize(end);
  std::memcpy(memory->output->data() + memory->at, in, static_cast<std::size_t>(length));
  memory->at = end;
  memory->size = std::max(memory->size, end);
  return length;
}
toff_t tiff_memorySeek(thandle_t handle, toff_t offset, int whence) {
  auto* memory = static_cast<Writing*>(handle);
  std::size_t base = whence == SEEK_CUR ? memory->at : whence == SEEK_END ? memory->size : 0;
  memory->at = base + static_cast<std::size_t>(offset);
  return memory->at;
}
toff_t tiff_memorySize(thandle_t handle) { return static_cast<Writing*>(handle)->size; }
int tiff_close(thandle_t) { return 0; }
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}
int onTiffError(TIFF*, void* user, const char*, const char* format, va_list arguments) {
  char text[256];
  // libtiff hands over its own format string.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::vsnprintf(text, sizeof text, format, arguments);
#pragma GCC diagnostic pop
  if (user != nullptr) *static_cast<std::string*>(user) = text;
  return 1;
}
int onTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }
}

struct OptionsDeleter {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

std::unique_ptr<TIFFOpenOptions, OptionsDeleter> optionsFor(std::string& lastError) {
  std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
  if (!options) throw std::bad_alloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onTiffError, &lastError);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onTiffWarning, &lastError);
  return options;
}

}  // namespace

TiffHandle openTiff(Reading& file, const InputBytes& input) {
  file.reader.emplace(input, 4096);
  file.at = 0;
  auto options = optionsFor(file.lastError);
  // No single allocation beyond the decoding limit, but room for tags and strip buffers however
  // low the limit is set (the pixel buffer itself is checked separately).
  TIFFOpenOptionsSetMaxSingleMemAlloc(
      options.get(), static_cast<tmsize_t>(std::clamp<std::size_t>(decodeLimit(), 64ul << 20, 1ul << 40)));
  return TiffHandle(TIFFClientOpenExt("file", "rm", &file, tiff_fileRead, tiff_fileWrite, tiff_fileSeek, tiff_close,
                                      tiff_fileSize, tiff_map, tiff_unmap, options.get()));
}

TiffHandle openTiff(Writing& memory) {
  return openClient("memory", "w", &memory, tiff_memoryRead, tiff_memoryWrite, tiff_memorySeek, tiff_memorySize,
                    memory.lastError);
}

TiffHandle openClient(const char* name, const char* mode, thandle_t client, TIFFReadWriteProc read,
                      TIFFReadWriteProc write, TIFFSeekProc seek, TIFFSizeProc size, std::string& lastError) {
  auto options = optionsFor(lastError);
  return TiffHandle(
      TIFFClientOpenExt(name, mode, client, read, write, seek, tiff_close, size, tiff_map, tiff_unmap, options.get()));
}

std::string_view sniff(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 8) return "";
  const bool little = bytes[0] == 'I' && bytes[1] == 'I' && (bytes[2] == 42 || bytes[2] == 43) && bytes[3] == 0;
  const bool big = bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && (bytes[3] == 42 || bytes[3] == 43);
  return little || big ? "public.tiff" : "";
}

}  // namespace tiff

namespace {
constexpr std::string_view writable[] = {"public.tiff"};
}  // namespace

const Codec tiffCodec{"TIFF", tiff::sniff, tiff::openDecoder, writable, encodeAsOneBand<tiff::openRowEncoder>, tiff::openRowEncoder};

}  // namespace tavrin::imageio::detail
