// Fuzz target for the PNM stream reader: every image of the input in turn,
// as a stream of P5, P6 and PAM images is read, until its end or the first
// damaged image. Whatever loads is read and written back pixel by pixel.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "PnmStream.h"
#include "TovuPixmap.h"
#include "fuzz_harness.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string path = fuzz::writeInput(data, size, ".pam");
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  for (;;) {
    TovuPixmap p;
    PnmKind kind;
    if (readPnmImage(f, nullptr, p, kind) != pnmImageRead) break;
    fuzz::exercisePixmap(p);
    destroyPixmap(p);
  }
  std::fclose(f);
  return 0;
}
