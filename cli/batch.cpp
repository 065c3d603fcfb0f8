#include "batch.h"

#include <cstdio>

int run_batch(const cli_options &) {
  std::fputs("main: batch mode (-o/--output-dir) is not available yet\n", stderr);
  return 1;
}
