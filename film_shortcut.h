#ifndef FILM_SHORTCUT_H
#define FILM_SHORTCUT_H

// In exact arithmetic the chain of film_tables is linear in the pixel's
// channels: quotient c = sum over k of p_k * M[c][k]. The shortcut evaluates
// that 3x3 matrix in double,
//
//   q = (p.r * M[c][0] + p.g * M[c][1]) + p.b * M[c][2],
//
// together with a bound B(p) on how far q can lie from the quotient the
// stages compute in floating point:
//
//   B(p) = |p.r| * E[c][0] + |p.g| * E[c][1] + |p.b| * E[c][2] + E0[c].
//
// Derivation (u = 2^-53, g(n) = n u / (1 - n u)): a term of the stages'
// sum is n_f + 3 rounded operations away from its exact value (three for
// the colour-matching mix, one per factor), the sum of N terms adds g(N - 1)
// of the sum of magnitudes, the division one more u. The matrix entries are
// computed with the same number of roundings, and the 3x3 evaluation adds
// g(3) of sum |p_k M[c][k]|. So with A[c][k] = sum over i of
// |Y[c][k][i]| * prod_j |F[c][j][i]|,
//
//   |stages - q| <= sum_k |p_k| (2 g(L + N) A[c][k] / |divisor| + g(3) |M[c][k]|)
//
// with L = n_f + 3. E doubles that, which also covers the roundings of B
// itself and of q +- B. E0 covers underflow (each rounding into the subnormal
// range may add 2^-1075 absolutely, magnified by later factors and the
// division). A pixel is only taken when every |p_k| <= pmax, which keeps
// every intermediate of both computations far below overflow.
//
// A pixel whose result, stored, is the same for q - B and for q + B is
// stored the same for the stages' value, as every step from the quotient to
// the stored sample is monotone.

#include "film_tables.h"

struct film_shortcut {
  bool usable = false;  // every table entry finite, divisor finite and non-zero
  double M[3][3] = {};
  double E[3][3] = {};
  double E0[3] = {};
  double pmax = 0.0;
};

film_shortcut build_film_shortcut(const film_tables &t);

// q[c] and B(p)[c] for a pixel with |p_k| <= s.pmax.
inline void shortcut_estimate(const film_shortcut &s, const double p[3], double q[3],
                              double bound[3]) {
  const double a0 = p[0] < 0 ? -p[0] : p[0];
  const double a1 = p[1] < 0 ? -p[1] : p[1];
  const double a2 = p[2] < 0 ? -p[2] : p[2];
  for (int c = 0; c < 3; ++c) {
    q[c] = (p[0] * s.M[c][0] + p[1] * s.M[c][1]) + p[2] * s.M[c][2];
    bound[c] = ((a0 * s.E[c][0] + a1 * s.E[c][1]) + a2 * s.E[c][2]) + s.E0[c];
  }
}

#endif
