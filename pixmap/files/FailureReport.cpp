// Failure reports on standard error, one line each.
#include "FailureReport.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace {
thread_local std::string *captured = nullptr;
thread_local std::vector<std::string> *held = nullptr;

// A whole line to standard error, or to the held lines.
void emitLine(const char *line) {
  if (held)
    held->push_back(line);
  else
    fputs(line, stderr);
}
}  // namespace

void captureFailures(std::string *reason) { captured = reason; }

void holdReports(std::vector<std::string> *lines) { held = lines; }

void writeHeldLines(const std::vector<std::string> &lines) {
  for (const std::string &line : lines) fputs(line.c_str(), stderr);
}

void reportLine(const char *format, ...) {
  const int savedErrno = errno;
  char line[8192];
  const size_t room = sizeof line - 1;
  va_list args;
  va_start(args, format);
  vsnprintf(line, room, format, args);
  va_end(args);
  size_t n = strlen(line);
  if (n == 0 || line[n - 1] != '\n') {
    line[n] = '\n';
    line[n + 1] = '\0';
  }
  emitLine(line);
  errno = savedErrno;
}

void reportFailure(const char *file, const char *format, ...) {
  const int savedErrno = errno;
  if (captured) {
    char text[8192];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    *captured = text;
    errno = savedErrno;
    return;
  }
  // Room for the text, a line end and the terminating NUL; a longer text is
  // cut, its line end kept.
  char line[8192];
  const size_t room = sizeof line - 1;
  int head = snprintf(line, room, "%s: ", file);
  size_t at = head < 0 ? 0 : static_cast<size_t>(head);
  if (at > room - 1) at = room - 1;
  va_list args;
  va_start(args, format);
  vsnprintf(line + at, room - at, format, args);
  va_end(args);
  size_t n = strlen(line);
  line[n] = '\n';
  line[n + 1] = '\0';
  emitLine(line);
  errno = savedErrno;
}

// strerror_r's text: the GNU one returns it (not always in `words`), the
// XSI one (the C libraries of other systems) a status, with the text in
// `words`.
[[maybe_unused]] static const char *errorText(const char *returned, const char *) {
  return returned;
}
[[maybe_unused]] static const char *errorText(int returned, const char *words) {
  return returned == 0 ? words : "unknown error";
}

void reportSystemFailure(const char *file, const char *what, int err) {
  char words[256];
  const char *why = errorText(strerror_r(err, words, sizeof words), words);
  reportFailure(file, "%s: %s", what, why);
}
