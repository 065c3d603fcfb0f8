// Provisional binary PNM files so the rest of the tree builds; the foundation
// work replaces this file.
#include "PixFormats.h"

#include <cstdio>

static TovuPixmap loadBinaryPnm(const char *filename, int spp) {
  FILE *f = std::fopen(filename, "rb");
  if (!f) return emptyPixmap();
  char magic[3] = {0};
  int w = 0, h = 0, maxval = 0;
  if (std::fscanf(f, "%2s %d %d %d", magic, &w, &h, &maxval) != 4 || w <= 0 || h <= 0) {
    std::fclose(f);
    return emptyPixmap();
  }
  std::fgetc(f);
  TovuPixmap p = newPixmap(w, h, spp, 8);
  size_t n = std::fread(p.data, 1, (size_t)w * h * spp, f);
  (void)n;
  std::fclose(f);
  return p;
}

TovuPixmap loadPNM(const char *filename) { return loadBinaryPnm(filename, 3); }
TovuPixmap loadPPM(const char *filename) { return loadBinaryPnm(filename, 3); }
TovuPixmap loadPGM(const char *filename) { return loadBinaryPnm(filename, 1); }

bool savePGM(TovuPixmap p, const char *path, const char *) {
  if (!path) return false;
  FILE *f = std::fopen(path, "wb");
  if (!f) return false;
  std::fprintf(f, "P%d\n%d\n%d\n255\n", p.spp < 3 ? 5 : 6, p.width, p.height);
  std::fwrite(p.data, 1, (size_t)p.width * p.height * p.spp * p.bps / 8, f);
  return std::fclose(f) == 0;
}
