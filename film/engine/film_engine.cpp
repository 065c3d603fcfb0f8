// Floating-point exception flags are not looked at anywhere in the program,
// so this unit is compiled as if no operation traps: that lets the compiler
// turn the comparisons of the block loops into masks and run them across
// pixels. Every value is still the IEEE result of the same operations in the
// same order (contraction and reassociation stay off).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-trapping-math")
// The block loops are also built for AVX-512 (x86-64-v4) and for AVX2, the
// widest the processor has picked at run time. Contraction is off for the
// whole build, so no fused multiply-add is made and every result stays the
// same.
#define WIDE_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define WIDE_VECTOR_CLONES
#endif

#include "film_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

#include "PixelSamples.h"
#include "TovuAssert.h"
#include "available_cpus.h"
#include "film_shortcut.h"
#include "film_tables.h"
#include "pixel_rows.h"
#include "pixels.h"
#include "sample_steps.h"
#include "spectral.h"

// What every worker reads and nobody writes.
struct film_run_context {
  film_tables tables;
  film_shortcut shortcut;
  film_shortcut8 shortcut8;  // for 8-bit colour pixels
  double mat[3][4];
  matrix film_matrix;
  const curvy *xyz;
  const curvy *spectrum;  // the set pixel spectra are built from
  const curvy *filter;
  const curvy *sens;
  bool use_shortcut;
  const sample_steps *steps;  // for 8-bit samples (used by them only)
  bool gained;                // some gain is not 1
  double gain[3];
};

namespace {

using run_context = film_run_context;

const int block_pixels = film_block_pixels;
// The work of an image is its pixels times the bytes of a sample: a 16-bit
// or float pixel costs the engine several times an 8-bit one (a 16-bit PAL
// frame some 8 ms on one thread, an 8-bit one under 1 ms). Below
// `threaded_from` work one thread does it all (the threads' start would cost
// what they gain); from there on a thread for every `work_per_thread`, up to
// every CPU the process may use: an 8-bit PAL frame one, as before, a
// 16-bit one twelve, an 8-bit megapixel sixteen.
const long long threaded_from = 1LL << 19;
const long long work_per_thread = 1LL << 16;

// The look's gain on one channel of the colour: the quotient as the stages
// round it, times the gain, rounded again. Never decreasing in q. Kept out
// of line: inlined into the vectorised block loops, this build was seen to
// give results one step off the rule's (the film look tests catch it).
__attribute__((noinline)) double gained(double q, double gain) {
  const float f = static_cast<float>(q);
  return static_cast<float>(static_cast<double>(f) * gain);
}

inline TovuPixel gained_colour(const run_context &ctx, TovuPixel c) {
  c.r = static_cast<float>(gained(c.r, ctx.gain[0]));
  c.g = static_cast<float>(gained(c.g, ctx.gain[1]));
  c.b = static_cast<float>(gained(c.b, ctx.gain[2]));
  return c;
}

inline uint32_t float_bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// The shortcut for the n pixels of a block: ok[l] is set when the stored
// result of pixel l is certain to be the stages'. For floats out holds the
// colour, for the integer formats the stored samples (grey in out[0]).
// Written without early exits so that it runs across the pixels. With GAIN
// the look's gains act on q and on both ends of its interval: as they never
// decrease, the stages' gained value lies between the gained ends.
template <int BPS, int SPP, bool GAIN>
inline void shortcut_block(const film_shortcut &shortcut, const double *gain,
                           const sample_steps *steps, int n, const float *__restrict r,
                           const float *__restrict g, const float *__restrict b,
                           unsigned char *__restrict ok, float (*__restrict out)[block_pixels]) {
  const film_shortcut s = shortcut;  // a local copy the compiler may keep in registers
  for (int l = 0; l < n; ++l) {
    const double p[3] = {r[l], g[l], b[l]};
    bool good =
        (std::fabs(p[0]) <= s.pmax) & (std::fabs(p[1]) <= s.pmax) & (std::fabs(p[2]) <= s.pmax);
    double q[3], bound[3], lo[3], hi[3];
    shortcut_estimate(s, p, q, bound);
    for (int c = 0; c < 3; ++c) {
      lo[c] = q[c] - bound[c];
      hi[c] = q[c] + bound[c];
      if (GAIN) {
        lo[c] = gained(lo[c], gain[c]);
        hi[c] = gained(hi[c], gain[c]);
        q[c] = gained(q[c], gain[c]);
      }
    }
    if (BPS == 32) {
      // Every bit counts, the sign of a zero included.
      for (int c = 0; c < 3; ++c) {
        const float fl = static_cast<float>(lo[c]), fh = static_cast<float>(hi[c]);
        good = good & ((lo[c] > 0.0) | (hi[c] < 0.0)) & (float_bits(fl) == float_bits(fh));
        out[c][l] = static_cast<float>(q[c]);
      }
    } else if (BPS == 16 && SPP > 2) {
      // Both ends of [lo, hi] stored as the same sample: then every value
      // between is, as the conversions never decrease. (Step tables for
      // 65536 samples would cost more to build than this costs a small image.)
      for (int c = 0; c < 3; ++c) {
        const int klo = floatToSample16(clampUnit(static_cast<float>(lo[c])));
        const int khi = floatToSample16(clampUnit(static_cast<float>(hi[c])));
        good = good & (klo == khi);
        out[c][l] = static_cast<float>(floatToSample16(clampUnit(static_cast<float>(q[c]))));
      }
    } else if (BPS == 16) {
      // The same for the grey value of the clamped channels.
      float fl[3], fh[3], fq[3];
      for (int c = 0; c < 3; ++c) {
        fl[c] = clampUnit(static_cast<float>(lo[c]));
        fh[c] = clampUnit(static_cast<float>(hi[c]));
        fq[c] = clampUnit(static_cast<float>(q[c]));
      }
      const int klo = floatToSample16(greyOf(fl[0], fl[1], fl[2]));
      const int khi = floatToSample16(greyOf(fh[0], fh[1], fh[2]));
      good = good & (klo == khi);
      out[0][l] = static_cast<float>(floatToSample16(greyOf(fq[0], fq[1], fq[2])));
    } else if (SPP > 2) {
      // 8 bits: every value of [lo, hi] is stored as the sample q is.
      const double *t = steps->channel;
      for (int c = 0; c < 3; ++c) {
        const int k = sample_guess(q[c], steps->levels);
        good = good & (t[k] <= lo[c]) & (hi[c] < t[k + 1]);
        out[c][l] = static_cast<float>(k);
      }
    } else {
      // The same for the grey value of the clamped channels.
      const double *t = steps->grey;
      float fl[3], fh[3], fq[3];
      for (int c = 0; c < 3; ++c) {
        fl[c] = clampUnit(static_cast<float>(lo[c]));
        fh[c] = clampUnit(static_cast<float>(hi[c]));
        fq[c] = clampUnit(static_cast<float>(q[c]));
      }
      const double wl = greyOf(fl[0], fl[1], fl[2]), wh = greyOf(fh[0], fh[1], fh[2]);
      const int k = sample_guess(greyOf(fq[0], fq[1], fq[2]), steps->levels);
      good = good & (t[k] <= wl) & (wh < t[k + 1]);
      out[0][l] = static_cast<float>(k);
    }
    ok[l] = good;
  }
}

// Stores a pixel the shortcut certified: for floats its colour through
// setPixelColour's conversions, for the integer formats the samples found.
template <int BPS, int SPP>
inline void store_certified(uint8_t *d, long i, const float out[3][block_pixels], int l,
                            float alpha) {
  if (BPS == 32) {
    store_pixel<BPS, SPP>(d, i, {out[0][l], out[1][l], out[2][l], alpha});
    return;
  }
  auto put = [d](long at, float k) {
    if (BPS == 8) {
      d[at] = static_cast<uint8_t>(k);
    } else {
      const uint16_t v = static_cast<uint16_t>(k);
      std::memcpy(d + 2 * at, &v, sizeof v);
    }
  };
  if (SPP <= 2) {
    put(i, out[0][l]);
  } else {
    put(i, out[0][l]);
    put(i + 1, out[1][l]);
    put(i + 2, out[2][l]);
  }
  if (SPP == 2 || SPP == 4) writeSample(d, BPS, i + SPP - 1, clampUnit(alpha));
}

// The stages' own per-pixel functions on a scratch curve set.
TovuPixel stages_pixel(const run_context &ctx, curvy &scratch, TovuPixel p) {
  pixel_spectrum(scratch, *ctx.spectrum, p);
  pixel_separate(scratch, *ctx.filter);
  pixel_exposure(scratch, *ctx.sens, p.a);
  return pixel_colour(scratch, *ctx.xyz, ctx.tables.divisor, p.a);
}

inline bool finite_colour(const TovuPixel &p) {
  return std::isfinite(p.r) && std::isfinite(p.g) && std::isfinite(p.b);
}

// A channel of an 8-bit or 16-bit pixmap as setPixelColour writes it and
// getPixel reads it back.
template <int BPS>
inline float integer_round_trip(float v) {
  if (BPS == 8) return sample8ToFloat(floatToSample8(clampUnit(v)));
  return sample16ToFloat(floatToSample16(clampUnit(v)));
}

// The film matrix of matrix_transform and the read of xyz_spectral for the
// n pixels of a block, from the samples at data + base: the channels the
// spectral stages see, and the alpha. The matrix stage's write is not made:
// every sample of the pixel is written again at the end.
template <int BPS, int SPP>
inline void matrix_block(const run_context &ctx, const uint8_t *data, long base, int n, float *r,
                         float *g, float *b, float *a) {
  unsigned char finite[block_pixels];
  for (int l = 0; l < n; ++l) {
    TovuPixel p = load_pixel<BPS, SPP>(data, base + static_cast<long>(l) * SPP);
    finite[l] = finite_colour(p);
    r[l] = p.r;
    g[l] = p.g;
    b[l] = p.b;
    a[l] = p.a;
  }
  for (int l = 0; l < n; ++l) pix_mat_rgb(ctx.mat, r[l], g[l], b[l]);
  for (int l = 0; l < n; ++l) {
    if (finite[l]) continue;
    // Which NaN comes out of an operation with two NaN operands depends on
    // the order the compiler gives them; the stage's own function keeps
    // its NaN payloads.
    TovuPixel p = load_pixel<BPS, SPP>(data, base + static_cast<long>(l) * SPP);
    pix_mat(p, ctx.film_matrix);
    r[l] = p.r;
    g[l] = p.g;
    b[l] = p.b;
  }
  if (BPS == 32) {
    for (int l = 0; l < n; ++l) {
      if (SPP <= 2) {
        r[l] = g[l] = b[l] = sample32ToFloat(floatToSample32(greyOf(r[l], g[l], b[l])));
      } else {
        r[l] = sample32ToFloat(floatToSample32(r[l]));
        g[l] = sample32ToFloat(floatToSample32(g[l]));
        b[l] = sample32ToFloat(floatToSample32(b[l]));
      }
      a[l] = SPP == 2 || SPP == 4 ? sample32ToFloat(floatToSample32(a[l])) : 1.0f;
    }
    return;
  }
  // The integer formats: clamped, stored and read back.
  for (int l = 0; l < n; ++l) {
    if (SPP <= 2) {
      // The grey of the clamped channels, read back into all three.
      const double w = greyOf(clampUnit(r[l]), clampUnit(g[l]), clampUnit(b[l]));
      r[l] = g[l] = b[l] =
          BPS == 8 ? sample8ToFloat(floatToSample8(w)) : sample16ToFloat(floatToSample16(w));
    } else {
      r[l] = integer_round_trip<BPS>(r[l]);
      g[l] = integer_round_trip<BPS>(g[l]);
      b[l] = integer_round_trip<BPS>(b[l]);
    }
    a[l] = SPP == 2 || SPP == 4 ? integer_round_trip<BPS>(a[l]) : 1.0f;
  }
}

// Pixels first .. last - 1 of the buffer, in blocks. Built for the
// processor's wider vectors as well when it has them. GAIN: the look's
// gains act on every colour before it is stored.
template <int BPS, int SPP, bool GAIN>
WIDE_VECTOR_CLONES void process_pixels(const run_context &ctx, uint8_t *data, long long first,
                                       long long last, film_engine_counts &counts) {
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
    matrix_block<BPS, SPP>(ctx, data, base, count, r, g, b, a);
    if (ctx.use_shortcut)
      shortcut_block<BPS, SPP, GAIN>(ctx.shortcut, ctx.gain, ctx.steps, count, r, g, b, ok, quick);
    else
      std::memset(ok, 0, sizeof ok);
    unsigned char all = 1;
    for (int l = 0; l < count; ++l) all &= ok[l];
    if (all) {
      for (int l = 0; l < count; ++l)
        store_certified<BPS, SPP>(data, base + l * SPP, quick, l, a[l]);
      counts.shortcut += count;
      continue;
    }
    int n = 0;  // pixels of this block left for the tables
    for (int l = 0; l < count; ++l) {
      const long i = base + l * SPP;
      const TovuPixel p = {r[l], g[l], b[l], a[l]};
      if (ok[l]) {
        store_certified<BPS, SPP>(data, i, quick, l, a[l]);
        ++counts.shortcut;
      } else if (ctx.tables.usable && finite_colour(p)) {
        idx[n] = i;
        alpha[n] = a[l];
        p0[n] = r[l];
        p1[n] = g[l];
        p2[n] = b[l];
        ++n;
      } else {
        const TovuPixel c = stages_pixel(ctx, scratch, p);
        store_pixel<BPS, SPP>(data, i, GAIN ? gained_colour(ctx, c) : c);
        ++counts.stages;
      }
    }
    if (n == 0) continue;
    evaluate_film_tables(ctx.tables, n, p0, p1, p2, out);
    for (int l = 0; l < n; ++l) {
      TovuPixel c = {static_cast<float>(out[0][l]), static_cast<float>(out[1][l]),
                     static_cast<float>(out[2][l]), alpha[l]};
      store_pixel<BPS, SPP>(data, idx[l], GAIN ? gained_colour(ctx, c) : c);
    }
    counts.tables += n;
  }
}

// floor(clamp(y, 0.5, 255.5)) for the two ends of an interval, as integers:
// the sample the interval's values are stored as, or -1 when its ends give
// different samples.
inline int sample_of_interval(float y, float e) {
  float lo = y - e, hi = y + e;
  lo = lo > 0.5f ? lo : 0.5f;
  lo = lo < 255.5f ? lo : 255.5f;
  hi = hi > 0.5f ? hi : 0.5f;
  hi = hi < 255.5f ? hi : 255.5f;
  const int klo = static_cast<int>(lo), khi = static_cast<int>(hi);
  return klo == khi ? klo : -1;
}

// Writes the samples k[.][l] found for a pixel, and its alpha as the
// general way passes it through.
template <int SPP>
inline void store_samples8(uint8_t *px, const int (*k)[block_pixels], int l,
                           const uint8_t *alpha_out) {
  px[0] = static_cast<uint8_t>(k[0][l]);
  px[1] = static_cast<uint8_t>(k[1][l]);
  px[2] = static_cast<uint8_t>(k[2][l]);
  if (SPP == 4) px[3] = alpha_out[px[3]];
}

// 8-bit colour pixels, the common case, in straight-line loops that run
// across the pixels of a block: the film matrix and the end of the process
// as two certified roundings in float (film_shortcut8). A pixel either
// stage of which is not certain goes through process_pixels on its own.
template <int SPP, bool GAIN>
WIDE_VECTOR_CLONES void process_8bit_colour(const run_context &ctx, uint8_t *data, long long first,
                                            long long last, film_engine_counts &counts) {
  static_assert(SPP >= 3, "colour pixels only");
  const film_shortcut8 f = ctx.shortcut8;
  // The alpha as the engine passes it through: read, stored, read, stored.
  uint8_t alpha_out[256];
  for (int v = 0; v < 256; ++v) {
    const uint8_t once = floatToSample8(clampUnit(sample8ToFloat(static_cast<uint8_t>(v))));
    alpha_out[v] = floatToSample8(clampUnit(sample8ToFloat(once)));
  }
  // Whole blocks only, so that every loop has a fixed length; the part
  // block at the end goes through process_pixels.
  const int n = block_pixels;
  alignas(64) float s[3][n];
  alignas(64) int k1[3][n], k2[3][n];
  long long start = first;
  for (; start + n <= last; start += n) {
    uint8_t *__restrict px = data + start * SPP;
    for (int l = 0; l < n; ++l)
      for (int c = 0; c < 3; ++c) s[c][l] = px[l * SPP + c];
    for (int c = 0; c < 3; ++c)
      for (int l = 0; l < n; ++l) {
        const float y =
            ((f.m[c][0] * s[0][l] + f.m[c][1] * s[1][l]) + f.m[c][2] * s[2][l]) + f.c1[c];
        k1[c][l] = sample_of_interval(y, f.e1[c]);
      }
    for (int c = 0; c < 3; ++c)
      for (int l = 0; l < n; ++l) {
        const float a = static_cast<float>(k1[0][l]), b = static_cast<float>(k1[1][l]),
                    d = static_cast<float>(k1[2][l]);
        const float y = ((f.M[c][0] * a + f.M[c][1] * b) + f.M[c][2] * d) + 0.5f;
        k2[c][l] = sample_of_interval(y, f.e2[c]);
      }
    // A -1 sets every bit, a sample none above 255.
    int uncertain = 0;
    for (int c = 0; c < 3; ++c)
      for (int l = 0; l < n; ++l) uncertain |= k1[c][l] | k2[c][l];
    if ((uncertain & 256) == 0) {
      for (int l = 0; l < n; ++l) store_samples8<SPP>(px + l * SPP, k2, l, alpha_out);
      counts.shortcut += n;
      continue;
    }
    for (int l = 0; l < n; ++l) {
      if (((k1[0][l] | k1[1][l] | k1[2][l] | k2[0][l] | k2[1][l] | k2[2][l]) & 256) == 0) {
        store_samples8<SPP>(px + l * SPP, k2, l, alpha_out);
        ++counts.shortcut;
      } else {
        process_pixels<8, SPP, GAIN>(ctx, data, start + l, start + l + 1, counts);
      }
    }
  }
  if (start < last) process_pixels<8, SPP, GAIN>(ctx, data, start, last, counts);
}

using pixel_worker = void (*)(const run_context &, uint8_t *, long long, long long,
                              film_engine_counts &);

template <int BPS, bool GAIN>
pixel_worker worker_for_spp(int spp) {
  switch (spp) {
    case 1: return process_pixels<BPS, 1, GAIN>;
    case 2: return process_pixels<BPS, 2, GAIN>;
    case 3: return process_pixels<BPS, 3, GAIN>;
    default: return process_pixels<BPS, 4, GAIN>;
  }
}

template <bool GAIN>
pixel_worker worker_for_bps(int bps, int spp) {
  if (bps == 8) return worker_for_spp<8, GAIN>(spp);
  if (bps == 16) return worker_for_spp<16, GAIN>(spp);
  return worker_for_spp<32, GAIN>(spp);
}

pixel_worker worker_for(const run_context &ctx, int bps, int spp) {
  if (bps == 8 && spp >= 3 && ctx.use_shortcut && ctx.shortcut8.usable) {
    if (ctx.gained) return spp == 3 ? process_8bit_colour<3, true> : process_8bit_colour<4, true>;
    return spp == 3 ? process_8bit_colour<3, false> : process_8bit_colour<4, false>;
  }
  if (ctx.gained) return worker_for_bps<true>(bps, spp);
  return worker_for_bps<false>(bps, spp);
}

int thread_count(const film_engine_options &options, long long pixels, int bps) {
  if (options.threads > 0) return options.threads;
  const long long work = pixels * (bps / 8);
  if (work < threaded_from) return 1;
  return static_cast<int>(std::min<long long>(available_cpus(), work / work_per_thread));
}

}  // namespace

film_engine_run::film_engine_run(matrix mat, curvy &xyz, const curvy &filter, const curvy &sens,
                                 bool shortcut, const film_engine_look &look)
    : ctx_(new film_run_context) {
  film_run_context &ctx = *ctx_;
  xyz.fit_y(1.0, 0.0);
  ctx.spectrum = look.spectrum ? look.spectrum : &xyz;
  ctx.tables = build_film_tables(*ctx.spectrum, xyz, filter, sens);
  ctx.shortcut = build_film_shortcut(ctx.tables);
  pix_mat_coeffs(mat, ctx.mat);
  ctx.gained = false;
  for (int c = 0; c < 3; ++c) {
    TOVU_ASSERT(look.gain[c] > 0.0 && std::isfinite(look.gain[c]));
    ctx.gain[c] = look.gain[c];
    ctx.gained = ctx.gained || look.gain[c] != 1.0;
  }
  ctx.shortcut8 = build_film_shortcut8(ctx.mat, ctx.shortcut, ctx.gained ? ctx.gain : nullptr);
  ctx.film_matrix = mat;
  ctx.xyz = &xyz;
  ctx.filter = &filter;
  ctx.sens = &sens;
  ctx.use_shortcut = shortcut && ctx.shortcut.usable;
  ctx.steps = &sample_steps_for(8);
}

film_engine_run::~film_engine_run() = default;

film_engine_counts film_process(TovuPixmap &img, matrix mat, curvy &xyz, const curvy &filter,
                                const curvy &sens, film_engine_options options) {
  const film_engine_run run(mat, xyz, filter, sens, options.shortcut);
  return run.process(img, options.threads);
}

film_engine_counts film_engine_run::process(TovuPixmap &img, int thread_choice) const {
  TOVU_ASSERT(img.bps == 8 || img.bps == 16 || img.bps == 32);
  TOVU_ASSERT(img.spp > 0 && img.spp < 5);
  const film_run_context &ctx = *ctx_;
  film_engine_options options;
  options.threads = thread_choice;
  const long long pixels = static_cast<long long>(img.width) * img.height;
  const pixel_worker work = worker_for(ctx, img.bps, img.spp);
  const int threads = static_cast<int>(std::min<long long>(thread_count(options, pixels, img.bps),
                                                           std::max(1LL, pixels / block_pixels)));
  std::vector<film_engine_counts> counts(threads);
  int ran = 1;
  if (threads == 1) {
    work(ctx, img.data, 0, pixels, counts[0]);
  } else {
    // Whole blocks per part, so that no two threads share a cache line of
    // the buffer more than at the seams.
    const long long blocks = (pixels + block_pixels - 1) / block_pixels;
    auto first_of = [&](int t) { return std::min(pixels, blocks * t / threads * block_pixels); };
    // Part 0 is the calling thread's. A thread that cannot start (no memory
    // for its stack, a process limit) leaves its part and every later one to
    // the calling thread as well.
    std::vector<std::thread> workers;
    int started = 1;
    for (; started < threads; ++started) {
      try {
        workers.emplace_back(work, std::cref(ctx), img.data, first_of(started),
                             first_of(started + 1), std::ref(counts[started]));
      } catch (const std::exception &) {
        break;
      }
    }
    ran = started;
    work(ctx, img.data, 0, first_of(1), counts[0]);
    for (int t = started; t < threads; ++t)
      work(ctx, img.data, first_of(t), first_of(t + 1), counts[t]);
    for (std::thread &w : workers) w.join();
  }
  film_engine_counts total;
  total.threads = ran;
  for (const film_engine_counts &c : counts) {
    total.shortcut += c.shortcut;
    total.tables += c.tables;
    total.stages += c.stages;
  }
  return total;
}
