// The help, the version and the usage-error texts of curvetool.
#include "usage.h"

#include <cstdarg>
#include <cstdio>

#ifndef THREE_STRIP_VERSION
// Used when the build does not define the version, so that the file still compiles and --version
// has something to print.
#define THREE_STRIP_VERSION "unknown"
#endif

namespace curvetool {

namespace {

// Kept in step with the man page curvetool.1 (a test compares the
// subcommands and options both list).
const char help_text[] =
    "Usage: curvetool COMMAND [ARGUMENT]...\n"
    "Look at, combine and reshape the sampled curves of the film process, and\n"
    "see what the process does with a set of curves. A curve file holds one\n"
    "channel: whitespace-separated x y pairs, one pair per line.\n"
    "\n"
    "Commands:\n"
    "  show FILE... [--samples]   sample count, x range and step, y range,\n"
    "                             peak and area of each file; --samples lists\n"
    "                             the pairs\n"
    "  plot FILE... -o OUT.svg    an SVG plot of the curves, one colour each\n"
    "      [--title T] [--label L]... [--xlabel T] [--ylabel T]\n"
    "      [--from X --to X]\n"
    "  mult A B -o OUT            A times B on the 10 nm grid (0 where B has\n"
    "                             no sample)\n"
    "  scale FILE K -o OUT        every y times K\n"
    "  fit FILE HI LO -o OUT      the y values fitted linearly into LO..HI\n"
    "  flip FILE -o OUT           the y values turned upside down within\n"
    "                             their own range\n"
    "  resample FILE --step X [--from X --to X] -o OUT\n"
    "                             sampled anew every X, y interpolated\n"
    "                             linearly, 0 outside the curve's span\n"
    "  check [DIR]                every problem that would stop the film\n"
    "                             process in the fifteen curve files of DIR\n"
    "  explain [DIR] [--plot OUT.svg]\n"
    "                             the film colour matrix, the effective record\n"
    "                             sensitivities, the collapsed 3x3 matrix and\n"
    "                             what white, grey, black, the primaries and\n"
    "                             the secondaries become for 8-bit input\n"
    "\n"
    "  -h, --help      show this help and exit\n"
    "      --version   show the name and version and exit\n"
    "\n"
    "OUT \"-\" writes standard output. DIR defaults to where main finds its\n"
    "curves: the installed ../share/three-strip/curves next to the program\n"
    "if it exists, else curves/ in the working directory.\n"
    "\n"
    "Exit status: 0 done, 1 failed (or problems found by check), 2 usage error.\n";

// Writes prefix, message and line end in turn, so fmt should not end in a newline of its own. The
// va_list is used up by vfprintf; the caller starts it, ends it and must not read from it again in
// between.
void print_message(const char *fmt, va_list args) {
  std::fputs("curvetool: ", stderr);
  std::vfprintf(stderr, fmt, args);
  std::fputc('\n', stderr);
}

}  // namespace

int print_curvetool_help() {
  std::fputs(help_text, stdout);
  // Output to a file or pipe is buffered, so a full disk may show only when the buffer is written.
  // Flushing here turns such a failure into status 1 instead of a silent 0.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int print_curvetool_version() {
  std::printf("curvetool (three-strip) %s\n", THREE_STRIP_VERSION);
  // Flushed for the same reason as the help, so the status tells whether the line was really
  // written out.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// Returning the status lets a caller report and leave in one statement. The value must stay equal
// to the usage status named in help_text. Standard error is used so that the message does not mix
// with a curve written to standard output by an OUT of "-".
int usage_error(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  print_message(fmt, args);
  va_end(args);
  std::fputs("Try 'curvetool --help' for more information.\n", stderr);
  return 2;
}

// Differs from usage_error() in its status and in giving no hint at --help, as the command line
// itself was understood.
int failure(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  print_message(fmt, args);
  va_end(args);
  return 1;
}

}  // namespace curvetool
