// Placeholder until the JPG reader and writer land.
#include "PixFormats.h"

TovuPixmap loadJPG(const char *) { return emptyPixmap(); }
bool saveJPG(TovuPixmap p, const char *path, const char *shownName) {
  return savePGM(p, path, shownName);
}
