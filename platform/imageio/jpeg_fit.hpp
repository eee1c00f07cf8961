// What of some properties' metadata a JPEG cannot hold: its Exif goes in one segment of at most
// 64 KB, its comment in one comment segment. The caller says what was left out.
#pragma once

#include <string>
#include <vector>

#include "platform/imageio/properties.hpp"

namespace tavrin::imageio {

// Takes out of `properties` what would not fit a JPEG, and says what it took, largest first
// ("the maker note (300000 bytes)"): an Exif too large for its segment loses its maker note first,
// then its largest values until it fits; a comment too long for its segment goes. Nothing else is
// touched; empty when everything fits.
std::vector<std::string> fitForJpeg(Properties& properties);

}  // namespace tavrin::imageio
