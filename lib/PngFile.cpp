// Placeholder until the PNG reader and writer land.
#include "PixFormats.h"

TovuPixmap loadPNG(const char *) { return emptyPixmap(); }
bool savePNG(TovuPixmap p, const char *path, const char *shownName) {
  return savePGM(p, path, shownName);
}
