// A directory's layout from its tags (size, samples, photometric, alpha, profile), and the
// integers of a classic TIFF's directory read from its bytes.
#include "platform/imageio/tiff/tiff_private.hpp"

namespace tavrin::imageio::detail::tiff {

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
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.photometric))
    layout.photometric = layout.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &layout.extraCount, &layout.extra);
  switch (layout.photometric) {
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_YCBCR:
    case PHOTOMETRIC_PALETTE:
      layout.model = graphics::ColorModel::rgb;
      layout.colorChannels = layout.photometric == PHOTOMETRIC_PALETTE ? 1 : 3;
      break;
    case PHOTOMETRIC_SEPARATED:
      layout.model = graphics::ColorModel::cmyk;
      layout.colorChannels = 4;
      break;
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
      layout.model = graphics::ColorModel::lab;
      layout.colorChannels = 3;
      break;
    default:
      layout.model = graphics::ColorModel::monochrome;
      layout.colorChannels = 1;
  }
  if (layout.samples > layout.colorChannels) {
    // The first extra sample is alpha unless declared otherwise; an undeclared extra counts as alpha.
    const std::uint16_t kind = layout.extraCount > 0 && layout.extra != nullptr ? layout.extra[0] : EXTRASAMPLE_UNASSALPHA;
    layout.alpha = kind == EXTRASAMPLE_ASSOCALPHA || kind == EXTRASAMPLE_UNASSALPHA || kind == EXTRASAMPLE_UNSPECIFIED;
    layout.associated = kind == EXTRASAMPLE_ASSOCALPHA;
  }
  std::uint32_t iccLength = 0;
  void* icc = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc != nullptr)
    layout.icc = {static_cast<const std::uint8_t*>(icc), iccLength};
  return layout;
}

bool readsByScanline(TIFF* tiff, const Layout& layout) {
  // Tiles are read as such when their samples are whole bytes.
  if (TIFFIsTiled(tiff) && (layout.bits < 8 || layout.photometric == PHOTOMETRIC_YCBCR)) return false;
  if (layout.photometric == PHOTOMETRIC_YCBCR) return layout.compression == COMPRESSION_JPEG;
  if (layout.samples < layout.colorChannels) return false;
  if (layout.format == SAMPLEFORMAT_IEEEFP) return layout.bits == 32;
  if (layout.format != SAMPLEFORMAT_UINT && layout.format != SAMPLEFORMAT_INT) return false;
  if (layout.bits == 8 || layout.bits == 16) return true;
  return (layout.bits == 1 || layout.bits == 2 || layout.bits == 4) && layout.samples == 1;
}

std::size_t typeSize(std::uint32_t type) {
  switch (type) {
    case TIFF_BYTE: case TIFF_ASCII: case TIFF_SBYTE: case TIFF_UNDEFINED: return 1;
    case TIFF_SHORT: case TIFF_SSHORT: return 2;
    case TIFF_LONG: case TIFF_SLONG: case TIFF_FLOAT: return 4;
    case TIFF_RATIONAL: case TIFF_SRATIONAL: case TIFF_DOUBLE: return 8;
    default: return 0;
  }
}

}  // namespace tavrin::imageio::detail::tiff
