/*
 * Locates rows of a pixmap stored without padding, its row size computed in size_t.
 */
#include "PixmapRows.h"

const uint8_t *WholePixmapRows::row(int y) {
  return p_.data + static_cast<size_t>(y) * pixmapRowBytes(p_);
}

size_t pixmapRowBytes(TovuPixmap shape) {
  return static_cast<size_t>(shape.width) * static_cast<size_t>(shape.spp) *
         static_cast<size_t>(shape.bps / 8);
}
