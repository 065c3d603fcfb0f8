// Fuzz target for one image reader, chosen at build time: FUZZ_READER is the
// reader (e.g. loadPPM, or loadPixmap, which chooses one by the content),
// FUZZ_EXTENSION the extension of the scratch file it reads. The reader is called as the program
// calls it: an assertion stop is a finding (see fuzz_harness.h). Whatever loads is read and written
// back pixel by pixel, so a pixmap whose size fields disagree with its buffer is caught by the
// address checker. The file is read in bands too, where its format reads so,
// and must then give what the whole load gives.
#include <cstdint>
#include <cstring>

#include "ExifBlock.h"
#include "PixFileIO.h"
#include "PixFormats.h"
#include "TovuPixmap.h"
#include "fuzz_harness.h"

#if !defined(FUZZ_READER) || !defined(FUZZ_EXTENSION)
#error "FUZZ_READER and FUZZ_EXTENSION name the reader under test and its file extension"
#endif

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string path = fuzz::writeInput(data, size, FUZZ_EXTENSION);
  // The metadata too, and its EXIF block edited as --auto-orient does.
  ImageMetadata meta;
  TovuPixmap p = FUZZ_READER(path.c_str(), &meta);
  fuzz::checkBandsAgainstWholeLoad(path.c_str());
  if (!p.data) return 0;
  exifWithOrientation(meta.exif, 1);
  fuzz::exercisePixmap(p);
  destroyPixmap(p);
  return 0;
}
