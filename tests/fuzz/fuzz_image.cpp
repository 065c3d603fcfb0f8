// Fuzz target for one image reader: the one the name's extension
// FUZZ_EXTENSION gives (readerFor), or FUZZ_READER when it is defined (e.g.
// loadPixmap, which chooses one by the content). FUZZ_EXTENSION is also the
// extension of the scratch file it reads. The reader is called as the program
// calls it: an assertion stop is a finding (see fuzz_harness.h). Whatever
// loads is read and written back pixel by pixel, so a pixmap whose size fields
// disagree with its buffer is caught by the address checker. The file is read
// in bands too, where its format reads so, and must then give what the whole
// load gives.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ExifBlock.h"
#include "PixFileIO.h"
#include "PixFormats.h"
#include "TovuPixmap.h"
#include "fuzz_harness.h"

#ifndef FUZZ_EXTENSION
#error "FUZZ_EXTENSION names the extension of the files read (and so their reader)"
#endif

namespace {

#ifdef FUZZ_READER
const PixReader reader = FUZZ_READER;
#else
const PixReader reader = readerFor("input" FUZZ_EXTENSION);
#endif

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (!reader) {
    std::fprintf(stderr, "no reader takes files ending in \"%s\"\n", FUZZ_EXTENSION);
    std::abort();
  }
  fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string path = fuzz::writeInput(data, size, FUZZ_EXTENSION);
  // The metadata too, and its EXIF block edited as --auto-orient does.
  ImageMetadata meta;
  TovuPixmap p = reader(path.c_str(), &meta);
  fuzz::checkBandsAgainstWholeLoad(path.c_str());
  if (!p.data) return 0;
  exifWithOrientation(meta.exif, 1);
  fuzz::exercisePixmap(p);
  destroyPixmap(p);
  return 0;
}
