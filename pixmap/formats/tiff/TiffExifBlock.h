#ifndef TIFF_EXIF_BLOCK_H
#define TIFF_EXIF_BLOCK_H

// A TIFF file's EXIF directory as an EXIF block (ImageMetadata::exif), so
// that a TIFF's camera fields reach a JPEG or PNG output.

#include <tiffio.h>

#include <string>

// The EXIF block of the file open in `tif` (read with pread on its
// descriptor, the library's position untouched): a first directory holding
// the file's descriptive text tags (make, model, date, artist...) and the
// pointer to a copy of its EXIF directory, every value moved into the
// block. Empty when the file has no EXIF directory, is a BigTIFF, or the
// directory cannot be read whole.
std::string tiffExifBlock(TIFF *tif);

#endif
