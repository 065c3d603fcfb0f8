#ifndef FUZZ_HARNESS_H
#define FUZZ_HARNESS_H

// Shared pieces of the fuzz targets.
//
// The readers take paths, so every input is first written to a scratch file.
//
// What counts as a finding. The image readers treat every file as data: a
// malformed, damaged or hostile file is a failed load, reported on one line.
// So in the image targets any assertion stop during a load is a finding (an
// assertion is for a caller's violated precondition, never for a file's
// contents), as are sanitizer reports, crashes, hangs (-timeout), leaks, and
// any single allocation above the allocation limit the targets run with
// (-malloc_limit_mb in tools/ci_sanitize.sh): init() lowers the largest
// picture a reader accepts below that limit, so an allocation beyond it is a
// reader or library allocating more than the picture needs.
//
// The curve target still allows the curve reader's assertion stops: through
// runGuarded they become an ExpectedStop exception that the target catches.
// A stop leaves behind what the reader held at that moment (its open FILE,
// buffers from malloc); the harness tracks the handles and malloc blocks
// taken while a guarded call runs (link-time wrappers, see CMakeLists.txt)
// and releases what is left after a stop. On every other path nothing is
// released, so a reader that forgets its own cleanup is still reported.

#include <cstddef>
#include <cstdint>
#include <string>

#include "TovuPixmap.h"

namespace fuzz {

struct ExpectedStop {
  const char *what;
};

// The largest sample buffer the image readers accept while fuzzing.
constexpr long long kPictureLimitBytes = 16ll << 20;

// Installs the assertion handler, lowers the readers' picture limit to
// kPictureLimitBytes and creates the scratch directory; call once.
void init();

// Writes the input to the scratch file with the given extension (".ppm" ...)
// and returns its path.
std::string writeInput(const uint8_t *data, size_t size, const char *extension);

// Reads the file through its band reader (BandReader.h), in bands of a few
// rows, when it has one. A reading that finishes must give what loadPixmap
// gives the same file, shape, samples and metadata: anything else aborts,
// a finding.
void checkBandsAgainstWholeLoad(const char *path);

// Runs `load` with tracking on. Returns true when it returned normally; false
// after an expected stop, with everything the stop left behind released.
template <typename F>
bool runGuarded(F load);

// Reads every pixel of a loaded pixmap and writes it back. An assertion here
// means the reader handed out a pixmap the pixel access cannot use: that is a
// finding, reported and aborted on.
void exercisePixmap(const TovuPixmap &p);

// Tracking, used by runGuarded.
void beginTracking();
void endTracking();
void releaseLeftovers();

template <typename F>
bool runGuarded(F load) {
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
