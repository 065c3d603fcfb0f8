#ifndef PIXEL_ROWS_H
#define PIXEL_ROWS_H

// getPixel and setPixelColour on a pixel given by the index of its first
// sample, with the sample format fixed at compile time, for loops that walk
// a whole buffer. They use the sample conversions of PixelSamples.h exactly
// as the two functions do, without their coordinate and format checks:
// the caller has checked the format and keeps within the buffer.

#include <stdint.h>

#include "PixelSamples.h"
#include "TovuPixmap.h"

// The engine forms sample indices in long: a picture of a gigabyte and more
// has indices past 2^31. The WebAssembly build (web/) has a 32-bit long and
// a memory of at most 2 GB, so no buffer of it has 2^31 samples.
#ifdef __EMSCRIPTEN__
static_assert(sizeof(long) >= 4, "sample indices need a 32-bit long");
#else
static_assert(sizeof(long) >= 8, "sample indices need a 64-bit long");
#endif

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

#endif
