#ifndef FILM_TABLES_H
#define FILM_TABLES_H

// The spectral part of the film process, from a pixel's colour to the three
// quotients that become its new colour, reduced to tables built once per run
// from the curve sets.
//
// For output channel c the stages compute, for every sample i of the pixel's
// channel c, in this order and in double precision:
//
//   v = (p.r * Y[c][0][i] + p.g * Y[c][1][i]) + p.b * Y[c][2][i]
//   v = v * F[c][j][i]           for j = 0 .. steps[c] - 1
//
// and then the sum of v over i, running from 0.0 in sample order, divided by
// `divisor`. Y holds the colour-matching functions as the conversion to a
// spectrum puts them into channel c (zero where a channel takes no part);
// F the filter, sensitivity and colour-matching factors and the gain in the
// order the stages apply them. Where a product sets a sample to 0.0 (outside
// the span of its right operand) the table holds Y = 0 and factor 1 for every
// step up to it, so the sample starts from zero and meets only the factors
// that follow, exactly as in the stages.
//
// For a pixel with finite channels this gives the stages' result bit for
// bit, zero signs aside, which never reach the sum (it starts at +0.0).

#include <vector>

#include "curve.h"

const int film_max_steps = 8;
// Pixels evaluated together: the arithmetic runs across the pixels of a block
// so that the compiler can vectorise it, each pixel in the stages' order.
const int film_block_pixels = 64;

struct film_tables {
  int n[3] = {0, 0, 0};                      // samples of the pixel's channels r, g, b
  int steps[3] = {0, 0, 0};                  // factors applied to each sample of channel c
  std::vector<double> Y[3][3];               // [c][k][i]
  std::vector<double> F[3][film_max_steps];  // [c][j][i]
  double divisor = 0.0;
  // No table entry and not the divisor is NaN: the tables can stand in for
  // the stages for every pixel with finite channels.
  bool usable = false;
};

// Builds the tables for the normalised colour-matching set `xyz`, the
// separation filter set and the film sensitivity set.
film_tables build_film_tables(const curvy &xyz, const curvy &filter, const curvy &sens);
// The same with each pixel's spectrum built from `spectrum` (as pixel_spectrum
// builds it) instead of from xyz; xyz still turns the records back into a
// colour and gives the divisor.
film_tables build_film_tables(const curvy &spectrum, const curvy &xyz, const curvy &filter,
                              const curvy &sens);

// The quotients of n pixels (n <= film_block_pixels) with channels p0, p1,
// p2 (floats widened to double, as the stages widen them): out[c][l] for
// channel c of pixel l. Exact for pixels with finite channels when
// t.usable.
void evaluate_film_tables(const film_tables &t, int n, const double *p0, const double *p1,
                          const double *p2, double out[3][film_block_pixels]);

#endif
