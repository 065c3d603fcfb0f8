// Fuzz target for one image reader, chosen by the file extension given at
// build time (FUZZ_EXTENSION, e.g. ".ppm"). The input goes through the same
// dispatch as a user's file, and whatever loads is read and written back
// pixel by pixel, so a pixmap whose size fields disagree with its buffer is
// caught by the address checker.
#include <cstdint>
#include <cstring>

#include "PixFileIO.h"
#include "TovuPixmap.h"
#include "fuzz_harness.h"

#ifndef FUZZ_EXTENSION
#error "FUZZ_EXTENSION must name the file extension of the reader under test"
#endif

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string path = fuzz::writeInput(data, size, FUZZ_EXTENSION);
  TovuPixmap p;
  std::memset(&p, 0, sizeof p);
  if (!fuzz::runGuarded([&] { p = loadPixmap(path.c_str()); })) return 0;
  if (!p.data) return 0;
  fuzz::exercisePixmap(p);
  destroyPixmap(p);
  return 0;
}
