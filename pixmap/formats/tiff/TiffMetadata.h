#ifndef TIFF_METADATA_H
#define TIFF_METADATA_H

// What a TIFF directory carries besides the image, taken from and given to
// an open libtiff handle: the ICC profile (tag 34675), XMP (tag 700),
// resolution and its unit, and the Orientation; the EXIF directory is read
// (TiffExifBlock.h) but not written.

#include <tiffio.h>

#include "ImageMetadata.h"

// Fills `meta` from the current directory.
void readTiffMetadata(TIFF *tif, ImageMetadata *meta);

// Sets the tags for `meta` in the directory being written, before its first
// row; `colourChannels` (3 or 1) are the file's, `shownName` names it in
// notes.
void setTiffMetadataTags(TIFF *tif, const ImageMetadata &meta, int colourChannels,
                         const char *shownName);

#endif
