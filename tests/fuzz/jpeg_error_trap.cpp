// The JPEG reader relies on the library's standard error handling, whose
// error exit prints the library's message and ends the process. In the fuzz
// target that end is expected on damaged input, so the target's references to
// jpeg_std_error are redirected here (-Wl,--wrap=jpeg_std_error): the manager
// gets the standard handlers, then an error exit that releases the
// (de)compressor exactly as the standard one does and throws ExpectedStop
// instead of calling exit. The reader and the program are unchanged.
#include <cstdio>

extern "C" {
#include <jpeglib.h>
}

#include "fuzz_harness.h"

extern "C" struct jpeg_error_mgr *__real_jpeg_std_error(struct jpeg_error_mgr *err);

namespace {

void errorExitToHarness(j_common_ptr cinfo) {
  jpeg_destroy(cinfo);
  throw fuzz::ExpectedStop{"jpeg error exit"};
}

// Corrupt-data warnings and the fatal message are noise at fuzzing speed.
void quietMessage(j_common_ptr) {}

}  // namespace

extern "C" struct jpeg_error_mgr *__wrap_jpeg_std_error(struct jpeg_error_mgr *err) {
  __real_jpeg_std_error(err);
  err->error_exit = errorExitToHarness;
  err->output_message = quietMessage;
  return err;
}
