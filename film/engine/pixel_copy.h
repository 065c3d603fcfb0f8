#ifndef PIXEL_COPY_H
#define PIXEL_COPY_H

// copy_pixels for a destination of the same layout as the source, walking
// the buffers row by row instead of column by column. Every pixel is read
// and written with getPixel's and setPixelColour's conversions, so the
// destination gets the same bytes. The range table lim gets the same values
// too: a minimum or maximum does not depend on the order the pixels come in,
// except for the sign of a minimum that ends at zero, which is that of the
// first zero in column order; the walk keeps track of it.
//
// Returns false, doing nothing, when the two pixmaps differ in width,
// height, bits or samples per pixel, or hold a format the pixel access
// does not accept.

#include "TovuPixmap.h"

bool copy_pixels_by_rows(const TovuPixmap &src, TovuPixmap &dst, float *lim);

// newPixmapLike(src) and copy_pixels_by_rows into it, for a caller with no
// further use for src, where the copy would keep every byte (8-bit pixmaps):
// dst takes over src's buffer instead, lim is widened as the copy widens it,
// and src is left without a buffer. Returns false, doing nothing, for every
// other pixmap.
bool move_pixels_by_rows(TovuPixmap &src, TovuPixmap &dst, float *lim);

#endif
