/*
 * Builds the upright picture by walking its own pixels and fetching for each the stored pixel it
 * shows, so that each one is written exactly once.
 */
#include "PixmapOrientation.h"

#include <cstring>

#include "PixFormats.h"

namespace {

// The stored pixel shown at (x, y) of the upright picture, for a stored
// picture of w x h pixels.
void sourceOf(int orientation, long long x, long long y, long long w, long long h, long long &sx,
              long long &sy) {
  switch (orientation) {
    case 2: sx = w - 1 - x, sy = y; break;
    case 3: sx = w - 1 - x, sy = h - 1 - y; break;
    case 4: sx = x, sy = h - 1 - y; break;
    case 5: sx = y, sy = x; break;
    // Stored 3 x 2, shown 2 x 3: (0, 0) comes from stored (0, 1), the bottom left, and (1, 0) from
    // stored (0, 0).
    case 6: sx = y, sy = h - 1 - x; break;
    case 7: sx = w - 1 - y, sy = h - 1 - x; break;
    case 8: sx = w - 1 - y, sy = x; break;
    default: sx = x, sy = y; break;
  }
}

}  // namespace

TovuPixmap orientedPixmap(TovuPixmap p, int orientation) {
  const bool turned = orientation >= 5 && orientation <= 8;
  const int w = turned ? p.height : p.width;
  const int h = turned ? p.width : p.height;
  TovuPixmap out = tryNewPixmap(w, h, p.spp, p.bps);
  if (!out.data) return emptyPixmap();
  // Centred pictures stay centred; others keep their displacement.
  const bool centred = p.xdisplace == -(p.width / 2) && p.ydisplace == -(p.height / 2);
  // w and h are the exchanged sizes: a centred 6 x 4 picture at (-3, -2) becomes 4 x 6 at (-2,
  // -3).
  out.xdisplace = centred ? -(w / 2) : p.xdisplace;
  out.ydisplace = centred ? -(h / 2) : p.ydisplace;
  const size_t pixelBytes = static_cast<size_t>(p.spp) * p.bps / 8;
  for (long long y = 0; y < h; y++) {
    uint8_t *dest = out.data + static_cast<size_t>(y) * w * pixelBytes;
    for (long long x = 0; x < w; x++) {
      long long sx, sy;
      sourceOf(orientation, x, y, p.width, p.height, sx, sy);
      // Whole pixels are copied as bytes, so no sample is rounded or clamped.
      std::memcpy(dest + static_cast<size_t>(x) * pixelBytes,
                  p.data + (static_cast<size_t>(sy) * p.width + sx) * pixelBytes, pixelBytes);
    }
  }
  return out;
}
