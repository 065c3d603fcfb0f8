#ifndef FUZZ_HARNESS_H
#define FUZZ_HARNESS_H

// Shared pieces of the fuzz targets.
//
// The readers take paths, so every input is first written to a scratch file.
// A reader may end on purpose: an assertion stop on a malformed header (the
// TOVU_ASSERT handler) or the JPEG library's error exit. In the program both
// end the process; in a fuzz target they become an ExpectedStop exception
// that the target catches, so that only sanitizer reports, crashes, hangs and
// leaks count as findings.
//
// A stop leaves behind what the reader held at that moment (its open FILE or
// TIFF handle, buffers from malloc). The real program never sees this because
// it has ended, but thousands of stops in one fuzz process would exhaust file
// descriptors and memory, and the leak checker would report them. The
// harness therefore tracks the handles and malloc blocks the library takes
// while a load runs (link-time wrappers, see CMakeLists.txt) and releases
// what is left after a stop. On every other path nothing is released for the
// reader, so a reader that forgets its own cleanup is still reported.

#include <cstddef>
#include <cstdint>
#include <string>

#include "TovuPixmap.h"

namespace fuzz {

struct ExpectedStop {
  const char *what;
};

// Installs the assertion handler and creates the scratch directory; call once.
void init();

// Writes the input to the scratch file with the given extension (".ppm" ...)
// and returns its path.
std::string writeInput(const uint8_t *data, size_t size, const char *extension);

// Runs `load` with tracking on. Returns true when it returned normally; false
// after an expected stop, with everything the stop left behind released.
template <typename F> bool runGuarded(F load);

// Reads every pixel of a loaded pixmap and writes it back. An assertion here
// means the reader handed out a pixmap the pixel access cannot use: that is a
// finding, reported and aborted on.
void exercisePixmap(const TovuPixmap &p);

// Tracking, used by runGuarded.
void beginTracking();
void endTracking();
void releaseLeftovers();

template <typename F> bool runGuarded(F load) {
  beginTracking();
  try {
    load();
  } catch (const ExpectedStop &) {
    endTracking();
    releaseLeftovers();
    return false;
  }
  endTracking();
  return true;
}

}  // namespace fuzz

#endif
