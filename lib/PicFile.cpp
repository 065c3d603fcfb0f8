// Write-only PIC file: width and height as 32-bit big-endian integers, then
// the sample buffer as stored. Whoever reads it must know bps and spp.
#include "PixFormats.h"

#include <cstdio>

bool savePIC(TovuPixmap p, const char *path, const char *shownName) {
  FILE *f = path ? std::fopen(path, "wb") : nullptr;
  if (!f) {
    std::fprintf(stderr, "File open error:%s\n", shownName);
    return false;
  }
  unsigned char lengths[16] = {0};
  for (int i = 0; i < 4; i++) {
    lengths[i] = static_cast<unsigned char>(p.width >> (24 - 8 * i));
    lengths[4 + i] = static_cast<unsigned char>(p.height >> (24 - 8 * i));
  }
  long long n = static_cast<long long>(p.height) * p.width * p.bps * p.spp / 8;
  if (n < 0) n = 0;
  bool ok = std::fwrite(lengths, 1, 8, f) == 8;
  ok = ok && std::fwrite(p.data, 1, n, f) == static_cast<size_t>(n);
  if (std::fclose(f) != 0) {
    std::puts("File close error...");
    return false;
  }
  return ok;
}
