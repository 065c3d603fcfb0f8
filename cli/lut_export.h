#ifndef CLI_LUT_EXPORT_H
#define CLI_LUT_EXPORT_H

#include "options.h"

namespace cli {

// `main [OPTION]... --export-cube FILE` and `--export-hald FILE`: the film
// process written as a 3D LUT and/or a Hald CLUT image. Reads
// opts.cube_file, cube_size, hald_file, hald_level, quiet, threads,
// curves_dir. No image is read; the start-up line and every message go to
// standard error. Each file is replaced only once it is complete. Returns
// the exit status: 0 written, 1 a file could not be written or a curve file
// is missing, 2 a Hald file name whose format cannot hold 16-bit samples.
int run_export(const cli_options &opts);

}  // namespace cli

#endif
