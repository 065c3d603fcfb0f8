#include "stream_run.h"

#include <cstdio>

int run_stream(const cli_options &) {
  std::fputs("main: standard input and output streams are not available yet\n", stderr);
  return 1;
}
