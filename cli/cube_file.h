#ifndef CUBE_FILE_H
#define CUBE_FILE_H

// The .cube 3D LUT text format: a TITLE line, comment lines saying what the
// entries hold, LUT_3D_SIZE n, DOMAIN_MIN 0 0 0 and DOMAIN_MAX 1 1 1 (after
// the size line, where every reader looks for them), then n^3 lines "r g b"
// with six decimals, red index fastest and blue slowest.

#include "TovuPixmap.h"

// A 16-bit sample divided by 65535, rounded to six decimals: "0.501961".
// Writes exactly 8 characters and returns the position after them.
char *format_cube_value(char *out, uint16_t sample);

// Writes a processed 16-bit lattice (lut_lattice.h) of n points per axis,
// laid out n^2 pixels wide and n high, as a .cube file at `path`. Fits
// saveAtomically (AtomicSave.h); prints nothing, leaving errno to say why it
// failed. Returns true only when the open, every write and the close
// succeeded.
bool saveCube(TovuPixmap lattice, const char *path, const char *shownName);

#endif
