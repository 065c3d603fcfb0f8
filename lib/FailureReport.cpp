// Failure reports on standard error, one line each.
#include "FailureReport.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace {

// Longer texts are cut; the line end is always kept.
const size_t kLineMax = 8192;

void putLine(char *line, int length) {
  if (length < 0) return;
  size_t n = static_cast<size_t>(length) < kLineMax - 1 ? static_cast<size_t>(length) : kLineMax - 2;
  line[n] = '\n';
  line[n + 1] = '\0';
  fputs(line, stderr);
}

}  // namespace

void reportFailure(const char *file, const char *format, ...) {
  char line[kLineMax];
  int head = snprintf(line, sizeof line - 1, "%s: ", file);
  if (head < 0) return;
  size_t at = static_cast<size_t>(head) < sizeof line - 1 ? static_cast<size_t>(head) : sizeof line - 2;
  va_list args;
  va_start(args, format);
  int body = vsnprintf(line + at, sizeof line - 1 - at, format, args);
  va_end(args);
  putLine(line, body < 0 ? -1 : static_cast<int>(at) + body);
}

void reportSystemFailure(const char *file, const char *what, int err) {
  char words[256];
  // The GNU strerror_r: returns the text, which need not be in `words`.
  const char *why = strerror_r(err, words, sizeof words);
  reportFailure(file, "%s: %s", what, why);
}
