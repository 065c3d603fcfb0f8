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
TovuPixel load_pixel(const uint8_t *d, int bps, int spp, long i) {
  TovuPixel p;
  if (spp <= 2) {
    p.r = p.g = p.b = readSample(d, bps, i);
    p.a = spp == 2 ? readSample(d, bps, i + 1) : 1.0f;
  } else {
    p.r = readSample(d, bps, i);
    p.g = readSample(d, bps, i + 1);
    p.b = readSample(d, bps, i + 2);
    p.a = spp == 4 ? readSample(d, bps, i + 3) : 1.0f;
  }
  return p;
}

// setPixelColour on the pixel whose first sample is sample i.
void store_pixel(uint8_t *d, int bps, int spp, long i, TovuPixel c) {
  if (bps != 32) {
    c.r = clampUnit(c.r);
    c.g = clampUnit(c.g);
    c.b = clampUnit(c.b);
    c.a = clampUnit(c.a);
  }
  if (spp <= 2) {
    writeSample(d, bps, i, greyOf(c.r, c.g, c.b));
    if (spp == 2) writeSample(d, bps, i + 1, c.a);
    return;
  }
  writeSample(d, bps, i, c.r);
  writeSample(d, bps, i + 1, c.g);
  writeSample(d, bps, i + 2, c.b);
  if (spp == 4) writeSample(d, bps, i + 3, c.a);
}

// The stored integer sample of a channel value for 8 and 16 bits.
long integer_sample(int bps, double v) {
  return bps == 8 ? static_cast<long>(floatToSample8(v)) : static_cast<long>(floatToSample16(v));
}

uint32_t float_bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// The shortcut for one pixel: true, with the colour in out, when the stored
// result is certain to be the stages'.
bool shortcut_pixel(const run_context &ctx, const float p[3], TovuPixel &out) {
  const film_shortcut &s = ctx.shortcut;
  for (int k = 0; k < 3; ++k)
    if (!(std::fabs(p[k]) <= s.pmax)) return false;
  const double pd[3] = {p[0], p[1], p[2]};
  double v3[3], bound3[3];
  shortcut_estimate(s, pd, v3, bound3);
  float lo[3], hi[3], q[3];
  for (int c = 0; c < 3; ++c) {
    const double v = v3[c];
    const double l = v - bound3[c], h = v + bound3[c];
    if (ctx.bps == 32 && !(l > 0.0 || h < 0.0)) return false;  // the sign of a zero could differ
    lo[c] = static_cast<float>(l);
    hi[c] = static_cast<float>(h);
    q[c] = static_cast<float>(v);
  }
  if (ctx.bps == 32) {
    for (int c = 0; c < 3; ++c)
      if (float_bits(lo[c]) != float_bits(hi[c])) return false;
  } else if (ctx.spp <= 2) {
    double glo = greyOf(clampUnit(lo[0]), clampUnit(lo[1]), clampUnit(lo[2]));
    double ghi = greyOf(clampUnit(hi[0]), clampUnit(hi[1]), clampUnit(hi[2]));
    if (integer_sample(ctx.bps, glo) != integer_sample(ctx.bps, ghi)) return false;
  } else {
    for (int c = 0; c < 3; ++c)
      if (integer_sample(ctx.bps, clampUnit(lo[c])) != integer_sample(ctx.bps, clampUnit(hi[c])))
        return false;
  }
  out.r = q[0];
  out.g = q[1];
  out.b = q[2];
  return true;
}

// The stages' own per-pixel functions on a scratch curve set.
TovuPixel stages_pixel(const run_context &ctx, curvy &scratch, TovuPixel p) {
  pixel_spectrum(scratch, *ctx.xyz, p);
  pixel_separate(scratch, *ctx.filter);
  pixel_exposure(scratch, *ctx.sens, p.a);
  return pixel_colour(scratch, *ctx.xyz, ctx.tables.divisor, p.a);
}

bool finite_colour(const TovuPixel &p) {
  return std::isfinite(p.r) && std::isfinite(p.g) && std::isfinite(p.b);
}

// Pixels first .. last - 1 of the buffer, in blocks.
void process_pixels(const run_context &ctx, uint8_t *data, long long first, long long last,
                    film_engine_counts &counts) {
  curvy scratch;
  long idx[block_pixels];
  float alpha[block_pixels];
  double p0[block_pixels], p1[block_pixels], p2[block_pixels];
  double out[3][block_pixels];
  const int bps = ctx.bps, spp = ctx.spp;
  for (long long start = first; start < last; start += block_pixels) {
    const int count = static_cast<int>(std::min<long long>(block_pixels, last - start));
    int n = 0;  // pixels of this block left for the tables
    for (int b = 0; b < count; ++b) {
      const long i = static_cast<long>((start + b) * spp);
      // The film matrix, stored and read back as matrix_transform and
      // xyz_spectral do.
      TovuPixel p = load_pixel(data, bps, spp, i);
      if (finite_colour(p)) {
        pix_mat_rgb(ctx.mat, p.r, p.g, p.b);
      } else {
        // Which NaN comes out of an operation with two NaN operands depends
        // on the order the compiler gives them; the stage's own function
        // keeps its NaN payloads.
        pix_mat(p, ctx.film_matrix);
      }
      store_pixel(data, bps, spp, i, p);
      p = load_pixel(data, bps, spp, i);
      const float ch[3] = {p.r, p.g, p.b};
      TovuPixel result;
      if (ctx.use_shortcut && shortcut_pixel(ctx, ch, result)) {
        result.a = p.a;
        store_pixel(data, bps, spp, i, result);
        ++counts.shortcut;
      } else if (ctx.tables.usable && finite_colour(p)) {
        idx[n] = i;
        alpha[n] = p.a;
        p0[n] = p.r;
        p1[n] = p.g;
        p2[n] = p.b;
        ++n;
      } else {
        store_pixel(data, bps, spp, i, stages_pixel(ctx, scratch, p));
        ++counts.stages;
      }
    }
    if (n == 0) continue;
    evaluate_film_tables(ctx.tables, n, p0, p1, p2, out);
    for (int l = 0; l < n; ++l) {
      TovuPixel c = {static_cast<float>(out[0][l]), static_cast<float>(out[1][l]),
                     static_cast<float>(out[2][l]), alpha[l]};
      store_pixel(data, bps, spp, idx[l], c);
    }
    counts.tables += n;
  }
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
  const int threads = static_cast<int>(std::min<long long>(thread_count(options, pixels),
                                                           std::max(1LL, pixels / block_pixels)));
  std::vector<film_engine_counts> counts(threads);
  if (threads == 1) {
    process_pixels(ctx, img.data, 0, pixels, counts[0]);
  } else {
    // Whole blocks per thread, so that no two threads share a cache line of
    // the buffer more than at the seams.
    std::vector<std::thread> workers;
    const long long blocks = (pixels + block_pixels - 1) / block_pixels;
    for (int t = 0; t < threads; ++t) {
      long long first = blocks * t / threads * block_pixels;
      long long last = std::min(pixels, blocks * (t + 1) / threads * block_pixels);
      workers.emplace_back(process_pixels, std::cref(ctx), img.data, first, last, std::ref(counts[t]));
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
