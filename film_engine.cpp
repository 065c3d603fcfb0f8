#include "film_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "PixelSamples.h"
#include "TovuAssert.h"
#include "film_shortcut.h"
#include "film_tables.h"
#include "pixels.h"
#include "spectral.h"

namespace {

const int block_pixels = film_block_pixels;
// Images from this many pixels on are split over every hardware thread.
const long long threaded_from = 1LL << 20;

// What every worker reads and nobody writes.
struct run_context {
  film_tables tables;
  film_shortcut shortcut;
  double mat[3][4];
  matrix film_matrix;
  const curvy *xyz;
  const curvy *filter;
  const curvy *sens;
  int bps;
  int spp;
  bool use_shortcut;
};

// getPixel on the pixel whose first sample is sample i.
template <int BPS, int SPP>
inline TovuPixel load_pixel(const uint8_t *d, long i) {
  TovuPixel p;
  if (SPP <= 2) {
    p.r = p.g = p.b = readSample(d, BPS, i);
    p.a = SPP == 2 ? readSample(d, BPS, i + 1) : 1.0f;
  } else {
    p.r = readSample(d, BPS, i);
    p.g = readSample(d, BPS, i + 1);
    p.b = readSample(d, BPS, i + 2);
    p.a = SPP == 4 ? readSample(d, BPS, i + 3) : 1.0f;
  }
  return p;
}

// setPixelColour on the pixel whose first sample is sample i.
template <int BPS, int SPP>
inline void store_pixel(uint8_t *d, long i, TovuPixel c) {
  if (BPS != 32) {
    c.r = clampUnit(c.r);
    c.g = clampUnit(c.g);
    c.b = clampUnit(c.b);
    c.a = clampUnit(c.a);
  }
  if (SPP <= 2) {
    writeSample(d, BPS, i, greyOf(c.r, c.g, c.b));
    if (SPP == 2) writeSample(d, BPS, i + 1, c.a);
    return;
  }
  writeSample(d, BPS, i, c.r);
  writeSample(d, BPS, i + 1, c.g);
  writeSample(d, BPS, i + 2, c.b);
  if (SPP == 4) writeSample(d, BPS, i + 3, c.a);
}

// The stored integer sample of a channel value for 8 and 16 bits.
template <int BPS>
inline int integer_sample(double v) {
  return BPS == 8 ? static_cast<int>(floatToSample8(v)) : static_cast<int>(floatToSample16(v));
}

inline uint32_t float_bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// The shortcut for the n pixels of a block: ok[l] is set when the stored
// result of pixel l is certain to be the stages', and out holds its colour.
// Written without early exits so that it runs across the pixels.
template <int BPS, int SPP>
void shortcut_block(const film_shortcut &s, int n, const float *r, const float *g, const float *b,
                    unsigned char *ok, float out[3][block_pixels]) {
  for (int l = 0; l < n; ++l) {
    const double p[3] = {r[l], g[l], b[l]};
    bool good = std::fabs(p[0]) <= s.pmax && std::fabs(p[1]) <= s.pmax && std::fabs(p[2]) <= s.pmax;
    double q[3], bound[3];
    shortcut_estimate(s, p, q, bound);
    float lo[3], hi[3];
    for (int c = 0; c < 3; ++c) {
      const double l0 = q[c] - bound[c], h0 = q[c] + bound[c];
      lo[c] = static_cast<float>(l0);
      hi[c] = static_cast<float>(h0);
      out[c][l] = static_cast<float>(q[c]);
      // For floats the sign of a zero could differ, and every bit counts.
      if (BPS == 32) good = good && (l0 > 0.0 || h0 < 0.0) && float_bits(lo[c]) == float_bits(hi[c]);
      else if (SPP > 2) good = good && integer_sample<BPS>(clampUnit(lo[c])) == integer_sample<BPS>(clampUnit(hi[c]));
    }
    if (BPS != 32 && SPP <= 2) {
      const double glo = greyOf(clampUnit(lo[0]), clampUnit(lo[1]), clampUnit(lo[2]));
      const double ghi = greyOf(clampUnit(hi[0]), clampUnit(hi[1]), clampUnit(hi[2]));
      good = good && integer_sample<BPS>(glo) == integer_sample<BPS>(ghi);
    }
    ok[l] = good;
  }
}

// The stages' own per-pixel functions on a scratch curve set.
TovuPixel stages_pixel(const run_context &ctx, curvy &scratch, TovuPixel p) {
  pixel_spectrum(scratch, *ctx.xyz, p);
  pixel_separate(scratch, *ctx.filter);
  pixel_exposure(scratch, *ctx.sens, p.a);
  return pixel_colour(scratch, *ctx.xyz, ctx.tables.divisor, p.a);
}

inline bool finite_colour(const TovuPixel &p) {
  return std::isfinite(p.r) && std::isfinite(p.g) && std::isfinite(p.b);
}

// Pixels first .. last - 1 of the buffer, in blocks.
template <int BPS, int SPP>
void process_pixels(const run_context &ctx, uint8_t *data, long long first, long long last,
                    film_engine_counts &counts) {
  curvy scratch;
  float r[block_pixels], g[block_pixels], b[block_pixels], a[block_pixels];
  unsigned char ok[block_pixels];
  float quick[3][block_pixels];
  long idx[block_pixels];
  float alpha[block_pixels];
  double p0[block_pixels], p1[block_pixels], p2[block_pixels];
  double out[3][block_pixels];
  for (long long start = first; start < last; start += block_pixels) {
    const int count = static_cast<int>(std::min<long long>(block_pixels, last - start));
    const long base = static_cast<long>(start * SPP);
    for (int l = 0; l < count; ++l) {
      const long i = base + l * SPP;
      // The film matrix, stored and read back as matrix_transform and
      // xyz_spectral do.
      TovuPixel p = load_pixel<BPS, SPP>(data, i);
      if (finite_colour(p)) {
        pix_mat_rgb(ctx.mat, p.r, p.g, p.b);
      } else {
        // Which NaN comes out of an operation with two NaN operands depends
        // on the order the compiler gives them; the stage's own function
        // keeps its NaN payloads.
        pix_mat(p, ctx.film_matrix);
      }
      store_pixel<BPS, SPP>(data, i, p);
      p = load_pixel<BPS, SPP>(data, i);
      r[l] = p.r;
      g[l] = p.g;
      b[l] = p.b;
      a[l] = p.a;
    }
    if (ctx.use_shortcut) shortcut_block<BPS, SPP>(ctx.shortcut, count, r, g, b, ok, quick);
    else std::memset(ok, 0, sizeof ok);
    int n = 0;  // pixels of this block left for the tables
    for (int l = 0; l < count; ++l) {
      const long i = base + l * SPP;
      const TovuPixel p = {r[l], g[l], b[l], a[l]};
      if (ok[l]) {
        store_pixel<BPS, SPP>(data, i, {quick[0][l], quick[1][l], quick[2][l], a[l]});
        ++counts.shortcut;
      } else if (ctx.tables.usable && finite_colour(p)) {
        idx[n] = i;
        alpha[n] = a[l];
        p0[n] = r[l];
        p1[n] = g[l];
        p2[n] = b[l];
        ++n;
      } else {
        store_pixel<BPS, SPP>(data, i, stages_pixel(ctx, scratch, p));
        ++counts.stages;
      }
    }
    if (n == 0) continue;
    evaluate_film_tables(ctx.tables, n, p0, p1, p2, out);
    for (int l = 0; l < n; ++l) {
      TovuPixel c = {static_cast<float>(out[0][l]), static_cast<float>(out[1][l]),
                     static_cast<float>(out[2][l]), alpha[l]};
      store_pixel<BPS, SPP>(data, idx[l], c);
    }
    counts.tables += n;
  }
}

using pixel_worker = void (*)(const run_context &, uint8_t *, long long, long long, film_engine_counts &);

template <int BPS>
pixel_worker worker_for_spp(int spp) {
  switch (spp) {
    case 1: return process_pixels<BPS, 1>;
    case 2: return process_pixels<BPS, 2>;
    case 3: return process_pixels<BPS, 3>;
    default: return process_pixels<BPS, 4>;
  }
}

pixel_worker worker_for(int bps, int spp) {
  if (bps == 8) return worker_for_spp<8>(spp);
  if (bps == 16) return worker_for_spp<16>(spp);
  return worker_for_spp<32>(spp);
}

int thread_count(const film_engine_options &options, long long pixels) {
  if (options.threads > 0) return options.threads;
  if (pixels < threaded_from) return 1;
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

film_engine_counts film_process(TovuPixmap &img, matrix mat, curvy &xyz, const curvy &filter,
                                const curvy &sens, film_engine_options options) {
  TOVU_ASSERT(img.bps == 8 || img.bps == 16 || img.bps == 32);
  TOVU_ASSERT(img.spp > 0 && img.spp < 5);
  xyz.fit_y(1.0, 0.0);
  run_context ctx;
  ctx.tables = build_film_tables(xyz, filter, sens);
  ctx.shortcut = build_film_shortcut(ctx.tables);
  pix_mat_coeffs(mat, ctx.mat);
  ctx.film_matrix = mat;
  ctx.xyz = &xyz;
  ctx.filter = &filter;
  ctx.sens = &sens;
  ctx.bps = img.bps;
  ctx.spp = img.spp;
  ctx.use_shortcut = options.shortcut && ctx.shortcut.usable;

  const long long pixels = static_cast<long long>(img.width) * img.height;
  const pixel_worker work = worker_for(img.bps, img.spp);
  const int threads = static_cast<int>(std::min<long long>(thread_count(options, pixels),
                                                           std::max(1LL, pixels / block_pixels)));
  std::vector<film_engine_counts> counts(threads);
  if (threads == 1) {
    work(ctx, img.data, 0, pixels, counts[0]);
  } else {
    // Whole blocks per thread, so that no two threads share a cache line of
    // the buffer more than at the seams.
    std::vector<std::thread> workers;
    const long long blocks = (pixels + block_pixels - 1) / block_pixels;
    for (int t = 0; t < threads; ++t) {
      long long first = blocks * t / threads * block_pixels;
      long long last = std::min(pixels, blocks * (t + 1) / threads * block_pixels);
      workers.emplace_back(work, std::cref(ctx), img.data, first, last, std::ref(counts[t]));
    }
    for (std::thread &w : workers) w.join();
  }
  film_engine_counts total;
  for (const film_engine_counts &c : counts) {
    total.shortcut += c.shortcut;
    total.tables += c.tables;
    total.stages += c.stages;
  }
  return total;
}
