// The image record: allocation and per-pixel access in every sample format.
#include "TovuPixmap.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "PixelSamples.h"
#include "TovuAssert.h"

// A precondition stop whose report shows `text` as the failed condition.
#define PIX_ASSERT(cond, text) \
  ((cond) ? (void)0 : tovuAssertFail(text, __FILE__, __LINE__, __PRETTY_FUNCTION__))

namespace {
// 0: no limit below the record's own.
std::atomic<long long> byteLimit{0};
}  // namespace

long long pixmapByteCount(int w, int h, int spp, int bps) {
  return (long long)h * w * bps * spp / 8;
}

bool pixmapSizeFits(long long w, long long h, long long spp, long long bps) {
  if (w < 0 || h < 0 || spp < 0 || bps < 0) return false;
  if (w > INT32_MAX || h > INT32_MAX || spp > INT32_MAX || bps > INT32_MAX) return false;
  // Formed in 128 bits: four 31-bit numbers can overflow 64 bits.
  const __int128 bits = (__int128)h * w * bps * spp;
  const __int128 samples = (__int128)h * w * spp;
  if (bits / 8 > PTRDIFF_MAX || samples > PTRDIFF_MAX) return false;
  const long long limit = byteLimit.load(std::memory_order_relaxed);
  return limit == 0 || bits / 8 <= limit;
}

void setPixmapByteLimit(long long bytes) {
  byteLimit.store(bytes > 0 ? bytes : 0, std::memory_order_relaxed);
}

// A record of the given shape over a new cleared buffer; data is null when
// the memory cannot be had.
static TovuPixmap allocatePixmap(int w, int h, int spp, int bps) {
  TovuPixmap newPix;
  newPix.height = h;
  newPix.width = w;
  newPix.bps = bps;
  newPix.spp = spp;
  newPix.xdisplace = -(w / 2);
  newPix.ydisplace = -(h / 2);
  // Cleared, so that no image ever holds uninitialised memory; one byte at
  // least, so that an empty image still has a buffer.
  size_t bytes = (size_t)pixmapByteCount(w, h, spp, bps);
  newPix.data = (uint8_t *)calloc(bytes ? bytes : 1, 1);
  return newPix;
}

TovuPixmap newPixmap(int w, int h, int spp, int bps) {
  // A size outside the record's byte count would give a buffer smaller than
  // the pixel writes that follow; stop instead.
  PIX_ASSERT(pixmapSizeFits(w, h, spp, bps), "pixmapSizeFits(w, h, spp, bps)");
  TovuPixmap newPix = allocatePixmap(w, h, spp, bps);
  PIX_ASSERT(newPix.data, "newPix.data");
  return newPix;
}

TovuPixmap tryNewPixmap(int w, int h, int spp, int bps) {
  TovuPixmap newPix;
  memset(&newPix, 0, sizeof newPix);
  if (!pixmapSizeFits(w, h, spp, bps)) return newPix;
  TovuPixmap p = allocatePixmap(w, h, spp, bps);
  return p.data ? p : newPix;
}

TovuPixmap newPixmapLike(TovuPixmap orig) {
  TovuPixmap p = newPixmap(orig.width, orig.height, orig.spp, orig.bps);
  p.xdisplace = orig.xdisplace;
  p.ydisplace = orig.ydisplace;
  return p;
}

void destroyPixmap(TovuPixmap p) {
  if (p.data) free(p.data);
}

// 64-bit: a picture of a gigabyte and more has sample indices past 2^31.
static int64_t sampleIndex(const TovuPixmap &p, int x, int y) {
  return ((int64_t)y * p.width + x) * p.spp;
}

// Reads clamp their coordinates into the image: negatives first, then the
// far edges.
static void clampToImage(const TovuPixmap &p, int &x, int &y) {
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  if (x > p.width - 1) x = p.width - 1;
  if (y > p.height - 1) y = p.height - 1;
}

TovuPixel getPixel(TovuPixmap pixmap, int xOffset, int yOffset) {
  PIX_ASSERT(pixmap.bps == 8 || pixmap.bps == 16 || pixmap.bps == 32,
             "pixmap.bps==8 || pixmap.bps==16 || pixmap.bps==8*sizeof(float)");
  PIX_ASSERT(pixmap.width > 0 && pixmap.height > 0, "pixmap.width>0 && pixmap.height>0");
  clampToImage(pixmap, xOffset, yOffset);
  int64_t i = sampleIndex(pixmap, xOffset, yOffset);
  const uint8_t *d = pixmap.data;
  TovuPixel px;
  if (pixmap.spp == 1 || pixmap.spp == 2) {
    px.r = px.g = px.b = readSample(d, pixmap.bps, i);
    px.a = pixmap.spp == 2 ? readSample(d, pixmap.bps, i + 1) : 1.0f;
    return px;
  }
  PIX_ASSERT(pixmap.spp == 3 || pixmap.spp == 4, "pixmap.spp==3 || pixmap.spp==4");
  px.r = readSample(d, pixmap.bps, i);
  px.g = readSample(d, pixmap.bps, i + 1);
  px.b = readSample(d, pixmap.bps, i + 2);
  px.a = pixmap.spp == 4 ? readSample(d, pixmap.bps, i + 3) : 1.0f;
  return px;
}

void setPixelColour(TovuPixmap p, int x, int y, TovuPixel colour) {
  PIX_ASSERT(x >= 0 && x < p.width, "x>=0 && x <p.width");
  PIX_ASSERT(y >= 0 && y < p.height, "y>=0 && y <p.height");
  PIX_ASSERT(p.bps == 8 || p.bps == 16 || p.bps == 32, "p.bps ==8 || p.bps ==8*sizeof(float)");
  PIX_ASSERT(p.spp > 0 && p.spp < 5, "p.spp>0 && p.spp<5");
  if (p.bps != 32) {
    colour.r = clampUnit(colour.r);
    colour.g = clampUnit(colour.g);
    colour.b = clampUnit(colour.b);
    colour.a = clampUnit(colour.a);
  }
  int64_t i = sampleIndex(p, x, y);
  if (p.spp <= 2) {
    writeSample(p.data, p.bps, i, greyOf(colour.r, colour.g, colour.b));
    if (p.spp == 2) writeSample(p.data, p.bps, i + 1, colour.a);
    return;
  }
  writeSample(p.data, p.bps, i, colour.r);
  writeSample(p.data, p.bps, i + 1, colour.g);
  writeSample(p.data, p.bps, i + 2, colour.b);
  if (p.spp == 4) writeSample(p.data, p.bps, i + 3, colour.a);
}

// ---- Grey, global and antialiased access ---------------------------------

void setPixelGrey(TovuPixmap p, int x, int y, float color) {
  // Same checks as setPixelColour: a write outside the image would land
  // outside the buffer.
  PIX_ASSERT(x >= 0 && x < p.width, "x>=0 && x <p.width");
  PIX_ASSERT(y >= 0 && y < p.height, "y>=0 && y <p.height");
  PIX_ASSERT(p.bps == 8 || p.bps == 16 || p.bps == 32,
             "p.bps==8 || p.bps==16 || p.bps == sizeof(float)*8");
  if (p.bps == 32)
    PIX_ASSERT(p.spp > 0 && p.spp < 5, "p.spp==1");
  else
    PIX_ASSERT(p.spp > 0 && p.spp < 5, "p.spp>0 && p.spp<5");
  // Scaling, rounding and limiting to the sample range: the shared sample
  // conversion gives exactly the limited value (NaN stores 0).
  int64_t i = sampleIndex(p, x, y);
  int colours = p.spp >= 3 ? 3 : 1;
  for (int c = 0; c < colours; ++c) writeSample(p.data, p.bps, i + c, color);
  if (p.spp == 2 || p.spp == 4) writeSample(p.data, p.bps, i + colours, 1.0);
}

float getPixelGrey(TovuPixmap pixmap, int xOffset, int yOffset) {
  PIX_ASSERT(pixmap.spp == 1 || pixmap.spp == 2, "pixmap.spp==1 || pixmap.spp==2");
  PIX_ASSERT(pixmap.width > 0 && pixmap.height > 0, "pixmap.width>0 && pixmap.height>0");
  clampToImage(pixmap, xOffset, yOffset);
  PIX_ASSERT(pixmap.bps == 8 || pixmap.bps == 16 || pixmap.bps == 32,
             "pixmap.bps==8 || pixmap.bps==16 || pixmap.bps==sizeof(float)*8");
  return readSample(pixmap.data, pixmap.bps, sampleIndex(pixmap, xOffset, yOffset));
}

TovuPixel getGlobalPixel(TovuPixmap pixmap, int globalx, int globaly) {
  PIX_ASSERT(pixmap.spp == 3 || pixmap.spp == 4, "pixmap.spp==3 || pixmap.spp==4");
  PIX_ASSERT(pixmap.bps == 8, "pixmap.bps==8");
  int localx = globalx - pixmap.xdisplace;
  int localy = globaly - pixmap.ydisplace;
  if (localx >= 0 && localx < pixmap.width && localy >= 0 && localy < pixmap.height)
    return getPixel(pixmap, localx, localy);
  return TovuPixel{0.0f, 0.0f, 0.0f, 0.0f};
}

static TovuPixel blend(TovuPixel a, TovuPixel b, float t) {
  float s = 1.0f - t;
  return TovuPixel{s * a.r + t * b.r, s * a.g + t * b.g, s * a.b + t * b.b, s * a.a + t * b.a};
}

// The value of row y at fractional column x + xFrac.
static TovuPixel rowValue(const TovuPixmap &pix, int x, int y, float xFrac) {
  if (xFrac == 0.0f) return getPixel(pix, x, y);
  return blend(getPixel(pix, x, y), getPixel(pix, x + 1, y), xFrac);
}

TovuPixel getAAPixel(TovuPixmap pix, float xOffset, float yOffset) {
  int x = (int)xOffset;
  int y = (int)yOffset;
  float xFrac = xOffset - (float)x;
  float yFrac = yOffset - (float)y;
  TovuPixel first = rowValue(pix, x, y, xFrac);
  if (yFrac == 0.0f) return first;
  return blend(first, rowValue(pix, x, y + 1, xFrac), yFrac);
}
