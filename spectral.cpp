#include "spectral.h"

// ---- Film colour matrix --------------------------------------------------
// (provisional; the matrix work replaces this section)

void fill_film_col_matrix(curvy &, matrix &) {}

// ---- Colour to spectrum and back, filters, film, dyes --------------------
// (provisional; the film process work replaces this section)

void xyz_spectral(TovuPixmap &, curvy &, curvy **) {}
void spectral_xyz(curvy **, curvy &, TovuPixmap &) {}
void filter(curvy **, curvy &) {}
void filmss(curvy **, curvy &, TovuPixmap &) {}
void dye_filter(TovuPixmap &, curvy &, curvy **) {}
