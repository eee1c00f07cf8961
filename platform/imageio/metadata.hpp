// Private to the image I/O layer: Exif, IPTC and XMP between files and the property vocabulary,
// through exiv2. Reading is best effort (damaged metadata is left out, never fails a file);
// writing is strict (a key or value exiv2 cannot store throws CodecFailure).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/imageio/codec.hpp"

namespace tavrin::imageio::detail::metadata {

// Exif ({TIFF}, {Exif}, {GPS}, Orientation), IPTC and XMP of a whole file exiv2 can parse.
void read(std::span<const std::uint8_t> file, Properties& into);
// The Exif, IPTC and XMP of a TIFF file's first directory, read as read() does from a copy of
// only the bytes its directories occupy; a file that shrinks meanwhile throws CodecFailure.
void readTiff(const InputBytes& file, Properties& into);
// Exif from a bare TIFF-structured block (as HEIF and WebP carry it; a leading "Exif\0\0" is skipped).
void readExif(std::span<const std::uint8_t> block, Properties& into);
// IPTC from a bare block: IIM datasets, or Photoshop image resources holding them.
void readIptc(std::span<const std::uint8_t> block, Properties& into);
// An XMP packet: kept whole under "XMP"; its tiff:Orientation fills a missing Orientation.
void readXmp(std::string packet, Properties& into);

// The XMP of a GIF: the packet of its "XMP DataXMP" application extension, whose sub-block
// lengths are the packet's own bytes.
void readGifXmp(std::span<const std::uint8_t> gif, Properties& into);

// Records in `into` that it holds a block of `size` bytes over metadataBound, which was not read.
void markTooLarge(std::size_t size, Properties& into);

// The size of the Exif of `properties` as a TIFF-structured block, without exiv2's trimming to one
// JPEG segment; 0 when there is none or it cannot be built (the writer then says why).
std::size_t exifSize(const Properties& properties);

// True when the properties hold anything the metadata writers store.
bool any(const Properties& properties);
// Writes the metadata of `properties` into a whole encoded file and returns the new bytes: what
// a TIFF takes (JPEG and PNG take theirs through HeadWriter as they are written).
Bytes write(const Bytes& file, const Properties& properties);
// Puts the metadata of `properties` into a JPEG or PNG while it is written: the head (what comes
// before the first scan or image data chunk) is held until it is whole, given its metadata as
// write() gives it, and passed on; the rest goes straight to `target`.
class HeadWriter final : public ByteSink {
 public:
  enum class Container { jpeg, png };
  HeadWriter(ByteSink& target, const Properties& properties, Container container);
  // Throws CodecFailure when exiv2 does not give the head back in its place.
  void write(std::span<const std::uint8_t> bytes) override;
  // Not needed by the containers it writes: throws CodecFailure.
  void writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
  // After the last byte: a file that never reached its image data is written whole.
  void finish();

 private:
  ByteSink& target_;
  const Properties& properties_;
  Container container_;
  Bytes head_;
  bool headWritten_ = false;
};

// The Exif of `properties` as a TIFF-structured block (empty when there is none), and the XMP
// packet (empty when none); for containers that store them as blocks.
Bytes exifBlock(const Properties& properties);
std::string xmpPacket(const Properties& properties);

}  // namespace tavrin::imageio::detail::metadata
