// Placeholder until the PIX reader and writer land.
#include "PixFormats.h"

TovuPixmap loadPIX(const char *) { return emptyPixmap(); }
bool savePIX(TovuPixmap p, const char *path, const char *shownName) {
  return savePGM(p, path, shownName);
}
