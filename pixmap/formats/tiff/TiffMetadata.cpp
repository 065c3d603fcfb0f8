/*
 * Carries the profile, XMP, resolution and orientation between an open libtiff handle and an
 * ImageMetadata. Reading copies what it takes, so the strings outlive the handle, which loadTIFF
 * closes right after. A missing or unusable resolution or orientation leaves that field of the
 * target untouched, while a missing profile or XMP packet empties its string. Writing sets a tag
 * only when there is a value for it.
 */
#include "TiffMetadata.h"

#include <cstdint>
#include <string>

#include "IccProfile.h"
#include "TiffExifBlock.h"

namespace {

// A tag holding bytes (the profile, the XMP packet), empty when absent.
std::string byteTag(TIFF *tif, uint32_t tag) {
  uint32_t count = 0;
  void *data = nullptr;
  if (!TIFFGetField(tif, tag, &count, &data) || !data) return std::string();
  return std::string(static_cast<const char *>(data), count);
}

void readResolution(TIFF *tif, ImageMetadata *meta) {
  // libtiff stores through these pointers, so the variables must have the tag's own types: float
  // for the resolutions, a 16-bit integer for the unit.
  float x = 0, y = 0;
  uint16_t unit = RESUNIT_INCH;
  if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) || !TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y))
    return;
  // Written as a negation so that NaN is turned away along with zero and negative values.
  if (!(x > 0) || !(y > 0)) return;
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  meta->xResolution = x;
  meta->yResolution = y;
  meta->resolutionUnit = unit == RESUNIT_INCH         ? ResolutionUnit::inch
                         : unit == RESUNIT_CENTIMETER ? ResolutionUnit::centimetre
                                                      : ResolutionUnit::none;
}

}  // namespace

void readTiffMetadata(TIFF *tif, ImageMetadata *meta) {
  meta->icc = byteTag(tif, TIFFTAG_ICCPROFILE);
  meta->xmp = byteTag(tif, TIFFTAG_XMLPACKET);
  meta->exif = tiffExifBlock(tif);
  readResolution(tif, meta);
  uint16_t orientation = 0;
  if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 && orientation <= 8)
    meta->orientation = orientation;
}

void setTiffMetadataTags(TIFF *tif, const ImageMetadata &meta, int colourChannels,
                         const char *shownName) {
  if (const std::string *icc = iccProfileToWrite(meta, colourChannels, shownName))
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(icc->size()), icc->data());
  if (!meta.xmp.empty())
    TIFFSetField(tif, TIFFTAG_XMLPACKET, static_cast<uint32_t>(meta.xmp.size()), meta.xmp.data());
  if (meta.hasResolution()) {
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(meta.xResolution));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(meta.yResolution));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT,
                 meta.resolutionUnit == ResolutionUnit::inch         ? RESUNIT_INCH
                 : meta.resolutionUnit == ResolutionUnit::centimetre ? RESUNIT_CENTIMETER
                                                                     : RESUNIT_NONE);
  }
  if (meta.orientation >= 1 && meta.orientation <= 8)
    TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<uint16_t>(meta.orientation));
}
