// curvetool COMMAND ...: the curve toolkit and the film process on the
// command line. This driver picks the subcommand; each lives in its own
// file by what it does with curves.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "SaveCleanup.h"
#include "commands.h"
#include "usage.h"

namespace curvetool {

namespace {

struct command {
  const char *name;
  int (*run)(const arg_list &);
};

const command commands[] = {
    {"show", run_show},         {"plot", run_plot},   {"mult", run_mult},
    {"scale", run_scale},       {"fit", run_fit},     {"flip", run_flip},
    {"resample", run_resample}, {"check", run_check}, {"explain", run_explain},
};

int run(int argc, char **argv) {
  if (argc < 2) return usage_error("no command given");
  const char *name = argv[1];
  if (!std::strcmp(name, "-h") || !std::strcmp(name, "--help")) return print_curvetool_help();
  if (!std::strcmp(name, "--version")) return print_curvetool_version();
  for (const command &c : commands)
    if (!std::strcmp(name, c.name)) return c.run(arg_list(argv + 2, argv + argc));
  return usage_error("unknown command '%s'", name);
}

// What went to standard output reached it: every write, the last flush and
// the close (a full disk, /dev/full, a file system that reports only at
// close). Otherwise one line says so and the run has failed.
int with_standard_output_checked(int status) {
  std::cout.flush();
  // A write that failed before (a listing flushes its lines) left its reason
  // in errno, unless a later failure took its place.
  const int earlier = errno;
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  int err = flushed ? earlier : errno;
  const bool lost = !flushed || std::ferror(stdout) != 0 || !std::cout;
  const bool closed = std::fclose(stdout) == 0;
  if (!closed && !lost) err = errno;
  if (!lost && closed) return status;
  failure("standard output cannot be written: %s", err ? std::strerror(err) : "a write failed");
  return status == 2 ? 2 : 1;
}

}  // namespace

}  // namespace curvetool

using namespace curvetool;

int main(int argc, char **argv) {
  // Its files are saved as main saves its images: no message may land in
  // one, and a terminating signal removes a temporary file.
  openMissingStandardDescriptors();
  removeTemporaryFilesOnSignals();
  return with_standard_output_checked(run(argc, argv));
}
