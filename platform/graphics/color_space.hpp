// Colour spaces: the stand-in for the desktop platform's colour-space object. A space is an
// immutable, shared value that carries an ICC profile (built with LittleCMS from published
// parameters for the named spaces, or taken from a file) and the colour model it describes.
//
// Thread safety: a ColorSpace holds only bytes and plain values. LittleCMS is always used
// through a context made for the call (see lcms.hpp), so two threads never share LittleCMS state.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::graphics {

// The colour models a space can describe; the numbers are those the application code compares.
enum class ColorModel : int {
  unknown = -1,
  monochrome = 0,
  rgb = 1,
  cmyk = 2,
  lab = 3,
  deviceN = 4,
  indexed = 5,
  pattern = 6,
  xyz = 7,
};

// Names of the spaces that ColorSpace::named builds (the standard catalogue plus the defaults the
// decoders fall back on).
namespace names {
inline constexpr std::string_view sRGB = "sRGB";
inline constexpr std::string_view displayP3 = "DisplayP3";
inline constexpr std::string_view adobeRGB1998 = "AdobeRGB1998";
inline constexpr std::string_view rommRGB = "ROMMRGB";
inline constexpr std::string_view itur2020 = "ITUR_2020";
inline constexpr std::string_view dciP3 = "DCIP3";
inline constexpr std::string_view linearSRGB = "LinearSRGB";
inline constexpr std::string_view genericGrayGamma2_2 = "GenericGrayGamma2_2";
// A plain CMYK space for CMYK images that carry no profile (naive ink model, no ink limit).
inline constexpr std::string_view genericCMYK = "GenericCMYK";
// CIE L*a*b* relative to D50, the space of Lab images.
inline constexpr std::string_view genericLab = "GenericLab";
}  // namespace names

class ColorSpace;
using ColorSpacePtr = std::shared_ptr<const ColorSpace>;

class ColorSpace {
 public:
  // The space of one of the names above, or null for an unknown name. Spaces are built once per
  // process and shared afterwards.
  [[nodiscard]] static ColorSpacePtr named(std::string_view name);
  // A space from an ICC profile, or null when the bytes are no profile LittleCMS can build a
  // transform from (device links, abstract and named-colour profiles, damaged data) and, for RGB
  // and gray, which may be conversion targets, also to. A CMYK (or other) profile that only
  // converts towards colour serves as a source.
  [[nodiscard]] static ColorSpacePtr fromIccData(std::span<const std::uint8_t> icc);
  // An RGB space from CIE xy chromaticities and a pure power-law transfer (as PNG's cHRM and gAMA
  // describe one); gamma is the decoding exponent (2.2 for a file gamma of 1/2.2). Null when the
  // parameters describe no space.
  [[nodiscard]] static ColorSpacePtr rgbFromChromaticities(double whiteX, double whiteY, double redX, double redY,
                                             double greenX, double greenY, double blueX,
                                             double blueY, double gamma);
  // A gray space with a D50 white and a pure power-law transfer of the given decoding exponent.
  [[nodiscard]] static ColorSpacePtr grayWithGamma(double gamma);

  ColorModel model() const { return model_; }
  // Number of colour components (without alpha): 1 for gray, 3 for RGB and Lab, 4 for CMYK.
  int componentCount() const { return componentCount_; }
  // The profile's bytes; never empty.
  const std::vector<std::uint8_t>& iccData() const { return icc_; }
  // The name this space was made by (see names), empty for a space made from ICC data.
  const std::string& name() const { return name_; }
  // The profile's description text ("sRGB IEC61966-2.1"); may be empty.
  const std::string& description() const { return description_; }

  // Made only by the factories above; public for std::make_shared.
  struct Private {};
  ColorSpace(Private, std::string name, std::vector<std::uint8_t> icc, ColorModel model,
             int componentCount, std::string description);

 private:
  std::string name_;
  std::vector<std::uint8_t> icc_;
  ColorModel model_;
  int componentCount_;
  std::string description_;
};

}  // namespace tavrin::graphics
