#ifndef CLI_BANDED_RUN_H
#define CLI_BANDED_RUN_H

// One big image from a file to a file band by band: a reader thread reads
// bands of rows, film workers process them side by side, and the writer
// writes the rows as they come, so that reading, the film process and
// writing overlap and memory stays at a few bands instead of two images.
// The bytes are those of the whole-image run.

#include "options.h"
#include "three_strip_film.h"

namespace cli {

// Images of fewer pixels than this run whole (the environment variable
// TOVU_BANDED_FROM_PIXELS, a count of pixels, sets another bound: for tests
// and measurements).
long long banded_from_pixels();

// Runs opts.input to opts.output band by band when the input's format and
// layout can be read in bands (openBandReader), the output's format can be
// written as rows (rowWriterFor), the output is a regular file or new, and
// the image has at least `from_pixels` pixels. True: the output is written
// and committed, and every line the reader, the notes and the writer had to
// say has been shown, in the order the whole-image run shows them. False:
// nothing was written and nothing shown (not a case for bands, or something
// failed on the way): the caller runs the image whole, which says what is
// wrong, if anything.
// The bands go through `film`, whose look is opts.look.
bool run_banded_image(const three_strip::Film &film, const cli_options &opts,
                      long long from_pixels);

}  // namespace cli

#endif
