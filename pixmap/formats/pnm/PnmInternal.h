#ifndef PNM_INTERNAL_H
#define PNM_INTERNAL_H

// What the PNM readers (PnmRead.cpp, PnmBands.cpp) and the writers
// (PnmWrite.cpp) share: an image's header and the layout of its raster
// (PnmHeader.cpp), the scaling of stored samples to the pixmap's, and the
// machine's byte order.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "PnmStream.h"

namespace pnm {

struct PnmHeader {
  PnmKind kind = pnmColour;
  int width = 0;
  int height = 0;
  int depth = 0;             // samples per pixel
  int maxval = 0;            // 1 for bitmaps; unused in PFM
  bool littleEndian = true;  // PFM: a negative scale says little-endian
};

inline bool isAscii(PnmKind k) {
  return k == pnmAsciiBitmap || k == pnmAsciiGrey || k == pnmAsciiColour;
}
inline bool isFloat(PnmKind k) { return k == pnmFloatColour || k == pnmFloatGrey; }

// One line on standard error naming the input and what is wrong with it;
// nothing when the caller passed no name.
void reportBadFile(const char *name, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// The header of the next image, whichever kind it is.
PnmReadResult readHeader(FILE *f, const char *name, PnmHeader &h, PnmKind &kind);

// A raster as the file holds it, and as it is read into a pixmap first.
struct RasterLayout {
  int width, height, spp, bps;
  size_t bytes() const { return (size_t)width * height * spp * (bps / 8); }
};

// The binary raster of an image: bitmap rows are packed eight pixels to a
// byte, PFM samples are 4-byte floats.
RasterLayout storedLayout(const PnmHeader &h);

// The fewest bytes the raster takes in the file: a plain raster holds at
// least one character a sample (a digit; separators but in P1).
size_t rasterBytes(const PnmHeader &h);

// The bytes left in `f` when it is a regular file, else -1.
long long bytesLeftInFile(FILE *f);

// One-byte samples of maxval below 255 are stretched by 256 / maxval and
// limited to 255; with maxval 255 every byte keeps its value.
void rescale8(uint8_t *data, size_t count, int maxval);

// Two-byte samples are big-endian in the file; they become host-order 16-bit
// samples scaled so that maxval is 65535 (rounded to nearest; a sample
// above maxval is limited to 65535).
void convert16(uint8_t *data, size_t count, int maxval);

// Whether the machine stores the low byte of a number first.
bool hostIsLittleEndian();

}  // namespace pnm

#endif
