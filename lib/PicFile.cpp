// Placeholder until the PIC writer lands.
#include "PixFormats.h"

bool savePIC(TovuPixmap p, const char *path, const char *shownName) {
  return savePGM(p, path, shownName);
}
