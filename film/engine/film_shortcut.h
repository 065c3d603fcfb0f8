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

// The shortcut for 8-bit colour pixels in single precision, from the
// integer samples to the integer samples, so that a vector holds twice as
// many pixels as in double.
//
// The film matrix turns samples s_j into k_c = floor(h(clamp01(fl32(v))))
// with v = ((m0 R0 + m1 R1) + m2 R2) + m3 in double, R_j = fl32(s_j / 255)
// and h(x) = 255 x + 0.5 in double. Let u = 2^-24, Y1 = m0 s0 + m1 s1 +
// m2 s2 + 255 m3 + 0.5 (real) and K1 = 255 (|m0| + |m1| + |m2| + |m3|) + 1.
// z = 255 fl32(v) + 0.5 lies within 3 u K1 of Y1: u K1 for the R_j, u K1
// (generously) for the double roundings of v, u K1 for fl32(v). The stored
// k_c is floor(h(x)), and h(x) lies within 2^-44 of 255 x + 0.5 =
// clamp(z, 0.5, 255.5); that can only cross an integer away from the
// clamp's ends, which lie half a step from every integer, so it merely
// widens the interval of z by 2^-44, well inside u K1.
//
// This evaluates y1 = ((m0' s0 + m1' s1) + m2' s2) + c1 in float, with
// m_j' = fl32(m_j) and c1 = fl32(255 m3 + 0.5): |y1 - Y1| <= u K1 for the
// rounded coefficients plus gamma(4) (1 + u) K1 for the four operations, so
// below 5.01 u K1. With e1 = 16 u K1, fl32(y1 - e1) and fl32(y1 + e1) (each
// rounded by at most u (|y1| + e1)) enclose z and its 2^-44; clamped into
// [0.5, 255.5] and truncated, when they give the same integer, every value
// between gives it: that is the stored sample.
//
// The end is the same with the quotient Q of the stages: the stored sample
// is floor(h(clamp01(fl32(Q)))), and q, the shortcut's estimate for the
// channels p_j = fl32(k_j / 255) the stages read back, lies within
// B(1, 1, 1) of Q (B grows with the channels, which are at most 1). With
// Y2 = M0 k0 + M1 k1 + M2 k2 + 0.5 and K2 = 255 (|M0| + |M1| + |M2|) + 1,
// 255 Q + 0.5 is within 3 u K2 + 255 B of Y2 as above, and
// y2 = ((M0' k0 + M1' k1) + M2' k2) + 0.5 in float within 5.01 u K2. So
// e2 = 16 u K2 + 2 x 255 B.
struct film_shortcut8 {
  bool usable = false;  // everything finite, and the bounds well below a step
  float m[3][3] = {};
  float c1[3] = {};
  float e1[3] = {};
  float M[3][3] = {};
  float e2[3] = {};
};

// With gains g[c] (film_engine_look) the stored sample is that of G =
// fl32(fl32(Q) g) instead: M holds fl32(g M) and K2 = 255 g (|M0| + |M1| +
// |M2|) + 1. 255 G + 0.5 lies within 255 g |Q| 2.0001 u of 255 g Q + 0.5,
// and |Q| <= |M0| + |M1| + |M2| + B, so within about 2 u K2 more than above;
// the shortcut's bound scales by g. So e2 = 18 u K2 + 2 x 255 g B.
//
// For the film matrix's coefficients (rows of pix_mat_rgb) and the shortcut
// of the run; `gain` null for none.
film_shortcut8 build_film_shortcut8(const double mat[3][4], const film_shortcut &s,
                                    const double *gain = nullptr);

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
