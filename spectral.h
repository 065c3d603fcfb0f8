#ifndef SPECTRAL_H
#define SPECTRAL_H

#include "TovuPixmap.h"
#include "curve.h"
#include "matrix.h"

// The film colour matrix from the peaks of a curve set.
void fill_film_col_matrix(curvy &col_ss, matrix &mat);

// Colour to spectrum and back through the colour-matching functions.
void xyz_spectral(TovuPixmap &img, curvy &xyz, curvy **specimg);
void spectral_xyz(curvy **specimg, curvy &xyz, TovuPixmap &img);

// Separation filters and film exposure.
void filter(curvy **specimg, curvy &filter);
void filmss(curvy **specimg, curvy &filter, TovuPixmap &img);

// Fills the spectral image from the dye curves instead.
void dye_filter(TovuPixmap &img, curvy &dyes, curvy **specimg);

#endif
