#ifndef HALD_IMAGE_H
#define HALD_IMAGE_H

// Hald CLUT images: the lattice of L^2 points per axis (lut_lattice.h) laid
// out as an L^3 x L^3 image, red index fastest, rows running on, 16 bits per
// sample.

#include <string>

#include "TovuPixmap.h"
#include "lut_lattice.h"

struct hald_entries {
  TovuPixmap image;
  // Entries whose grid colour is an exact 8-bit colour: they hold the
  // process's 8-bit result times 257, the others its result for 16-bit input.
  long from_8bit = 0;
  long total = 0;
};

// The film process as a Hald CLUT of the given level (2 to 16).
hald_entries hald_image(int level, const film_runner &run);

// Whether the image writer that a file name selects keeps 16-bit RGB samples
// and other programs read its files (PNG, TIFF, binary PPM, PAM; names in any
// case, as the writers take them; not a name that says grey, ".pgm"); a Hald
// written with 8 bits cannot hold the process at the lattice's grid points.
bool hald_name_supported(const char *filename);

// The names hald_name_supported takes, for messages: ".png, .tif, ... or
// .pam".
std::string hald_name_list();

#endif
