#ifndef CLI_BATCH_H
#define CLI_BATCH_H

#include "options.h"

namespace cli {

// `main [OPTION]... -o DIR image...`: every input processed into DIR.
// Reads opts.inputs, output_dir, format, progress, quiet, threads,
// curves_dir. Returns the exit status (0, or 1 when any image failed).
int run_batch(const cli_options &opts);

}  // namespace cli

#endif
