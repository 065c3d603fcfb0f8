#include "film_tables.h"

#include <cmath>

#include "spectral.h"

namespace {

// One product of the chain as it acts on sample i of the receiving channel:
// either a factor, or the assignment of 0.0 outside the right operand's span.
struct product_sample {
  bool zero;
  double factor;
};

// Sample i of `rhs` channel `ch1` as a product of the receiving channel meets
// it: aligned on the wavelength grid the product uses, read by full index
// as the product reads it.
product_sample product_at(const curvy &rhs, int ch1, int i) {
  const long k = static_cast<long>(i) - rhs.grid_offset(ch1);
  if (k < 0 || k >= rhs.sz(ch1)) return {true, 0.0};
  return {false, rhs.sample_y(ch1, static_cast<int>(k))};
}

// The products that reach the pixel's channel c, in the order the stages
// apply them, as (curve set, channel) pairs; the gain is a null set.
struct chain_step {
  const curvy *set;
  int ch1;
};

std::vector<chain_step> chain_for(int c, const curvy &xyz, const curvy &filter, const curvy &sens) {
  std::vector<chain_step> chain;
  for (const separation_product &s : separation_products)
    if (s.ch == c) chain.push_back({&filter, s.filter_ch});
  chain.push_back({nullptr, 0});
  chain.push_back({&sens, c});
  chain.push_back({&xyz, c});
  return chain;
}

// The spectrum's weights of every sample: the conversion to a spectrum
// run on the pixels (1,0,0), (0,1,0) and (0,0,1), so that the tables follow
// the channel merge as it is, channels of different lengths included.
void fill_weights(film_tables &t, const curvy &spectrum) {
  for (int k = 0; k < 3; ++k) {
    TovuPixel unit = {k == 0 ? 1.0f : 0.0f, k == 1 ? 1.0f : 0.0f, k == 2 ? 1.0f : 0.0f, 1.0f};
    curvy P;
    pixel_spectrum(P, spectrum, unit);
    for (int c = 0; c < 3; ++c) {
      t.Y[c][k].resize(t.n[c]);
      for (int i = 0; i < t.n[c]; ++i) t.Y[c][k][i] = P.sample_y(c, i);
    }
  }
}

bool any_nan(const std::vector<double> &v) {
  for (double d : v)
    if (std::isnan(d)) return true;
  return false;
}

}  // namespace

film_tables build_film_tables(const curvy &xyz, const curvy &filter, const curvy &sens) {
  return build_film_tables(xyz, xyz, filter, sens);
}

film_tables build_film_tables(const curvy &spectrum, const curvy &xyz, const curvy &filter,
                              const curvy &sens) {
  film_tables t;
  for (int c = 0; c < 3; ++c) t.n[c] = spectrum.sz(c);
  fill_weights(t, spectrum);
  for (int c = 0; c < 3; ++c) {
    std::vector<chain_step> chain = chain_for(c, xyz, filter, sens);
    t.steps[c] = static_cast<int>(chain.size());
    for (int j = 0; j < t.steps[c]; ++j) t.F[c][j].assign(t.n[c], 1.0);
    for (int i = 0; i < t.n[c]; ++i) {
      int last_zero = -1;
      for (int j = 0; j < t.steps[c]; ++j) {
        product_sample s = chain[j].set ? product_at(*chain[j].set, chain[j].ch1, i)
                                        : product_sample{false, separation_gain};
        if (s.zero)
          last_zero = j;
        else
          t.F[c][j][i] = s.factor;
      }
      if (last_zero >= 0) {
        for (int k = 0; k < 3; ++k) t.Y[c][k][i] = 0.0;
        for (int j = 0; j <= last_zero; ++j) t.F[c][j][i] = 1.0;
      }
    }
  }
  t.divisor = spectrum_divisor(xyz);
  t.usable = !std::isnan(t.divisor);
  for (int c = 0; c < 3; ++c) {
    for (int k = 0; k < 3; ++k) t.usable = t.usable && !any_nan(t.Y[c][k]);
    for (int j = 0; j < t.steps[c]; ++j) t.usable = t.usable && !any_nan(t.F[c][j]);
  }
  return t;
}

void evaluate_film_tables(const film_tables &t, int n, const double *p0, const double *p1,
                          const double *p2, double out[3][film_block_pixels]) {
  for (int c = 0; c < 3; ++c) {
    double acc[film_block_pixels], v[film_block_pixels];
    for (int l = 0; l < n; ++l) acc[l] = 0.0;
    const double *y0 = t.Y[c][0].data(), *y1 = t.Y[c][1].data(), *y2 = t.Y[c][2].data();
    for (int i = 0; i < t.n[c]; ++i) {
      const double w0 = y0[i], w1 = y1[i], w2 = y2[i];
      for (int l = 0; l < n; ++l) v[l] = (p0[l] * w0 + p1[l] * w1) + p2[l] * w2;
      for (int j = 0; j < t.steps[c]; ++j) {
        const double f = t.F[c][j][i];
        for (int l = 0; l < n; ++l) v[l] = v[l] * f;
      }
      for (int l = 0; l < n; ++l) acc[l] += v[l];
    }
    const double divisor = t.divisor;
    for (int l = 0; l < n; ++l) out[c][l] = acc[l] / divisor;
  }
}
