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
// The first part of dye_filter: turns the dye set into its three weighting
// curves in place (dye_filter then builds every pixel's spectrum from them
// with pixel_spectrum).
void dye_weights(curvy &dyes);

// ---- One pixel of the film process ---------------------------------------
// The whole-image stages above run these on every pixel; the film engine
// builds its per-run tables from the same constants and runs these functions
// itself on the pixels it cannot take a shortcut for.

// The separation products in the order the filter stage applies them: the
// receiving channel of the pixel times a channel of the filter set. Then every
// channel is scaled by the gain.
struct separation_product {
  int ch;
  int filter_ch;
};
const int separation_product_count = 4;
extern const separation_product separation_products[separation_product_count];
extern const double separation_gain;
// The exposure divisors of the red, green and blue records.
extern const double exposure_divisors[3];

// P = xyz scaled by p.r, p.g, p.b per channel, then the channels merged.
void pixel_spectrum(curvy &P, const curvy &xyz, TovuPixel p);
// The separation products and the gain.
void pixel_separate(curvy &P, const curvy &filter);
// Each record times its sensitivity curve; returns the exposures with alpha.
TovuPixel pixel_exposure(curvy &P, const curvy &sens, float alpha);
// The divisor of the conversion back to colour: the sum of channel r of xyz.
double spectrum_divisor(const curvy &xyz);
// Each record times its colour-matching function; returns the colour.
TovuPixel pixel_colour(curvy &P, const curvy &xyz, double divisor, float alpha);

#endif
