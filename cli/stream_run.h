#ifndef CLI_STREAM_RUN_H
#define CLI_STREAM_RUN_H

#include "options.h"

// image_in or image_out "-": a stream of PNM images. Returns the exit status.
int run_stream(const cli_options &opts);

#endif
