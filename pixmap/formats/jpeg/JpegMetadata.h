#ifndef JPEG_METADATA_H
#define JPEG_METADATA_H

// What a JPEG file carries besides its image data, taken from and given to
// an open libjpeg handle: the ICC profile (APP2 ICC_PROFILE chunks), EXIF
// and XMP (APP1) and the JFIF density.

#include <cstdio>  // before jpeglib.h, which uses FILE and size_t

#include <jpeglib.h>

#include "ImageMetadata.h"

// Before jpeg_read_header: asks the library to keep the markers that hold
// metadata.
void keepJpegMetadataMarkers(j_decompress_ptr cinfo);

// After jpeg_read_header: fills `meta` from the kept markers and the JFIF
// header.
void readJpegMetadata(j_decompress_ptr cinfo, ImageMetadata *meta);

// After jpeg_set_defaults, before jpeg_start_compress: the JFIF density.
void setJpegDensity(j_compress_ptr cinfo, const ImageMetadata &meta);

// After jpeg_start_compress, before the first row: EXIF, XMP and the
// profile as markers. What does not fit a marker is left out with a note on
// standard error naming `shownName`.
void writeJpegMetadata(j_compress_ptr cinfo, const ImageMetadata &meta, const char *shownName);

#endif
