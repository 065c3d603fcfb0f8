#ifndef PIXMAP_ORIENTATION_H
#define PIXMAP_ORIENTATION_H

// Turning a picture upright: the pixels rearranged so that an image stored
// with EXIF/TIFF Orientation 1..8 reads as Orientation 1 (rows top to
// bottom, columns left to right as shown).

#include "TovuPixmap.h"

// A new pixmap holding p as its Orientation `orientation` says to show it
// (for 5..8 width and height change places); the samples are moved, never
// changed. The empty pixmap when there is no memory for it. p is left as
// it is.
TovuPixmap orientedPixmap(TovuPixmap p, int orientation);

#endif
