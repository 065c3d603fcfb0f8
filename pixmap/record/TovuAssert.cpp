/*
 * Ends the process on a failed condition, after giving an installed handler the chance to leave by
 * throwing or jumping.
 */
#include "TovuAssert.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {
TovuAssertHandler currentHandler = nullptr;
}

TovuAssertHandler tovuSetAssertHandler(TovuAssertHandler handler) {
  TovuAssertHandler previous = currentHandler;
  currentHandler = handler;
  return previous;
}

void tovuAssertFail(const char *condition, const char *file, int line, const char *function) {
  if (currentHandler) {
    currentHandler(condition, file, line, function);
  }
  // Reached also when a handler returns; abort need not flush stdout, so pending output is written
  // first.
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s:%d: %s: Assertion `%s' failed.\n", program_invocation_short_name,
               file, line, function, condition);
  std::fflush(stderr);
  std::abort();
}
