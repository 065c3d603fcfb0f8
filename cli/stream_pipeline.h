#ifndef CLI_STREAM_PIPELINE_H
#define CLI_STREAM_PIPELINE_H

#include <cstdio>
#include <string>

#include "colour_managed.h"
#include "progress.h"
#include "three_strip_film.h"

namespace cli {

// Reads binary PNM images from `in` until its end, runs each through the
// film process and writes them to `out` in the same order, each in the kind
// it came in (P5, P6, or PAM with its tuple type), at its bit depth. A reader
// thread, the film process and a writer overlap on successive images, on
// `threads` threads in all (0: every CPU the process may run on,
// available_cpus.h). Each image decides for itself, by its bytes, how many
// images may be in flight with it (from the end of their reading to their
// writing, the reader holding one more while it waits: whatever fits in
// 32 MiB, at least four such images, at most three per thread and three
// more, and always one) and so how many threads it gets:
// the threads shared between those of them that can be processed at once,
// one each when there are enough of them, every free thread when no image
// waits behind it. `source` names the input in messages ("<source>: frame
// N: <what is wrong>"). A damaged image ends the stream after the images
// before it were written. Every image written is counted on `progress`.
// Returns the exit status: 0, or 1 after a message. With `colour` managed,
// every image is taken by its format's convention (PNM carries no profile)
// and written in the output space.
int run_stream_pipeline(FILE *in, const std::string &source, FILE *out,
                        const three_strip::Film &film, int threads, progress_display &progress,
                        const colour_setup *colour = nullptr);

}  // namespace cli

#endif
