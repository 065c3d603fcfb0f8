#include "lut_export.h"

#include <cstdio>

int run_export(const cli_options &) {
  std::fputs("main: LUT export (--export-cube, --export-hald) is not available yet\n", stderr);
  return 1;
}
