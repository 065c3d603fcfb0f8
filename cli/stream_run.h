#ifndef CLI_STREAM_RUN_H
#define CLI_STREAM_RUN_H

#include <string>

#include "options.h"

namespace cli {

// image_in or image_out "-": standard input read as a stream of PNM images,
// standard output written as one. A PNM file as image_in is a stream too
// when the output is standard output; any other image file becomes one PNM
// image there. Standard input to an image file: its first image is used.
// Returns the exit status (0, or 1 after a message; never 255).
int run_stream(const cli_options &opts);

// For a PNM file input whose first image went to a single output file: a
// note on standard error when the file holds more images, saying how many
// were left out.
void note_images_left_out(const std::string &input);

// For an input with samples that are not finite numbers (`count` of them,
// replaced by the film process): a note on standard error naming the
// input, the count and what they were taken as. Nothing when `count` is 0.
void note_non_finite(const std::string &input, long long count);

}  // namespace cli

#endif
