// Small images written by the tests themselves.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/graphics/color_space.hpp"
#include "platform/graphics/image.hpp"
#include "platform/imageio/image_destination.hpp"

namespace tavrin::quickaction::testing {

// An opaque 8-bit sRGB gradient of width × height, encoded as `typeIdentifier` at `path`.
inline void writeGradient(const std::filesystem::path& path, std::string_view typeIdentifier,
                          std::size_t width = 8, std::size_t height = 6) {
  const std::size_t stride = width * 3 + 5;  // padded rows
  auto pixels = std::make_shared<tavrin::graphics::PixelVector>(stride * height, 0);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      std::uint8_t* p = pixels->data() + y * stride + x * 3;
      p[0] = static_cast<std::uint8_t>(x * 255 / width);
      p[1] = static_cast<std::uint8_t>(y * 255 / height);
      p[2] = 128;
    }
  }
  const graphics::Image image(width, height, 8, 24, stride,
                              graphics::ColorSpace::named(graphics::names::sRGB),
                              graphics::AlphaInfo::none, graphics::ByteOrder::byteOrderDefault, pixels);
  const imageio::Bytes bytes = imageio::encodeImage(image, typeIdentifier, {});
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// An opaque 8-bit sRGB image of random noise (which compresses badly, so the file is about as large
// as its pixels), encoded as `typeIdentifier` at `path`.
inline void writeNoise(const std::filesystem::path& path, std::string_view typeIdentifier,
                       std::size_t width, std::size_t height,
                       const imageio::Properties& properties = {}) {
  const std::size_t stride = width * 3;
  auto pixels = std::make_shared<tavrin::graphics::PixelVector>(stride * height, 0);
  std::uint32_t state = 2463534242u;
  for (std::uint8_t& byte : *pixels) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<std::uint8_t>(state);
  }
  const graphics::Image image(width, height, 8, 24, stride,
                              graphics::ColorSpace::named(graphics::names::sRGB),
                              graphics::AlphaInfo::none, graphics::ByteOrder::byteOrderDefault, pixels);
  const imageio::Bytes bytes = imageio::encodeImage(image, typeIdentifier, properties);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tavrin::quickaction::testing
