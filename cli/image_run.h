#ifndef CLI_IMAGE_RUN_H
#define CLI_IMAGE_RUN_H

#include "options.h"

namespace cli {

// `main [OPTION]... image_in image_out`: one image from file to file, or a
// stream when either name is "-". Returns the exit status.
int run_image(const cli_options &opts);

}  // namespace cli

#endif
