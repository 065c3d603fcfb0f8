#ifndef TOVU_ASSERT_H
#define TOVU_ASSERT_H

// A precondition check that stays active in every build type. It reports like
// the standard assert ("prog: file:line: function: Assertion `cond' failed.")
// and aborts, so a Release build never turns a bad pixel write into silent
// memory corruption.

typedef void (*TovuAssertHandler)(const char *condition, const char *file, int line,
                                  const char *function);

// Reports the failed condition and ends the process, unless a handler was
// installed: then the handler is called instead and must not return (it may
// throw or longjmp). Fuzz targets use this to tell the documented stops on
// malformed input apart from real faults.
[[noreturn]] void tovuAssertFail(const char *condition, const char *file, int line,
                                 const char *function);

// Installs a handler (null restores the default report-and-abort) and returns
// the previous one.
TovuAssertHandler tovuSetAssertHandler(TovuAssertHandler handler);

#define TOVU_ASSERT(cond) \
  ((cond) ? (void)0 : tovuAssertFail(#cond, __FILE__, __LINE__, __PRETTY_FUNCTION__))

#endif
