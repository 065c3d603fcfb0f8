#ifndef FAILURE_REPORT_H
#define FAILURE_REPORT_H

#include <string>
#include <vector>

// One line on standard error saying which file failed and why, for loads and
// saves alike. Each report goes out in a single write, so that lines from
// saves running in several threads do not interleave, and leaves errno as
// it was.

// "file: " followed by the formatted text and a line end.
void reportFailure(const char *file, const char *format, ...) __attribute__((format(printf, 2, 3)));

// "file: what: " followed by the system's words for the error number `err`
// (the strerror text), e.g. "out.ppm: cannot write: No space left on device".
void reportSystemFailure(const char *file, const char *what, int err);

// While set, the calling thread's reports are kept in `reason` (the text
// after "file: ", the latest report) instead of being written: a batch shows
// why a load failed on its own "Couldn't load" line. Null writes again.
void captureFailures(std::string *reason);

// Sets captureFailures for the lifetime of the object.
class FailureCapture {
public:
  explicit FailureCapture(std::string *reason) { captureFailures(reason); }
  ~FailureCapture() { captureFailures(nullptr); }
  FailureCapture(const FailureCapture &) = delete;
  FailureCapture &operator=(const FailureCapture &) = delete;
};

// A line on standard error that is not a failure of its own (a note, a
// library's warning, a writer's message in its own words): the formatted
// text and a line end, in one write. Held lines (below) keep it; a captured
// failure (above) does not take it.
void reportLine(const char *format, ...) __attribute__((format(printf, 1, 2)));

// While set, every line the calling thread would write through reportFailure,
// reportSystemFailure or reportLine is appended to `lines` (each with its
// line end) instead: for a caller that decides later whether the lines are
// shown (writeHeldLines) or dropped, as when work that may be redone another
// way must not say anything twice. Null writes again.
void holdReports(std::vector<std::string> *lines);

// Writes held lines to standard error in their order.
void writeHeldLines(const std::vector<std::string> &lines);

// Sets holdReports for the lifetime of the object.
class ReportHold {
public:
  explicit ReportHold(std::vector<std::string> *lines) { holdReports(lines); }
  ~ReportHold() { holdReports(nullptr); }
  ReportHold(const ReportHold &) = delete;
  ReportHold &operator=(const ReportHold &) = delete;
};

#endif
