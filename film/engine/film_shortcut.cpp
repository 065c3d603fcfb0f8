/*
 * Collapses the per-sample film tables into a 3x3 matrix with error bounds, so a pixel's quotients
 * can be estimated without walking the samples. The first builder sums the tables in double; the
 * second takes its result, with the colour matrix and optional gains, and prepares float
 * coefficients and bounds for 8-bit samples. Either returns a result with usable false when its
 * inputs or bounds fail the checks, so callers must test that flag first.
 */
#include "film_shortcut.h"

#include <algorithm>
#include <cmath>

namespace {

const double unit_roundoff = std::ldexp(1.0, -53);

double gamma_n(int n) {
  double nu = n * unit_roundoff;
  return nu / (1.0 - nu);
}

bool all_finite(const std::vector<double> &v) {
  for (double d : v)
    if (!std::isfinite(d)) return false;
  return true;
}

bool tables_finite(const film_tables &t) {
  // Stricter than t.usable, which only rules out NaN: infinities and a zero divisor would ruin the
  // sums and quotients below.
  if (!t.usable || !std::isfinite(t.divisor) || t.divisor == 0.0) return false;
  for (int c = 0; c < 3; ++c) {
    for (int k = 0; k < 3; ++k)
      if (!all_finite(t.Y[c][k])) return false;
    for (int j = 0; j < t.steps[c]; ++j)
      if (!all_finite(t.F[c][j])) return false;
  }
  return true;
}

}  // namespace

film_shortcut build_film_shortcut(const film_tables &t) {
  film_shortcut s;
  if (!tables_finite(t)) return s;
  const double absdiv = std::fabs(t.divisor);
  // The largest magnitude any intermediate may reach for a pixel whose
  // channels are at most 1 in magnitude, and the largest result.
  double reach = 1.0;
  for (int c = 0; c < 3; ++c) {
    const int n = t.n[c];
    double A[3] = {0.0, 0.0, 0.0};
    double growth = 1.0;  // largest product of max(1, |factor|) along a chain
    for (int i = 0; i < n; ++i) {
      double g = 1.0, prod = 1.0, mix = 0.0;
      for (int k = 0; k < 3; ++k) mix += std::fabs(t.Y[c][k][i]);
      for (int j = 0; j < t.steps[c]; ++j) {
        prod *= t.F[c][j][i];
        // Bounds every partial product, not just the last: factors 100 and 0.01 give prod 1 but g
        // 100.
        g *= std::max(1.0, std::fabs(t.F[c][j][i]));
      }
      growth = std::max(growth, g);
      reach = std::max(reach, mix * g);
      for (int k = 0; k < 3; ++k) {
        s.M[c][k] += t.Y[c][k][i] * prod;
        // Magnitudes cannot cancel: terms 3 and -3 leave M at 0 but A at 6, so the error bound
        // survives.
        A[k] += std::fabs(t.Y[c][k][i] * prod);
      }
    }
    // L + N of the header plus two spare: 5 steps and 400 samples give 410.
    const int rounds = t.steps[c] + 3 + n + 2;
    double sumA = 0.0;
    for (int k = 0; k < 3; ++k) {
      s.M[c][k] /= t.divisor;
      s.E[c][k] =
          2.0 * (2.0 * gamma_n(rounds) * (A[k] / absdiv) + gamma_n(4) * std::fabs(s.M[c][k]));
      sumA += A[k];
    }
    reach = std::max({reach, sumA * n, sumA / absdiv});
    const double ops = static_cast<double>(n) * (t.steps[c] + 4) + 16.0;
    s.E0[c] = std::max(8.0 * ops * std::ldexp(1.0, -1074) * growth * std::max(1.0, 1.0 / absdiv),
                       std::ldexp(1.0, -1070));
  }
  // An infinite reach makes pmax 0, which the next test rejects.
  s.pmax = std::ldexp(1.0, 900) / reach;
  bool finite = std::isfinite(s.pmax) && s.pmax > 0.0;
  for (int c = 0; c < 3; ++c) {
    finite = finite && std::isfinite(s.E0[c]);
    for (int k = 0; k < 3; ++k)
      finite = finite && std::isfinite(s.M[c][k]) && std::isfinite(s.E[c][k]);
  }
  s.usable = finite;
  return s;
}

namespace {

// The float nearest to v from above: a bound that stays a bound.
float float_above(double v) {
  float f = static_cast<float>(v);
  // The cast may round down: 0.7 becomes about 0.69999999, so the next float, about 0.70000005, is
  // returned.
  return static_cast<double>(f) >= v ? f : std::nextafter(f, HUGE_VALF);
}

}  // namespace

film_shortcut8 build_film_shortcut8(const double mat[3][4], const film_shortcut &s,
                                    const double *gain) {
  film_shortcut8 f;
  // Stored samples give channels up to 1, so pmax must reach that for the bounds to hold.
  if (!s.usable || s.pmax < 1.0) return f;
  const double u = std::ldexp(1.0, -24);
  const double one[3] = {1.0, 1.0, 1.0};
  double q[3], bound[3];
  // Only bound is used; E is non-negative, so full channels give its maximum over [0, 1].
  shortcut_estimate(s, one, q, bound);
  bool usable = true;
  for (int c = 0; c < 3; ++c) {
    const double g = gain ? gain[c] : 1.0;
    double k1 = 255.0 * std::fabs(mat[c][3]) + 1.0, k2 = 1.0;
    for (int j = 0; j < 3; ++j) {
      f.m[c][j] = static_cast<float>(mat[c][j]);
      f.M[c][j] = static_cast<float>(gain ? g * s.M[c][j] : s.M[c][j]);
      k1 += 255.0 * std::fabs(mat[c][j]);
      k2 += 255.0 * std::fabs(gain ? g * s.M[c][j] : s.M[c][j]);
    }
    f.c1[c] = static_cast<float>(255.0 * mat[c][3] + 0.5);
    f.e1[c] = float_above(16.0 * u * k1);
    f.e2[c] = gain ? float_above(18.0 * u * k2 + 2.0 * 255.0 * g * bound[c])
                   : float_above(16.0 * u * k2 + 2.0 * 255.0 * bound[c]);
    // Beyond this the bounds would cover a good part of a step (and the
    // arithmetic could leave the range where the bounds hold).
    usable = usable && k1 < 1e4 && k2 < 1e4 && std::isfinite(f.e2[c]) && f.e2[c] < 0.125f &&
             std::isfinite(f.c1[c]);
  }
  f.usable = usable;
  return f;
}
