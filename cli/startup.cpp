/*
 * Sets up process-wide handling of descriptors, signals and uncaught exceptions. The terminate
 * handler removes temporary files, then exits with status 1 when memory ran out and aborts
 * otherwise.
 */
#include "startup.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <new>

#include "SaveCleanup.h"

namespace cli {

namespace {

const char *program_name = "main";

// Builds the line on the stack and writes it directly, since allocating could fail again. A long
// program name is cut to fit 256 bytes.
void write_out_of_memory() {
  char line[256];
  size_t n = 0;
  for (const char *part : {program_name, ": out of memory\n"}) {
    size_t len = strlen(part);
    if (len > sizeof line - n) len = sizeof line - n;
    memcpy(line + n, part, len);
    n += len;
  }
  ssize_t ignored = write(2, line, n);
  (void)ignored;
}

// std::terminate's handler: an exception that nobody caught. The first
// thread here ends the process; any other waits for that.
[[noreturn]] void end_on_uncaught_exception() {
  static std::atomic<bool> ending{false};
  // exchange returns the old value, so only the first thread gets false and goes on.
  if (ending.exchange(true))
    for (;;) pause();
  bool out_of_memory = false;
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc &) {
      out_of_memory = true;
    } catch (...) {
    }
  }
  // Must come before both endings, as neither abort nor _exit runs destructors.
  removeTemporaryFilesNow();
  if (!out_of_memory) std::abort();
  write_out_of_memory();
  _exit(1);
}

}  // namespace

void prepare_process(const char *program) {
  program_name = program;
  openMissingStandardDescriptors();
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  removeTemporaryFilesOnSignals();
  std::set_terminate(end_on_uncaught_exception);
}

void print_startup_line(FILE *to) {
  std::fputs("takes around two minutes for a PAL resolution image\n", to);
  // Output to a pipe or file is normally buffered, so the line could otherwise stay unseen.
  std::fflush(to);
}

}  // namespace cli
