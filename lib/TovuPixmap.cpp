// Provisional pixel access so the rest of the tree builds; the foundation work
// replaces this file.
#include "TovuPixmap.h"

#include <cstdlib>
#include <cstring>

#include "TovuAssert.h"

// Allocates rasters and converts between their stored samples and float pixels. Samples lie
// interleaved, row after row without padding, so pixel (x, y) starts at sample (y * width + x) *
// spp. Reads and writes go through sampleAt and storeAt, which pick the sample type from bps.
// Copies of the struct share one buffer, which must be freed just once.
TovuPixmap newPixmap(int w, int h, int spp, int bps) {
  TovuPixmap p;
  p.height = h;
  p.width = w;
  p.bps = bps;
  p.spp = spp;
  p.xdisplace = -(w / 2);
  p.ydisplace = -(h / 2);
  // The product counts bits: 10 x 4 pixels of three 16-bit samples give 1920 / 8 = 240 bytes, left
  // uninitialised.
  p.data = static_cast<uint8_t *>(std::malloc(h * w * bps * spp / 8));
  TOVU_ASSERT(p.data);
  return p;
}

// Takes over layout and displacement but not the samples.
TovuPixmap newPixmapLike(TovuPixmap orig) {
  TovuPixmap p = newPixmap(orig.width, orig.height, orig.spp, orig.bps);
  p.xdisplace = orig.xdisplace;
  p.ydisplace = orig.ydisplace;
  return p;
}

void destroyPixmap(TovuPixmap p) { std::free(p.data); }

// The index i counts samples, not bytes; integer samples are scaled to 0..1, floats returned
// unchanged.
static float sampleAt(const TovuPixmap &p, int i) {
  if (p.bps == 8) return p.data[i] / 255.0f;
  if (p.bps == 16) return reinterpret_cast<uint16_t *>(p.data)[i] / 65535.0f;
  return reinterpret_cast<float *>(p.data)[i];
}

TovuPixel getPixel(TovuPixmap pixmap, int x, int y) {
  // Coordinates outside the raster read the nearest edge pixel: x = -3 gives column 0.
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  if (x > pixmap.width - 1) x = pixmap.width - 1;
  if (y > pixmap.height - 1) y = pixmap.height - 1;
  int i = (y * pixmap.width + x) * pixmap.spp;
  TovuPixel px;
  if (pixmap.spp <= 2) {
    px.r = px.g = px.b = sampleAt(pixmap, i);
    px.a = pixmap.spp == 2 ? sampleAt(pixmap, i + 1) : 1.0f;
  } else {
    px.r = sampleAt(pixmap, i);
    px.g = sampleAt(pixmap, i + 1);
    px.b = sampleAt(pixmap, i + 2);
    px.a = pixmap.spp == 4 ? sampleAt(pixmap, i + 3) : 1.0f;
  }
  return px;
}

static void storeAt(const TovuPixmap &p, int i, double v) {
  // Adding 0.5 rounds to nearest: 0.5 becomes 128. Integer samples need v within 0..1, which
  // setPixelColour ensures by clamping.
  if (p.bps == 8) p.data[i] = static_cast<uint8_t>(v * 255.0 + 0.5);
  else if (p.bps == 16) reinterpret_cast<uint16_t *>(p.data)[i] = static_cast<uint16_t>(v * 65535.0 + 0.5);
  else reinterpret_cast<float *>(p.data)[i] = static_cast<float>(v);
}

void setPixelColour(TovuPixmap p, int x, int y, TovuPixel c) {
  TOVU_ASSERT(x>=0 && x <p.width);
  TOVU_ASSERT(y>=0 && y <p.height);
  // Float rasters keep values outside 0..1.
  if (p.bps != 32) {
    float *ch[4] = {&c.r, &c.g, &c.b, &c.a};
    for (float *v : ch) if (*v > 1) *v = 1;
    for (float *v : ch) if (*v < 0) *v = 0;
  }
  int i = (y * p.width + x) * p.spp;
  // The weights sum to 1, so white stays white.
  double grey = 0.4 * c.r + 0.35 * c.g + 0.25 * c.b;
  if (p.spp <= 2) {
    storeAt(p, i, grey);
    if (p.spp == 2) storeAt(p, i + 1, c.a);
  } else {
    storeAt(p, i, c.r);
    storeAt(p, i + 1, c.g);
    storeAt(p, i + 2, c.b);
    if (p.spp == 4) storeAt(p, i + 3, c.a);
  }
}

void setPixelGrey(TovuPixmap, int, int, float) {}
float getPixelGrey(TovuPixmap, int, int) { return 0; }
TovuPixel getGlobalPixel(TovuPixmap, int, int) { return TovuPixel{0, 0, 0, 0}; }
TovuPixel getAAPixel(TovuPixmap pix, float x, float y) { return getPixel(pix, (int)x, (int)y); }
