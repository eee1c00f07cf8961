// A HEIF image's alpha item, and a copy of the file in which it stands alone (see heif_alpha.hpp).
#include "platform/imageio/heif/heif_alpha.hpp"

#include <algorithm>
#include <string_view>

#include "platform/imageio/codec.hpp"

namespace tavrin::imageio::detail::heif {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view alphaUrns[] = {"urn:mpeg:mpegB:cicp:systems:auxiliary:alpha", "urn:mpeg:hevc:2015:auxid:1"};

// The auxiliary type an auxC property names (after its version and flags, up to its NUL).
std::string_view auxiliaryType(std::span<const std::uint8_t> auxC) {
  if (auxC.size() < 5) return {};
  const auto* text = reinterpret_cast<const char*>(auxC.data() + 4);
  const std::string_view rest(text, auxC.size() - 4);
  return rest.substr(0, rest.find('\0'));
}

}  // namespace

std::optional<AlphaItem> alphaItemOf(const ItemTable& items, std::uint32_t image) {
  for (const std::uint32_t candidate : items.referringTo(image, "auxl")) {
    const std::string_view type = auxiliaryType(items.property(candidate, "auxC"));
    if (std::find(std::begin(alphaUrns), std::end(alphaUrns), type) == std::end(alphaUrns)) continue;
    AlphaItem alpha{candidate};
    const auto premultiplied = items.referencedFrom(image, "prem");
    alpha.premultiplied = std::find(premultiplied.begin(), premultiplied.end(), candidate) != premultiplied.end();
    alpha.ownTransformations = turned(items, candidate) || !items.property(candidate, "clap").empty();
    alpha.spatialExtent = items.property(candidate, "ispe").size() >= 12;
    return alpha;
  }
  return std::nullopt;
}

bool turned(const ItemTable& items, std::uint32_t item) {
  return !items.property(item, "irot").empty() || !items.property(item, "imir").empty();
}

Bytes withoutAlphaLink(std::span<const std::uint8_t> file, std::uint32_t image, std::uint32_t alpha) {
  Bytes copy(file.begin(), file.end());
  const auto iref = child(metaBody(file), "iref");
  if (iref.size() < 4) return copy;
  const std::size_t idBytes = iref[0] == 0 ? 2 : 4;
  for (const Box& reference : boxesIn(iref.subspan(4))) {
    if (reference.type != "auxl" || reference.body.size() < 2 * idBytes) continue;
    const auto read = [&](std::size_t at) -> std::uint32_t {
      return idBytes == 2 ? be16(&reference.body[at]) : be32(&reference.body[at]);
    };
    if (read(0) != alpha) continue;
    // From, a 16-bit count, then the items referred to.
    const std::size_t count = be16(&reference.body[idBytes]);
    for (std::size_t i = 0, at = idBytes + 2; i < count && at + idBytes <= reference.body.size(); ++i, at += idBytes) {
      if (read(at) != image) continue;
      // A reference type libheif does not know: the alpha item stands alone.
      const auto type = static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(reference.type.data()) - file.data());
      std::copy_n("xref", 4, copy.begin() + static_cast<std::ptrdiff_t>(type));
      break;
    }
  }
  return copy;
}

}  // namespace tavrin::imageio::detail::heif
