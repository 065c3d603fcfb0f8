// The film process as a Hald CLUT image.
#include "hald_image.h"

#include <cstring>

hald_entries hald_image(int level, const film_runner &run) {
  const int n = level * level;
  hald_entries h;
  h.total = (long)n * n * n;
  h.image = lattice_pixmap16(n, level * level * level);
  // Levels 2, 4 and 16 have only exact 8-bit grid colours, whose entries
  // the 8-bit run below gives: no 16-bit run is needed there.
  bool all_8bit = true;
  for (int i = 0; i < n; ++i) all_8bit = all_8bit && lattice_sample8(i, n) >= 0;
  if (!all_8bit) run(h.image);
  // The program rounds 8-bit images to 8 bits between its steps, so its
  // results for 16-bit input can land a level off its 8-bit results; the
  // 8-bit clients these images are for then get the 8-bit result exactly.
  h.from_8bit = replace_exact_8bit_entries(h.image, n, run);
  return h;
}

bool hald_name_supported(const char *filename) {
  // The extensions the image writers take as PNG, TIFF, binary PNM and PAM
  // (compared as they do, case-sensitively); ".pgm" is grey.
  static const char *const kNames[] = {".png",  ".tif", ".tiff", ".TIF",
                                       ".TIFF", ".ppm", ".pnm",  ".pam"};
  const char *dot = std::strrchr(filename, '.');
  if (!dot) return false;
  for (const char *name : kNames)
    if (std::strcmp(dot, name) == 0) return true;
  return false;
}
