// One image through the film process, from curve sets shared between runs.
#include "film_run.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "PixelSamples.h"
#include "film_engine.h"
#include "pixels.h"
#include "spectral.h"

namespace {

// newPixmapLike for a pixmap the size of the picture: memory short for it
// throws std::bad_alloc (the programs end with "out of memory") instead of
// stopping on newPixmap's assertion.
TovuPixmap new_image_like(const TovuPixmap &p) {
  TovuPixmap c = tryNewPixmap(p.width, p.height, p.spp, p.bps);
  if (!c.data) throw std::bad_alloc();
  c.xdisplace = p.xdisplace;
  c.ydisplace = p.ydisplace;
  return c;
}

// take_pixels with a range table of its own instead of the global one, so
// that images may run side by side: the range of `in` as copy_pixels
// records it.
TovuPixmap take_image(TovuPixmap &in, float range[6]) {
  const float start[6] = {1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f};
  std::memcpy(range, start, sizeof start);
  return take_pixels(in, range, new_image_like);
}

size_t buffer_bytes(const TovuPixmap &p) {
  return static_cast<size_t>(p.width) * p.height * p.spp * (p.bps / 8);
}

TovuPixmap copy_image(const TovuPixmap &p) {
  TovuPixmap c = new_image_like(p);
  if (c.data) std::memcpy(c.data, p.data, buffer_bytes(p));
  return c;
}

// Reads every pixel, lets change rework it, writes it back.
template <typename Change>
void each_pixel(TovuPixmap &img, Change change) {
  for (int x = 0; x < img.width; ++x)
    for (int y = 0; y < img.height; ++y) {
      TovuPixel p = getPixel(img, x, y);
      change(p);
      setPixelColour(img, x, y, p);
    }
}

inline float gained(float v, double gain) {
  return static_cast<float>(static_cast<double>(v) * gain);
}

// Step 5 for 8-bit colour pixels: each channel's result depends on the two
// samples alone, so a table of every pair gives the same bytes as the
// general loop below; alpha is written as the loop writes it back.
void mix_8bit_colour(TovuPixmap &out, const TovuPixmap &in, double s) {
  std::vector<uint8_t> table(256 * 256);
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) {
      const float va = sample8ToFloat(static_cast<uint8_t>(a));
      const float vb = sample8ToFloat(static_cast<uint8_t>(b));
      table[a * 256 + b] = floatToSample8(clampUnit(film_mix_channel(va, vb, s)));
    }
  uint8_t alpha[256];
  for (int v = 0; v < 256; ++v)
    alpha[v] = floatToSample8(clampUnit(sample8ToFloat(static_cast<uint8_t>(v))));
  const size_t n = static_cast<size_t>(out.width) * out.height;
  const int spp = out.spp;
  for (size_t i = 0; i < n; ++i) {
    uint8_t *o = out.data + i * spp;
    const uint8_t *p = in.data + i * spp;
    for (int c = 0; c < 3; ++c) o[c] = table[p[c] * 256 + o[c]];
    if (spp == 4) o[3] = alpha[o[3]];
  }
}

// Step 5 for 0 < s < 1.
void mix_with_input(TovuPixmap &out, const TovuPixmap &in, double s) {
  if (out.bps == 8 && out.spp >= 3 && in.bps == 8 && in.spp == out.spp && in.width == out.width &&
      in.height == out.height) {
    mix_8bit_colour(out, in, s);
    return;
  }
  for (int x = 0; x < out.width; ++x)
    for (int y = 0; y < out.height; ++y) {
      const TovuPixel a = getPixel(in, x, y);
      TovuPixel b = getPixel(out, x, y);
      b.r = film_mix_channel(a.r, b.r, s);
      b.g = film_mix_channel(a.g, b.g, s);
      b.b = film_mix_channel(a.b, b.b, s);
      setPixelColour(out, x, y, b);
    }
}

// The film matrix as the integer formats store it, then the spectral
// stages, from `spectrum`, to the colour before it is written.
TovuPixel spectral_colour(const film_curves &curves, const curvy &spectrum, const curvy &xyz,
                          TovuPixel p) {
  pix_mat(p, curves.film_mat);
  p.r = sample8ToFloat(floatToSample8(clampUnit(p.r)));
  p.g = sample8ToFloat(floatToSample8(clampUnit(p.g)));
  p.b = sample8ToFloat(floatToSample8(clampUnit(p.b)));
  curvy P;
  pixel_spectrum(P, spectrum, p);
  pixel_separate(P, curves.wr);
  pixel_exposure(P, curves.ss, p.a);
  return pixel_colour(P, xyz, spectrum_divisor(xyz), p.a);
}

}  // namespace

long long take_non_finite(TovuPixmap &p) {
  if (!p.data || p.bps != 32) return 0;
  const long long samples = static_cast<long long>(p.width) * p.height * p.spp;
  // A float is NaN or infinite when its exponent bits are all set. The count
  // first, in a loop without branches; the samples are rewritten only when
  // there are some.
  const uint32_t exponent = 0x7f800000u;
  long long replaced = 0;
  for (long long i = 0; i < samples; ++i) {
    uint32_t bits;
    std::memcpy(&bits, p.data + 4 * i, sizeof bits);
    replaced += (bits & exponent) == exponent;
  }
  if (replaced == 0) return 0;
  for (long long i = 0; i < samples; ++i) {
    float v;
    std::memcpy(&v, p.data + 4 * i, sizeof v);
    if (std::isfinite(v)) continue;
    v = std::isnan(v) ? 0.0f : v > 0 ? FLT_MAX : -FLT_MAX;
    std::memcpy(p.data + 4 * i, &v, sizeof v);
  }
  return replaced;
}

__attribute__((noinline)) float film_mix_channel(float a, float b, double s) {
  return static_cast<float>((1.0 - s) * a + s * b);
}

TovuPixel film_white_response(const film_curves &curves, film_process_kind kind) {
  TovuPixel white = {1.0f, 1.0f, 1.0f, 1.0f};
  if (kind == film_process_kind::cheap) {
    three_strip_cheap_pixel(white);
    return white;
  }
  curvy xyz = curves.xyz;
  xyz.fit_y(1.0, 0.0);
  curvy spectrum = xyz;
  if (kind == film_process_kind::dye_filter) {
    spectrum = curves.dye;
    dye_weights(spectrum);
  }
  return spectral_colour(curves, spectrum, xyz, white);
}

film_look_run::film_look_run(const film_curves &curves, const film_look &look)
    : look_(look), xyz_(curves.xyz) {
  const double exposure = std::exp2(look.exposure);
  for (double &g : gain_) g = exposure;
  if (look.balance_white) {
    const TovuPixel w = film_white_response(curves, look.process);
    const float white[3] = {w.r, w.g, w.b};
    // A channel that gives white nothing has nothing to scale.
    for (int c = 0; c < 3; ++c)
      if (white[c] > 0.0f && std::isfinite(white[c])) gain_[c] = exposure * (1.0 / white[c]);
  }
  if (look.process == film_process_kind::cheap) return;
  film_engine_look engine_look;
  if (look.process == film_process_kind::dye_filter) {
    spectrum_ = curves.dye;
    dye_weights(spectrum_);
    engine_look.spectrum = &spectrum_;
  }
  for (int c = 0; c < 3; ++c) engine_look.gain[c] = gain_[c];
  engine_.reset(
      new film_engine_run(curves.film_mat, xyz_, curves.wr, curves.ss, true, engine_look));
}

film_look_run::~film_look_run() = default;

TovuPixmap film_look_run::process(TovuPixmap &in, int threads, long long *non_finite) const {
  if (!in.data) return in;
  // The input as the process takes it, for every step (the mix too).
  const long long replaced = take_non_finite(in);
  if (non_finite) *non_finite = replaced;
  const bool mixed = look_.strength < 1.0;
  TovuPixmap input = {};
  if (mixed) input = copy_image(in);
  if (look_.strength <= 0.0) {
    destroyPixmap(in);
    in.data = nullptr;
    return input;
  }
  float range[6];
  TovuPixmap out = take_image(in, range);
  if (engine_) {
    engine_->process(out, threads);
  } else {
    each_pixel(out, [&](TovuPixel &p) {
      three_strip_cheap_pixel(p);
      p.r = gained(p.r, gain_[0]);
      p.g = gained(p.g, gain_[1]);
      p.b = gained(p.b, gain_[2]);
    });
  }
  if (look_.log_adjust) each_pixel(out, log_adjust_pixel);
  if (look_.fit_range) fit_range_within(out, out.width, out.height, range);
  if (mixed) {
    mix_with_input(out, input, look_.strength);
    destroyPixmap(input);
  }
  return out;
}

TovuPixmap film_image(const film_curves &curves, TovuPixmap &in, int threads, const film_look &look,
                      long long *non_finite) {
  const film_look_run run(curves, look);
  return run.process(in, threads, non_finite);
}

TovuPixmap film_band(const film_look_run &run, TovuPixmap &in, long long *non_finite) {
  return run.process(in, 1, non_finite);
}
