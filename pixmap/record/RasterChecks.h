#ifndef RASTER_CHECKS_H
#define RASTER_CHECKS_H

// Checks the image readers make before they allocate a sample buffer, so that
// whatever they return can be used with getPixel and setPixelColour.

// The pixel access handles 8-bit, 16-bit and float samples, 1 to 4 per pixel.
inline bool sampleLayoutSupported(long bps, long spp) {
  return (bps == 8 || bps == 16 || bps == 32) && spp >= 1 && spp <= 4;
}

#endif
