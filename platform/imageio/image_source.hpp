// Image sources: the stand-in for the desktop platform's image source. A source opens a file,
// names its type from its content (never from its name), counts its images, reads one image's
// properties and decodes one image. Every codec sits behind one registry table (codec.hpp).
// The library never prints. A source is used by one thread at a time; separate sources are
// independent and may be used on different threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/graphics/image.hpp"
#include "platform/imageio/error.hpp"
#include "platform/imageio/properties.hpp"
#include "platform/imageio/row_stream.hpp"

namespace tavrin::imageio {

namespace detail {
class Decoder;
class InputBytes;
}

class ImageSource {
 public:
  // Opens the file and finds its type by the signature of its first bytes; JPEG, PNG and TIFF are
  // then read where their decoders ask, other formats whole. Throws ImageIOError(unreadable) when
  // the file cannot be read or no codec recognises it.
  explicit ImageSource(const std::filesystem::path& file);
  // The same over a file the caller has opened (the source reads through a duplicate of `fd`);
  // `name` stands for the file in messages. Anything but a regular file is refused as unreadable.
  ImageSource(int fd, std::string name);
  // The same over bytes already in memory; `name` stands for the file in messages.
  ImageSource(std::shared_ptr<const Bytes> bytes, std::string name);
  ~ImageSource();
  ImageSource(ImageSource&&) noexcept;
  ImageSource& operator=(ImageSource&&) noexcept;

  // Uniform type identifier of the content ("public.jpeg", "com.adobe.raw-image", ...).
  const std::string& typeIdentifier() const { return type_; }
  // Number of images; 0 when the container holds none. Throws ImageIOError(unreadable) when the
  // container's structure cannot be read.
  [[nodiscard]] std::size_t count() const;
  // Properties of one image (see properties.hpp). Throws ImageIOError(decodeFailed) when the
  // image's header cannot be read or the index is out of range. The image last asked for keeps
  // its properties, so that asking again does not read its metadata again.
  [[nodiscard]] Properties properties(std::size_t index) const;
  // Decodes one image: 8- or 16-bit samples (16-bit little-endian), alpha as the codec gives it,
  // the colour space from the embedded profile when usable, else the default of its model.
  // The orientation is never applied. Throws ImageIOError(decodeFailed).
  [[nodiscard]] graphics::Image createImage(std::size_t index) const;
  // The same image decoded a band of rows at a time, with the pixels createImage gives; nothing
  // when this format does not decode row by row. Throws ImageIOError(decodeFailed) as createImage.
  [[nodiscard]] std::optional<RowReader> rowReader(std::size_t index) const;

 private:
  // Opens the open regular file `fd`.
  void readFrom(int fd);
  // Finds the codec by signature and opens the input with it.
  void open(const std::shared_ptr<const detail::InputBytes>& input);

  std::string name_;
  std::string type_;
  std::unique_ptr<detail::Decoder> decoder_;
  mutable std::optional<std::pair<std::size_t, Properties>> lastProperties_;
};

// The memory, in bytes, that the conversion of one file may use: TAVRIN_MEMORY_BUDGET when it holds
// a positive number of bytes, else a quarter of the physical memory, at most 2 GiB.
std::size_t machineMemoryBudget();

// The largest decoded pixel buffer, in bytes, that a decode may allocate (by default the machine's
// memory budget); a larger image fails as a decode failure before anything is allocated. A row
// reader holds no whole image and is not bound by it. Process-wide, safe to change from any thread.
std::size_t decodeLimit();
void setDecodeLimit(std::size_t bytes);

}  // namespace tavrin::imageio
