// Failures of the image I/O layer: one exception type whose message names the file and whose
// kind tells the caller which of its reasons applies.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrin::imageio {

using Bytes = std::vector<std::uint8_t>;

class ImageIOError : public std::runtime_error {
 public:
  enum class Kind {
    unreadable,    // the file cannot be read, or its content is no image of a known type
    decodeFailed,  // a known type, but this image is damaged, unsupported or over the limit
    encodeFailed,  // the encoder refused the image, the type or a property
  };
  ImageIOError(Kind kind, std::string message) : std::runtime_error(std::move(message)), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

}  // namespace tavrin::imageio
