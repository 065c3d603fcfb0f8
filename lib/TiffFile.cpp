// Placeholder until the TIFF reader and writer land.
#include "PixFormats.h"

TovuPixmap loadTIFF(const char *) { return emptyPixmap(); }
bool saveTIFF(TovuPixmap p, const char *path, const char *shownName) {
  return savePGM(p, path, shownName);
}
