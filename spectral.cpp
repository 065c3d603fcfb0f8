#include "spectral.h"

// ---- Film colour matrix --------------------------------------------------

// Row i holds the y values of the three channels at channel i's peak sample,
// so the diagonal is each channel's own maximum. A channel that has no sample
// at another channel's peak index contributes 0 there.
void fill_film_col_matrix(curvy &col_ss, matrix &mat) {
  int max[3];
  for (int i = 0; i < 3; ++i) max[i] = col_ss.max_y(i);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const double val =
          max[i] < col_ss.sz(j) ? col_ss.get(static_cast<char>(j), 1, static_cast<char>(max[i])) : 0.0;
      mat.set(i, j, val);
    }
}

// ---- Colour to spectrum and back, filters, film, dyes --------------------
// (provisional; the film process work replaces this section)

void xyz_spectral(TovuPixmap &, curvy &, curvy **) {}
void spectral_xyz(curvy **, curvy &, TovuPixmap &) {}
void filter(curvy **, curvy &) {}
void filmss(curvy **, curvy &, TovuPixmap &) {}
void dye_filter(TovuPixmap &, curvy &, curvy **) {}
