#ifndef TOVU_PIXMAP_H
#define TOVU_PIXMAP_H

#include <stdint.h>

// The image record. Copies share one sample buffer. The buffer holds
// width x height pixels, rows top to bottom, pixels left to right, the spp
// samples of a pixel interleaved, 8-bit, 16-bit (host order) or float samples.
typedef struct TovuPixmap_t {
  int32_t height;
  int32_t width;
  uint8_t *data;
  int32_t bps;
  int32_t spp;
  int32_t xdisplace;
  int32_t ydisplace;
} TovuPixmap;

// One pixel as red, green, blue, alpha floats.
typedef struct TovuPixel_t {
  float r;
  float g;
  float b;
  float a;
} TovuPixel;

// Byte count of a w x h buffer of spp samples of bps bits, and whether it is
// a size a pixmap can have: no negative field, and a buffer whose byte count
// and sample indices fit 64-bit arithmetic (the record's 32-bit width and
// height are the real bound). Every image reader checks a file's announced
// size with pixmapSizeFits before it allocates, so all formats share this one
// limit; newPixmap stops on a size that does not fit. New buffers are cleared
// to zero.
long long pixmapByteCount(int w, int h, int spp, int bps);
bool pixmapSizeFits(long long w, long long h, long long spp, long long bps);

// Lowers the limit pixmapSizeFits applies to at most `bytes` of buffer (0
// restores the record's own limit). Fuzz targets set it so that no input can
// make a reader allocate more than their allocation limit.
void setPixmapByteLimit(long long bytes);

// newPixmap for sizes that come from outside (an image file): the empty
// pixmap, instead of a stop, when the size does not fit or the memory cannot
// be had.
TovuPixmap tryNewPixmap(int w, int h, int spp, int bps);

TovuPixmap newPixmap(int w, int h, int spp, int bps);
TovuPixmap newPixmapLike(TovuPixmap orig);
void destroyPixmap(TovuPixmap p);

TovuPixel getPixel(TovuPixmap pixmap, int xOffset, int yOffset);
void setPixelColour(TovuPixmap p, int x, int y, TovuPixel colour);

void setPixelGrey(TovuPixmap p, int x, int y, float color);
float getPixelGrey(TovuPixmap pixmap, int xOffset, int yOffset);
TovuPixel getGlobalPixel(TovuPixmap pixmap, int globalx, int globaly);
TovuPixel getAAPixel(TovuPixmap pix, float xOffset, float yOffset);

#endif
