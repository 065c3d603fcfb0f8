#ifndef EXIF_BLOCK_H
#define EXIF_BLOCK_H

// The EXIF fields the program reads or changes (the Orientation of the
// first image directory, its resolution, the pixel dimensions after a turn)
// in an EXIF block as ImageMetadata holds it (TIFF structure, no
// "Exif\0\0" prefix). Everything else in the block is kept.

#include <string>

#include "ImageMetadata.h"

// An EXIF block as a file stores it, as ImageMetadata holds it: a leading
// "Exif\0\0" (which some files put in PNG and WebP chunks too) is dropped.
std::string exifBlockFrom(const void *stored, size_t size);

// The Orientation the block names, 1..8; 0 when it names none (or the block
// cannot be read).
int exifOrientation(const std::string &exif);

// Fills meta's resolution from the block's XResolution, YResolution and
// ResolutionUnit (the first image directory's) when it names them; for
// files whose resolution lives only in EXIF (a camera's JPEG without a
// JFIF header).
void readExifResolution(const std::string &exif, ImageMetadata *meta);

// The block with its Orientation set to `orientation` (1..8); an empty block
// gives a new one holding only that field. An unreadable block gives the
// empty string.
std::string exifWithOrientation(const std::string &exif, int orientation);

// The block of a picture turned upright from `orientation`: for a quarter
// turn (5..8) its PixelXDimension and PixelYDimension exchanged, so that
// they stay the picture's width and height. (The Orientation itself is
// written by exifForOutput.) Any other block is given back as it is.
std::string exifTurnedUpright(const std::string &exif, int orientation);

// The EXIF block a writer puts in its file for `meta`: the block as it came
// when it already names meta.orientation (or no orientation is given),
// otherwise the block with meta.orientation written into it.
std::string exifForOutput(const ImageMetadata &meta);

#endif
