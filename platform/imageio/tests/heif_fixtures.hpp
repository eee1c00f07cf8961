// Small HEIC files made with libheif for the orientation tests, and what a reader that follows a
// file's rotation, mirror and clean aperture (or a JPEG's Exif orientation) displays.
#pragma once

#include <libheif/heif.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrin::testing::heif {

// The coded picture of every fixture: quadrants of 255, 170, 85 and 0, clockwise from the top
// left, so that each of the eight rotations and mirrors puts them in a different order.
inline std::uint8_t quadrantLevel(int x, int y, int width, int height) {
  const bool right = 2 * x >= width, bottom = 2 * y >= height;
  if (!bottom) return right ? 170 : 255;
  return right ? 85 : 0;
}

// What a viewer shows: its size, the mean level of each quadrant (clockwise from the top left)
// and of each cell of an 8 × 8 grid over the picture.
struct Displayed {
  static constexpr int gridSize = 8;
  int width = 0;
  int height = 0;
  std::array<double, 4> quadrants{};
  std::array<double, gridSize * gridSize> grid{};

  // The quadrants from brightest to darkest: the picture's orientation, whatever its levels.
  std::array<int, 4> order() const {
    std::array<int, 4> indices{0, 1, 2, 3};
    std::sort(indices.begin(), indices.end(), [&](int a, int b) { return quadrants[a] > quadrants[b]; });
    return indices;
  }
};

// The coded pixel of a `codedWidth` × `codedHeight` picture that is displayed at (dx, dy) under an
// Exif orientation.
inline std::pair<int, int> codedPosition(int codedWidth, int codedHeight, int orientation, int dx, int dy) {
  const int w = codedWidth, h = codedHeight;
  switch (orientation) {
    case 2: return {w - 1 - dx, dy};
    case 3: return {w - 1 - dx, h - 1 - dy};
    case 4: return {dx, h - 1 - dy};
    case 5: return {dy, dx};
    case 6: return {dy, h - 1 - dx};
    case 7: return {w - 1 - dy, h - 1 - dx};
    case 8: return {w - 1 - dy, dx};
    default: return {dx, dy};
  }
}

// The displayed picture of a coded one (`level(x, y)` in coded pixels) under an Exif orientation.
// Each quadrant's mean is taken over its middle half, away from edges that lossy coding blurs.
inline Displayed displayedFromCoded(int codedWidth, int codedHeight, int orientation,
                                    const std::function<int(int, int)>& level) {
  const bool swaps = orientation >= 5;
  Displayed shown{swaps ? codedHeight : codedWidth, swaps ? codedWidth : codedHeight, {}};
  const auto coded = [&](int dx, int dy) { return codedPosition(codedWidth, codedHeight, orientation, dx, dy); };
  const int halfWidth = shown.width / 2, halfHeight = shown.height / 2;
  const int quadrantX[4] = {0, 1, 1, 0}, quadrantY[4] = {0, 0, 1, 1};
  for (int q = 0; q < 4; ++q) {
    const int x0 = quadrantX[q] * (shown.width - halfWidth) + halfWidth / 4;
    const int y0 = quadrantY[q] * (shown.height - halfHeight) + halfHeight / 4;
    double sum = 0;
    int count = 0;
    for (int dy = y0; dy < y0 + halfHeight / 2; ++dy)
      for (int dx = x0; dx < x0 + halfWidth / 2; ++dx) {
        const auto [x, y] = coded(dx, dy);
        sum += level(x, y);
        ++count;
      }
    shown.quadrants[q] = count == 0 ? 0 : sum / count;
  }
  std::array<int, Displayed::gridSize * Displayed::gridSize> counts{};
  for (int dy = 0; dy < shown.height; ++dy)
    for (int dx = 0; dx < shown.width; ++dx) {
      const auto [x, y] = coded(dx, dy);
      const int cell = dy * Displayed::gridSize / shown.height * Displayed::gridSize + dx * Displayed::gridSize / shown.width;
      shown.grid[static_cast<std::size_t>(cell)] += level(x, y);
      ++counts[static_cast<std::size_t>(cell)];
    }
  for (std::size_t cell = 0; cell < counts.size(); ++cell)
    if (counts[cell] > 0) shown.grid[cell] /= counts[cell];
  return shown;
}

// The correlation of two displayed pictures' grids: near 1 when they show the same picture the
// same way round, near -1 when one is the other's negative.
inline double correlation(const Displayed& a, const Displayed& b) {
  const auto mean = [](const auto& grid) { return std::accumulate(grid.begin(), grid.end(), 0.0) / grid.size(); };
  const double meanA = mean(a.grid), meanB = mean(b.grid);
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < a.grid.size(); ++i) {
    ab += (a.grid[i] - meanA) * (b.grid[i] - meanB);
    aa += (a.grid[i] - meanA) * (a.grid[i] - meanA);
    bb += (b.grid[i] - meanB) * (b.grid[i] - meanB);
  }
  return aa == 0 || bb == 0 ? 0 : ab / std::sqrt(aa * bb);
}

struct ContextFree {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
  void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease {
  void operator()(heif_image* image) const { heif_image_release(image); }
};

inline void check(const heif_error& error, const char* what) {
  if (error.code != heif_error_Ok) throw std::runtime_error(std::string(what) + ": " + error.message);
}

// The file libheif writes of `context`.
inline std::vector<std::uint8_t> writtenBy(heif_context* context) {
  std::vector<std::uint8_t> bytes;
  heif_writer writer{1, [](heif_context*, const void* data, size_t size, void* out) -> heif_error {
                       const auto* begin = static_cast<const std::uint8_t*>(data);
                       auto* vector = static_cast<std::vector<std::uint8_t>*>(out);
                       vector->insert(vector->end(), begin, begin + size);
                       return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
                     }};
  check(heif_context_write(context, &writer, &bytes), "writing");
  return bytes;
}

// libheif's decoding of a HEIF file's primary image, every transformation applied.
inline std::unique_ptr<heif_image, ImageRelease> decodedByLibheif(const std::vector<std::uint8_t>& file,
                                                                  heif_colorspace colorspace, heif_chroma chroma) {
  std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
  check(heif_context_read_from_memory(context.get(), file.data(), file.size(), nullptr), "reading");
  heif_image_handle* rawHandle = nullptr;
  check(heif_context_get_primary_image_handle(context.get(), &rawHandle), "the primary image");
  std::unique_ptr<heif_image_handle, HandleRelease> handle(rawHandle);
  heif_image* rawImage = nullptr;
  check(heif_decode_image(handle.get(), &rawImage, colorspace, chroma, nullptr), "decoding");
  return std::unique_ptr<heif_image, ImageRelease>(rawImage);
}

// What libheif displays of a HEIF file: its primary image with every transformation applied.
inline Displayed displayedByLibheif(const std::vector<std::uint8_t>& file) {
  const auto image = decodedByLibheif(file, heif_colorspace_RGB, heif_chroma_interleaved_RGB);
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
  return displayedFromCoded(width, height, 1, [&](int x, int y) { return plane[y * stride + 3 * x + 1]; });
}

// A bare Exif block (a little-endian TIFF structure) holding only an Orientation.
inline std::vector<std::uint8_t> exifWithOrientation(int orientation) {
  return {'I', 'I', 42, 0, 8, 0, 0, 0,  // header, IFD0 at 8
          1, 0,                         // one entry
          0x12, 0x01, 3, 0, 1, 0, 0, 0, static_cast<std::uint8_t>(orientation), 0, 0, 0,
          0, 0, 0, 0};  // no next IFD
}

// A HEIC of the quadrant picture coded at `width` × `height`, its `orientation` (an Exif value)
// written as irot and imir. An odd size is coded larger and cropped by a clean aperture.
inline std::vector<std::uint8_t> makeHeic(int width, int height, int orientation,
                                          std::optional<int> exifOrientation = std::nullopt) {
  std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
  heif_image* rawImage = nullptr;
  check(heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawImage), "creating");
  std::unique_ptr<heif_image, ImageRelease> image(rawImage);
  check(heif_image_add_plane(image.get(), heif_channel_interleaved, width, height, 8), "adding a plane");
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      std::fill_n(plane + y * stride + 3 * x, 3, quadrantLevel(x, y, width, height));
  heif_encoder* rawEncoder = nullptr;
  check(heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder), "an encoder");
  std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoder(rawEncoder, heif_encoder_release);
  check(heif_encoder_set_lossy_quality(encoder.get(), 90), "the quality");
  std::unique_ptr<heif_encoding_options, void (*)(heif_encoding_options*)> options(heif_encoding_options_alloc(),
                                                                                   heif_encoding_options_free);
  options->macOS_compatibility_workaround = 0;  // a clap box, not a grid, crops an odd size
  options->image_orientation = static_cast<heif_orientation>(orientation);
  heif_image_handle* rawHandle = nullptr;
  check(heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), &rawHandle), "encoding");
  std::unique_ptr<heif_image_handle, HandleRelease> handle(rawHandle);
  if (exifOrientation) {
    const auto exif = exifWithOrientation(*exifOrientation);
    check(heif_context_add_exif_metadata(context.get(), handle.get(), exif.data(), static_cast<int>(exif.size())),
          "adding Exif");
  }
  return writtenBy(context.get());
}

// One fixture: its coded size, the orientation its irot/imir stand for and, when it has one, the
// orientation its Exif says.
struct Fixture {
  std::string name;
  int width;
  int height;
  int orientation;
  std::optional<int> exifOrientation;
};

// Every rotation and mirror, two of them cropped to an odd clean aperture, and two whose Exif
// orientation disagrees with their rotation.
inline const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> all = {
      {"clap-63x47", 63, 47, 1, std::nullopt},         {"mirror-left-right", 64, 48, 2, std::nullopt},
      {"rotate-180", 64, 48, 3, 3},                    {"mirror-top-bottom", 64, 48, 4, std::nullopt},
      {"transpose-clap-63x47", 63, 47, 5, std::nullopt}, {"rotate-90-clockwise", 64, 48, 6, 6},
      {"transverse", 64, 48, 7, std::nullopt},         {"rotate-270-clockwise", 64, 48, 8, std::nullopt},
      {"rotate-90-exif-says-1", 64, 48, 6, 1},         {"unturned-exif-says-6", 64, 48, 1, 6},
  };
  return all;
}

}  // namespace tavrin::testing::heif
