#ifndef LUT_LATTICE_H
#define LUT_LATTICE_H

// The colour lattice of a 3D LUT with n points per axis: n^3 RGB pixels in
// lattice order, red index fastest, then green, blue slowest, rows running
// on, so pixel number i + n j + n^2 k holds grid point (i, j, k). A .cube
// file lists its entries in this order, and a Hald CLUT of level L is the
// lattice of n = L^2 laid out L^3 pixels wide.

#include <functional>
#include <vector>

#include "TovuPixmap.h"

// Runs the film process over every pixel of a pixmap, in place.
using film_runner = std::function<void(TovuPixmap &)>;

// The 16-bit sample nearest to i / (n - 1), halves rounded up.
int lattice_sample16(int i, int n);
// The 8-bit sample equal to i / (n - 1), or -1 when no 8-bit sample is.
int lattice_sample8(int i, int n);

// The lattice of n points per axis as a 16-bit RGB pixmap of the given width;
// width divides n^3.
TovuPixmap lattice_pixmap16(int n, int width);

// The film process at the lattice's grid points, from 16-bit input pixels:
// lattice_pixmap16(n, width) run through `run`.
TovuPixmap processed_lattice16(int n, int width, const film_runner &run);

// Overwrites the entries of a processed 16-bit lattice whose grid colour is
// an exact 8-bit colour with the film process's result for that 8-bit colour,
// scaled to 16 bits (v * 257). Returns how many entries it replaced.
long replace_exact_8bit_entries(TovuPixmap &lattice, int n, const film_runner &run);

#endif
