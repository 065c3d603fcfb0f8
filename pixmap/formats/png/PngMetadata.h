#ifndef PNG_METADATA_H
#define PNG_METADATA_H

// What a PNG file carries besides its image data: the ICC profile (iCCP),
// EXIF (eXIf), XMP (iTXt "XML:com.adobe.xmp"), resolution (pHYs) and the
// colour chunks gAMA, cHRM and sRGB.

#include <png.h>

#include <string>
#include <vector>

#include "ImageMetadata.h"

// Fills `meta` from what libpng read: call after png_read_end(png, info),
// so that chunks after the image data count too.
void readPngMetadata(png_structp png, png_infop info, ImageMetadata *meta);

// One chunk as the file holds it, without its length and CRC.
struct PngChunk {
  char type[5];      // four letters and a NUL
  std::string data;  // the chunk's data
};

// The chunks that carry `meta`, in an order valid before the first IDAT
// (gAMA, cHRM, iCCP or else sRGB, pHYs, eXIf, iTXt). A writer puts them
// between IHDR and the image data. `colourChannels` (3 or 1) are the
// file's, `shownName` names it in notes.
std::vector<PngChunk> pngMetadataChunks(const ImageMetadata &meta, int colourChannels,
                                        const char *shownName);

#endif
