// Floating-point exception flags are not looked at anywhere in the program,
// so this unit is compiled as if no operation traps, which lets the compiler
// run the row loops across pixels. Every value is still the IEEE result of
// the same operations.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-trapping-math")
// The block loops are also built for AVX2, picked at run time when the
// processor has it (without FMA, so every result stays the same).
#define WIDE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define WIDE_VECTOR_CLONES
#endif

#include "pixel_copy.h"

#include <cstring>

#include "pixel_rows.h"

namespace {

// The first zero of a channel in column order (x first, then y).
struct first_zero {
  long x = -1, y = -1;
  float value = 0.0f;
  void see(float v, long px, long py) {
    if (v != 0.0f) return;
    if (x < 0 || px < x || (px == x && py < y)) {
      x = px;
      y = py;
      value = v;
    }
  }
};

void widen(float v, float &lo, float &hi) {
  if (lo > v) lo = v;
  if (v > hi) hi = v;
}

template <int BPS>
inline unsigned raw_sample(const uint8_t *d, long i) {
  if (BPS == 8) return d[i];
  uint16_t v;
  std::memcpy(&v, d + 2 * i, sizeof v);
  return v;
}

template <int BPS>
inline float sample_value(unsigned s) {
  return BPS == 8 ? sample8ToFloat(static_cast<uint8_t>(s))
                  : sample16ToFloat(static_cast<uint16_t>(s));
}

// What load_pixel and store_pixel make of each stored 8-bit sample: a
// stored sample comes out of them as a function of that sample alone (the
// grey of a grey pixel from its grey sample, every other sample from
// itself), so these tables, made with the two functions, give the bytes of
// the copy.
template <int SPP>
struct eight_bit_copy {
  uint8_t first[256], rest[256];
  bool keeps_bytes = true;  // every sample stays as it is
  eight_bit_copy() {
    for (int v = 0; v < 256; ++v) {
      uint8_t px[4] = {uint8_t(v), uint8_t(v), uint8_t(v), uint8_t(v)}, copied[4];
      store_pixel<8, SPP>(copied, 0, load_pixel<8, SPP>(px, 0));
      first[v] = copied[0];
      rest[v] = copied[SPP - 1];
      keeps_bytes = keeps_bytes && first[v] == v && rest[v] == v;
    }
  }
};

template <int SPP>
void copy_8bit_samples(const uint8_t *__restrict in, uint8_t *__restrict out, long pixels) {
  static const eight_bit_copy<SPP> t;
  const long samples = pixels * SPP;
  if (t.keeps_bytes) {
    // As it is for the conversions of PixelSamples.h.
    std::memcpy(out, in, static_cast<size_t>(samples));
    return;
  }
  if (SPP >= 3) {
    // Here every sample is stored from its own channel alone.
    for (long i = 0; i < samples; ++i) out[i] = t.rest[in[i]];
    return;
  }
  for (long i = 0; i < samples; i += SPP) {
    out[i] = t.first[in[i]];
    if (SPP == 2) out[i + 1] = t.rest[in[i + 1]];
  }
}

// The range of the values an integer pixmap holds, widening lim as
// minmax_rgb does for every pixel. A sample's value grows with the sample,
// so the range is the values of the smallest and largest samples; they are
// taken as minmax_rgb would (strict comparisons, so an earlier -0 minimum
// stays).
template <int BPS, int SPP>
WIDE_VECTOR_CLONES void record_integer_range(const TovuPixmap &src, float *lim) {
  const long pixels = static_cast<long>(src.width) * src.height;
  const int colours = SPP >= 3 ? 3 : 1;
  const uint8_t *__restrict in = src.data;
  unsigned lo[3] = {~0u, ~0u, ~0u}, hi[3] = {0, 0, 0};
  for (int c = 0; c < colours; ++c) {
    unsigned l = ~0u, h = 0;
    for (long p = 0; p < pixels; ++p) {
      const unsigned v = raw_sample<BPS>(in, p * SPP + c);
      l = v < l ? v : l;
      h = v > h ? v : h;
    }
    lo[c] = l;
    hi[c] = h;
  }
  for (int c = colours; c < 3; ++c) {
    lo[c] = lo[0];
    hi[c] = hi[0];
  }
  if (pixels == 0) return;
  for (int c = 0; c < 3; ++c) {
    const float vlo = sample_value<BPS>(lo[c]), vhi = sample_value<BPS>(hi[c]);
    if (lim[2 * c] > vlo) lim[2 * c] = vlo;
    if (vhi > lim[2 * c + 1]) lim[2 * c + 1] = vhi;
  }
}

// The integer formats.
template <int BPS, int SPP>
WIDE_VECTOR_CLONES void copy_integer_rows(const TovuPixmap &src, TovuPixmap &dst, float *lim) {
  const long pixels = static_cast<long>(src.width) * src.height;
  record_integer_range<BPS, SPP>(src, lim);
  if (BPS == 8) {
    copy_8bit_samples<SPP>(src.data, dst.data, pixels);
    return;
  }
  for (long p = 0; p < pixels; ++p) {
    const long i = p * SPP;
    store_pixel<BPS, SPP>(dst.data, i, load_pixel<BPS, SPP>(src.data, i));
  }
}

// An 8-bit pixmap whose copy would keep every byte: its range recorded, and
// true.
template <int SPP>
bool record_if_kept(const TovuPixmap &src, float *lim) {
  static const eight_bit_copy<SPP> t;
  if (!t.keeps_bytes) return false;
  record_integer_range<8, SPP>(src, lim);
  return true;
}

template <int BPS, int SPP>
void copy_rows(const TovuPixmap &src, TovuPixmap &dst, float *lim) {
  if (BPS != 32) {
    copy_integer_rows<BPS, SPP>(src, dst, lim);
    return;
  }
  const float entry_min[3] = {lim[0], lim[2], lim[4]};
  first_zero zero[3];
  const long w = src.width, h = src.height;
  for (long y = 0; y < h; ++y) {
    for (long x = 0; x < w; ++x) {
      const long i = (y * w + x) * SPP;
      const TovuPixel p = load_pixel<BPS, SPP>(src.data, i);
      widen(p.r, lim[0], lim[1]);
      widen(p.g, lim[2], lim[3]);
      widen(p.b, lim[4], lim[5]);
      if (BPS == 32) {
        zero[0].see(p.r, x, y);
        zero[1].see(p.g, x, y);
        zero[2].see(p.b, x, y);
      }
      store_pixel<BPS, SPP>(dst.data, i, p);
    }
  }
  // A minimum that this copy lowered to zero takes the sign of the zero that
  // lowered it: the first one in column order.
  for (int c = 0; c < 3; ++c)
    if (BPS == 32 && lim[2 * c] == 0.0f && entry_min[c] > 0.0f && zero[c].x >= 0)
      lim[2 * c] = zero[c].value;
}

template <int BPS>
bool copy_spp(const TovuPixmap &src, TovuPixmap &dst, float *lim) {
  switch (src.spp) {
    case 1: copy_rows<BPS, 1>(src, dst, lim); return true;
    case 2: copy_rows<BPS, 2>(src, dst, lim); return true;
    case 3: copy_rows<BPS, 3>(src, dst, lim); return true;
    case 4: copy_rows<BPS, 4>(src, dst, lim); return true;
    default: return false;
  }
}

}  // namespace

bool copy_pixels_by_rows(const TovuPixmap &src, TovuPixmap &dst, float *lim) {
  if (src.width != dst.width || src.height != dst.height || src.bps != dst.bps ||
      src.spp != dst.spp)
    return false;
  if (!src.data || !dst.data || src.width <= 0 || src.height <= 0) return false;
  if (src.bps == 8) return copy_spp<8>(src, dst, lim);
  if (src.bps == 16) return copy_spp<16>(src, dst, lim);
  if (src.bps == 32) return copy_spp<32>(src, dst, lim);
  return false;
}

bool move_pixels_by_rows(TovuPixmap &src, TovuPixmap &dst, float *lim) {
  if (!src.data || src.width <= 0 || src.height <= 0 || src.bps != 8) return false;
  bool kept = false;
  switch (src.spp) {
    case 1: kept = record_if_kept<1>(src, lim); break;
    case 2: kept = record_if_kept<2>(src, lim); break;
    case 3: kept = record_if_kept<3>(src, lim); break;
    case 4: kept = record_if_kept<4>(src, lim); break;
    default: return false;
  }
  if (!kept) return false;
  dst = src;
  src.data = nullptr;
  return true;
}
