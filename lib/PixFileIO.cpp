// Provisional dispatch so the rest of the tree builds; the foundation work
// replaces this file.
#include "PixFileIO.h"

#include <cstring>

#include "PixFormats.h"

TovuPixmap emptyPixmap() {
  TovuPixmap p;
  std::memset(&p, 0, sizeof p);
  return p;
}

TovuPixmap loadPixmap(const char *filename) {
  const char *ext = std::strrchr(filename, '.');
  if (!ext) return emptyPixmap();
  if (!std::strcmp(ext, ".ppm") || !std::strcmp(ext, ".pnm")) return loadPPM(filename);
  if (!std::strcmp(ext, ".pgm")) return loadPGM(filename);
  return emptyPixmap();
}

bool savePixmap(TovuPixmap p, const char *filename) {
  return savePGM(p, filename, filename);
}
