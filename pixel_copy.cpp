/*
 * Copies a pixmap into another of equal size and layout and widens a table of channel minimums and
 * maximums in the same walk along the rows. Depth and samples per pixel become template arguments
 * in two steps, so each of the twelve combinations has its own loop. False is returned before dst
 * or lim is written, so the caller can still copy another way.
 */
#include "pixel_copy.h"

#include "pixel_rows.h"

namespace {

// The first zero of a channel in column order (x first, then y).
struct first_zero {
  long x = -1, y = -1;
  float value = 0.0f;
  void see(float v, long px, long py) {
    if (v != 0.0f) return;
    // Rows are walked one after another, so a later pixel can come earlier in column order: a zero
    // at (0, 5) replaces one found at (3, 0).
    if (x < 0 || px < x || (px == x && py < y)) {
      x = px;
      y = py;
      value = v;
    }
  }
};

// NaN fails both comparisons, and -0.0 never replaces 0.0, so the visiting order decides which
// zero stays.
void widen(float v, float &lo, float &hi) {
  if (lo > v) lo = v;
  if (v > hi) hi = v;
}

template <int BPS, int SPP>
void copy_rows(const TovuPixmap &src, TovuPixmap &dst, float *lim) {
  // Saved because the loop overwrites lim.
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
    if (BPS == 32 && lim[2 * c] == 0.0f && entry_min[c] > 0.0f && zero[c].x >= 0) lim[2 * c] = zero[c].value;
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
  if (src.width != dst.width || src.height != dst.height || src.bps != dst.bps || src.spp != dst.spp)
    return false;
  if (!src.data || !dst.data || src.width <= 0 || src.height <= 0) return false;
  if (src.bps == 8) return copy_spp<8>(src, dst, lim);
  if (src.bps == 16) return copy_spp<16>(src, dst, lim);
  if (src.bps == 32) return copy_spp<32>(src, dst, lim);
  return false;
}
