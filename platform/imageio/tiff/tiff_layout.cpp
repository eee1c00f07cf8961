// A directory's layout from its tags (size, samples, photometric, alpha, profile), and the
// integers of a classic TIFF's directory read from its bytes.
#include <algorithm>

#include "platform/imageio/tiff/tiff_private.hpp"

namespace tavrin::imageio::detail::tiff {

// Only SGILog or SGILog24 directories get the float data format; any other compression leaves the
// handle untouched, so calling it for every directory costs nothing.
void askForFloatLog(TIFF* tiff) {
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  if (compression == COMPRESSION_SGILOG || compression == COMPRESSION_SGILOG24)
    TIFFSetField(tiff, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
}

// Width and height are left at 0 when their tags are absent, which callers refuse as an image
// without pixels; the other tags fall back to libtiff's defaults. `extra` and `icc` point into the
// handle's tag storage and are only valid while it stays on this directory.
Layout layoutOf(TIFF* tiff) {
  Layout layout;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &layout.planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &layout.format);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &layout.compression);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &layout.inkSet);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &layout.extraCount, &layout.extra);
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.photometric)) {
    // Without the tag, as libtiff's RGBA reader takes it: one colour sample is gray, three RGB.
    const int colours = layout.samples - layout.extraCount;
    // Example: 4 samples with 1 extra gives 3 colours, so RGB; 2 samples with no extras gives 2,
    // so the layout is refused, though a photometric value is still filled in.
    if (colours != 1 && colours != 3) layout.refusal = "the photometric interpretation is missing";
    layout.photometric = colours == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  }
  switch (layout.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      break;
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_YCBCR:
    case PHOTOMETRIC_PALETTE:
      layout.model = graphics::ColorModel::rgb;
      // A palette image stores one index sample per pixel, yet its model is RGB because the colour
      // map expands it.
      layout.colorChannels = layout.photometric == PHOTOMETRIC_PALETTE ? 1 : 3;
      break;
    case PHOTOMETRIC_SEPARATED:
      layout.model = graphics::ColorModel::cmyk;
      layout.colorChannels = 4;
      // With no InkSet tag the default is CMYK, so only an explicit other ink set is refused.
      if (layout.inkSet != INKSET_CMYK) layout.refusal = "inks other than CMYK are not read";
      break;
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
      layout.model = graphics::ColorModel::lab;
      layout.colorChannels = 3;
      break;
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV:
      // Decoded by libtiff's SGILog codec to floating-point Y or XYZ, then turned into Lab.
      layout.model = graphics::ColorModel::lab;
      layout.colorChannels = layout.photometric == PHOTOMETRIC_LOGLUV ? 3 : 1;
      if (layout.compression != COMPRESSION_SGILOG && layout.compression != COMPRESSION_SGILOG24)
        layout.refusal = "LogLuv data needs SGILog compression";
      else if (layout.planar != PLANARCONFIG_CONTIG || layout.samples < layout.colorChannels)
        layout.refusal = "LogLuv data is read only with its samples together";
      break;
    default:
      layout.refusal = "the photometric interpretation is not one that is read";
  }
  // An extra sample is alpha only where ExtraSamples says so; the first such one is taken.
  const std::uint16_t extras = layout.samples > layout.colorChannels ? layout.samples - layout.colorChannels : 0;
  // The bound keeps `i` within both the samples beyond colour and the ExtraSamples array. Example:
  // RGB with 5 samples and ExtraSamples {unspecified, unassociated} gives extras 2; i=1 matches,
  // so alphaSample is 3+1=4.
  for (std::uint16_t i = 0; i < std::min(extras, layout.extraCount) && layout.extra != nullptr; ++i) {
    if (layout.extra[i] != EXTRASAMPLE_ASSOCALPHA && layout.extra[i] != EXTRASAMPLE_UNASSALPHA) continue;
    layout.alpha = true;
    layout.associated = layout.extra[i] == EXTRASAMPLE_ASSOCALPHA;
    layout.alphaSample = static_cast<std::uint16_t>(layout.colorChannels + i);
    break;
  }
  std::uint32_t iccLength = 0;
  void* icc = nullptr;
  // The span is not copied; it borrows libtiff's buffer for the profile.
  if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc != nullptr)
    layout.icc = {static_cast<const std::uint8_t*>(icc), iccLength};
  return layout;
}

// The order matters: LogL/LogLuv is accepted before the tile and YCbCr checks could send it to the
// RGBA reader.
bool readsByScanline(TIFF* tiff, const Layout& layout) {
  // SGILog data is only ever read as floating point, never through the RGBA reader's 8-bit curve.
  if (layout.photometric == PHOTOMETRIC_LOGL || layout.photometric == PHOTOMETRIC_LOGLUV) return true;
  // Tiles are read as such when their samples are whole bytes.
  if (TIFFIsTiled(tiff) && (layout.bits < 8 || layout.photometric == PHOTOMETRIC_YCBCR)) return false;
  // Untiled YCbCr goes by scanline only when JPEG-compressed; any other compression falls to the
  // RGBA reader.
  if (layout.photometric == PHOTOMETRIC_YCBCR) return layout.compression == COMPRESSION_JPEG;
  if (layout.samples < layout.colorChannels) return false;
  if (layout.format == SAMPLEFORMAT_IEEEFP) return layout.bits == 32 || layout.bits == 64;
  if (layout.format != SAMPLEFORMAT_UINT && layout.format != SAMPLEFORMAT_INT) return false;
  if (layout.bits == 8 || layout.bits == 16) return true;
  // Sub-byte samples are unpacked only for a single sample; 4-bit RGB, for example, returns false.
  return (layout.bits == 1 || layout.bits == 2 || layout.bits == 4) && layout.samples == 1;
}

bool dataWithinFile(TIFF* tiff, std::uint64_t fileSize) {
  const bool tiled = TIFFIsTiled(tiff) != 0;
  const std::uint32_t blocks = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
  std::uint64_t* offsets = nullptr;
  std::uint64_t* counts = nullptr;
  // Missing offset or byte-count tags count as out of the file.
  if (!TIFFGetField(tiff, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) ||
      !TIFFGetField(tiff, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) || offsets == nullptr ||
      counts == nullptr)
    return false;
  for (std::uint32_t i = 0; i < blocks; ++i)
    if (counts[i] != 0 && (offsets[i] > fileSize || counts[i] > fileSize - offsets[i])) return false;
  return true;
}

std::size_t typeSize(std::uint32_t type) {
  switch (type) {
    case TIFF_BYTE: case TIFF_ASCII: case TIFF_SBYTE: case TIFF_UNDEFINED: return 1;
    case TIFF_SHORT: case TIFF_SSHORT: return 2;
    case TIFF_LONG: case TIFF_SLONG: case TIFF_FLOAT: return 4;
    case TIFF_RATIONAL: case TIFF_SRATIONAL: case TIFF_DOUBLE: return 8;
    // Any type not listed above yields 0, so callers can tell it apart from every known size.
    default: return 0;
  }
}

}  // namespace tavrin::imageio::detail::tiff
