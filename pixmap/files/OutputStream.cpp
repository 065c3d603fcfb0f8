// Checked writes to an image writer's output stream.
#include "OutputStream.h"

#include <errno.h>

#include "FailureReport.h"

void reportWriteFailure(const char *shownName, int err) {
  // A stream that failed without an error number (none known on Linux)
  // still gets a reason.
  if (err == 0) err = EIO;
  reportSystemFailure(shownName, "cannot write", err);
}

bool writeBytes(FILE *out, const void *data, size_t n, const char *shownName) {
  if (n == 0) return true;
  errno = 0;
  if (fwrite(data, 1, n, out) == n) return true;
  reportWriteFailure(shownName, errno);
  return false;
}

bool flushOutput(FILE *out, const char *shownName) {
  errno = 0;
  if (fflush(out) == 0 && !ferror(out)) return true;
  reportWriteFailure(shownName, errno);
  return false;
}
