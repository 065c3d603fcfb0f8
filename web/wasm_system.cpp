// What the WebAssembly module leaves out of the native libraries, and what
// stands in for it. The module reads no image file (the page decodes the
// pictures and hands over their pixels) and runs the engine on one thread
// per worker (the page starts the workers), so neither the file readers nor
// the CPU count of the system are linked; these two functions are named by
// the film library's code but never reached from web/film_wasm.cpp.
#include "FailureReport.h"
#include "PixFileIO.h"
#include "PixFormats.h"
#include "available_cpus.h"

TovuPixmap loadPixmap(const char *filename, ImageMetadata *) {
  reportFailure(filename, "image files are not read here");
  return emptyPixmap();
}

int available_cpus() { return 1; }
