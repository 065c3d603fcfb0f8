#ifndef RASTER_CHECKS_H
#define RASTER_CHECKS_H

// Checks the image readers make before they allocate a sample buffer, so that
// whatever they return can be used with getPixel and setPixelColour.

#include <stdint.h>

// The pixel access handles 8-bit, 16-bit and float samples, 1 to 4 per pixel.
inline bool sampleLayoutSupported(long bps, long spp) {
  return (bps == 8 || bps == 16 || bps == 32) && spp >= 1 && spp <= 4;
}

// The pixmap store forms height x width x bps x spp in 32-bit signed
// arithmetic (buffer size, sample indices); a raster whose product reaches
// 2^31 cannot be held. Width and height must be positive.
inline bool rasterSizeFits(int64_t width, int64_t height, int64_t bps, int64_t spp) {
  if (width <= 0 || height <= 0 || bps <= 0 || spp <= 0) return false;
  const int64_t limit = INT32_MAX;
  if (width > limit / height) return false;
  int64_t product = width * height;
  if (product > limit / bps) return false;
  product *= bps;
  return product <= limit / spp;
}

#endif
