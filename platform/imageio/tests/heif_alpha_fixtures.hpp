// HEIF files whose alpha item carries transformations of its own, or no spatial extent, written
// box by box around pictures libheif codes; with libheif's own decoding of the alpha picture.
#pragma once

#include <libheif/heif.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/imageio/heif/heif_boxes.hpp"
#include "platform/imageio/tests/heif_box_writer.hpp"
#include "platform/imageio/tests/heif_fixtures.hpp"

namespace tavrin::testing::heif {

// A picture coded by libheif (HEVC or AV1): its item type, its configuration box, its data, and libheif's decoding of
// its samples.
struct CodedPicture {
  int width = 0, height = 0;
  std::string itemType;  // hvc1 or av01
  Bytes configuration, data;
  std::vector<std::uint8_t> decoded;  // one 8-bit sample per pixel (green for colour)
};

// Samples of one channel of a picture libheif decodes from `file`.
inline std::vector<std::uint8_t> decodedSamples(const Bytes& file, bool gray) {
  const auto image = decodedByLibheif(file, gray ? heif_colorspace_monochrome : heif_colorspace_RGB,
                                      gray ? heif_chroma_monochrome : heif_chroma_interleaved_RGB);
  const heif_channel channel = gray ? heif_channel_Y : heif_channel_interleaved;
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), channel, &stride);
  const int width = heif_image_get_width(image.get(), channel), height = heif_image_get_height(image.get(), channel);
  std::vector<std::uint8_t> samples;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) samples.push_back(plane[y * stride + (gray ? x : 3 * x + 1)]);
  return samples;
}

// The quadrant picture of `width` × `height` (multiples of 64, which libheif codes without
// padding), coded by libheif as gray or colour, in HEVC or AV1.
inline CodedPicture codedPicture(int width, int height, bool gray, bool av1 = false) {
  std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
  heif_image* rawImage = nullptr;
  check(heif_image_create(width, height, gray ? heif_colorspace_monochrome : heif_colorspace_RGB,
                                gray ? heif_chroma_monochrome : heif_chroma_interleaved_RGB, &rawImage),
              "creating");
  std::unique_ptr<heif_image, ImageRelease> image(rawImage);
  const heif_channel channel = gray ? heif_channel_Y : heif_channel_interleaved;
  check(heif_image_add_plane(image.get(), channel, width, height, 8), "a plane");
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(image.get(), channel, &stride);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      std::fill_n(plane + y * stride + (gray ? x : 3 * x), gray ? 1 : 3, quadrantLevel(x, y, width, height));
  heif_encoder* rawEncoder = nullptr;
  check(heif_context_get_encoder_for_format(context.get(), av1 ? heif_compression_AV1 : heif_compression_HEVC,
                                                   &rawEncoder), "an encoder");
  std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoder(rawEncoder, heif_encoder_release);
  check(heif_encoder_set_lossy_quality(encoder.get(), 90), "the quality");
  std::unique_ptr<heif_encoding_options, void (*)(heif_encoding_options*)> options(heif_encoding_options_alloc(),
                                                                                   heif_encoding_options_free);
  options->macOS_compatibility_workaround = 0;  // the picture itself, not a grid around it
  heif_image_handle* rawHandle = nullptr;
  check(heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), &rawHandle),
              "encoding");
  std::unique_ptr<heif_image_handle, HandleRelease> handle(rawHandle);
  heif_item_id id = 0;
  check(heif_context_get_primary_image_ID(context.get(), &id), "the primary item");
  const Bytes file = writtenBy(context.get());
  const imageio::detail::heif::ItemTable items(file);
  const std::string_view configurationType = av1 ? "av1C" : "hvcC";
  const auto config = items.property(id, configurationType);
  const auto data = items.data(id);
  if (config.empty() || !data)
    throw std::runtime_error("libheif wrote no configuration or data for item " + std::to_string(id) +
                             " of type " + std::string(items.type(id)));
  return CodedPicture{width, height, av1 ? "av01" : "hvc1", box(configurationType, Bytes(config.begin(), config.end())),
                      Bytes(data->bytes().begin(), data->bytes().end()), decodedSamples(file, gray)};
}

// One fixture: the colour item's coded size and transformations, the alpha item's, and whether
// the alpha item states its spatial extent.
struct AlphaFixture {
  std::string name;
  int width, height;               // the colour's coded size
  std::vector<Bytes> colourTurns;  // irot/imir boxes
  int colourOrientation;           // what they come to, as an Exif orientation
  int alphaWidth, alphaHeight;
  std::vector<Bytes> alphaTransforms;
  int alphaOrientation;
  int alphaLeft = 0, alphaTop = 0;  // the alpha's clean aperture, when it has one
  bool alphaExtent = true;
  bool refused = false;  // the alpha as shown is not the colour's size
  bool av1 = false;      // an AVIF, not a HEIC
};

inline std::string fileNameOf(const AlphaFixture& fixture) { return fixture.name + (fixture.av1 ? ".avif" : ".heic"); }

// The fixture's two pictures.
inline std::pair<CodedPicture, CodedPicture> picturesOf(const AlphaFixture& fixture) {
  return {codedPicture(fixture.width, fixture.height, false, fixture.av1),
          codedPicture(fixture.alphaWidth, fixture.alphaHeight, true, fixture.av1)};
}

inline Bytes fileOf(const AlphaFixture& fixture, const CodedPicture& colour, const CodedPicture& alpha) {
  std::vector<Bytes> colourProperties{colour.configuration, ispeBox(fixture.width, fixture.height)};
  colourProperties.insert(colourProperties.end(), fixture.colourTurns.begin(), fixture.colourTurns.end());
  std::vector<Bytes> alphaProperties{alpha.configuration};
  if (fixture.alphaExtent) alphaProperties.push_back(ispeBox(fixture.alphaWidth, fixture.alphaHeight));
  alphaProperties.push_back(auxcBox(alphaUrn));
  alphaProperties.insert(alphaProperties.end(), fixture.alphaTransforms.begin(), fixture.alphaTransforms.end());
  return heifFile(fixture.av1 ? "avif" : "heic",
                  {{1, colour.itemType, colourProperties, colour.data}, {2, alpha.itemType, alphaProperties, alpha.data}},
                  {{"auxl", 2, {1}}});
}

inline const std::vector<AlphaFixture>& alphaFixtures() {
  static const std::vector<AlphaFixture> all = {
      {"alpha-rotated", 128, 64, {}, 1, 64, 128, {irotBox(1)}, 8},
      {"alpha-mirrored", 128, 64, {}, 1, 128, 64, {imirBox(0)}, 4},
      {"alpha-cropped", 128, 64, {}, 1, 128, 128, {clapBox(128, 64, 0, 0)}, 1, 0, 32},
      {"alpha-without-extent", 128, 64, {}, 1, 128, 64, {}, 1, 0, 0, false},
      {"both-rotated-alike", 128, 64, {irotBox(3)}, 6, 128, 64, {irotBox(3)}, 6},
      {"colour-rotated-alpha-coded-upright", 128, 64, {irotBox(3)}, 6, 64, 128, {}, 1},
      {"colour-rotated-alpha-unturned", 128, 64, {irotBox(3)}, 6, 128, 64, {}, 1, 0, 0, true, true},
      {"colour-mirrored-alpha-rotated", 128, 64, {imirBox(1)}, 2, 64, 128, {irotBox(1)}, 8},
      {"avif-alpha-rotated", 128, 64, {}, 1, 64, 128, {irotBox(1)}, 8, 0, 0, true, false, true},
      {"avif-alpha-without-extent", 128, 64, {}, 1, 128, 64, {}, 1, 0, 0, false, false, true},
      {"avif-both-rotated-alike", 128, 64, {irotBox(3)}, 6, 128, 64, {irotBox(3)}, 6, 0, 0, true, false, true},
  };
  return all;
}

// The size the fixture's colour item shows.
inline std::pair<int, int> shownSize(const AlphaFixture& fixture) {
  const bool swaps = fixture.colourOrientation >= 5;
  return swaps ? std::pair(fixture.height, fixture.width) : std::pair(fixture.width, fixture.height);
}

// The alpha the fixture shows at (dx, dy): the alpha picture's sample there under the alpha item's
// own transformations.
inline int shownAlpha(const AlphaFixture& fixture, const CodedPicture& alpha, int dx, int dy) {
  const int croppedWidth = fixture.alphaWidth - 2 * fixture.alphaLeft;
  const int croppedHeight = fixture.alphaHeight - 2 * fixture.alphaTop;
  const auto [ax, ay] = codedPosition(croppedWidth, croppedHeight, fixture.alphaOrientation, dx, dy);
  return alpha.decoded[std::size_t(ay + fixture.alphaTop) * std::size_t(fixture.alphaWidth) + std::size_t(ax + fixture.alphaLeft)];
}

}  // namespace tavrin::testing::heif
