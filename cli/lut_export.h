#ifndef CLI_LUT_EXPORT_H
#define CLI_LUT_EXPORT_H

#include "options.h"

// `main [OPTION]... --export-cube FILE` and `--export-hald FILE`: the film
// process written as a 3D LUT and/or a Hald CLUT image. Reads
// opts.cube_file, cube_size, hald_file, hald_level, quiet, threads,
// curves_dir. Returns the exit status.
int run_export(const cli_options &opts);

#endif
