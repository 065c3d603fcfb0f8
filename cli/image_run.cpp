// One image from a file to a file, and the choice between that and a stream.
#include "image_run.h"

#include <unistd.h>

#include <cstdio>

#include "InputFile.h"
#include "PixFileIO.h"
#include "banded_run.h"
#include "carried_metadata.h"
#include "colour_managed.h"
#include "film_open.h"
#include "film_run.h"
#include "output_target.h"
#include "progress.h"
#include "startup.h"
#include "stream_run.h"
#include "usage.h"

namespace cli {

namespace {

int run_single_image(const cli_options &opts) {
  const bool to_stdout = is_standard_output(opts.output);
  if (!opts.quiet) print_startup_line(to_stdout ? stderr : stdout);
  // The bare form names a missing curve file on standard output, as it
  // always has; the option forms keep standard output for what was asked.
  std::optional<three_strip::Film> film;
  if (!open_film(opts, opts.bare && !to_stdout ? stdout : stderr, film)) return 1;

  colour_setup colour;
  if (!make_colour_setup(opts.colour, colour)) return 1;

  // The option forms refuse to write over the image being read, as a batch
  // does; the bare form keeps its behaviour.
  if (!opts.bare && same_file(opts.input, opts.output)) {
    std::fprintf(stderr, "%s: the output %s is the input %s itself; nothing written\n",
                 program_name(), opts.output.c_str(), opts.input.c_str());
    return 1;
  }
  // A slow image shows what it is at; the bare form keeps its messages as
  // they are.
  progress_display progress(!opts.bare && progress_wanted(opts.progress),
                            "processing " + opts.input);
  // The input is opened once, and what is done with it is decided on that
  // descriptor: a FIFO or a device gives its data to one reader only.
  const int fd = openImageInput(opts.input.c_str());
  if (fd < 0) {
    std::fprintf(stderr, "Couldn't load %s\n", opts.input.c_str());
    return opts.bare ? 255 : 1;
  }
  // A big image in a regular file goes band by band where its formats allow;
  // when that cannot be done or fails, nothing of it shows and the image
  // runs whole.
  if (regularFileSize(fd) >= 0 && run_banded_image(*film, opts, banded_from_pixels())) {
    close(fd);
    return 0;
  }

  progress.set_stage("reading " + opts.input);
  ImageMetadata meta;
  TovuPixmap in = load_with_metadata(opts.input, fd, opts.metadata, meta);
  if (!in.data) {
    std::fprintf(stderr, "Couldn't load %s\n", opts.input.c_str());
    return opts.bare ? 255 : 1;
  }
  note_images_left_out(opts.input);
  progress.set_stage("processing " + opts.input);
  long long non_finite = 0;
  std::string why;
  TovuPixmap out =
      colour_film_image(*film, in, opts.threads, colour, output_depths(opts.output), opts.input,
                        meta, opts.metadata.strip, !opts.bare, why, &non_finite);
  if (!why.empty()) {
    std::fprintf(stderr, "%s: %s\n", opts.input.c_str(), why.c_str());
    return 1;
  }
  note_non_finite(opts.input, non_finite);
  progress.set_stage("writing " + opts.output);
  // A save that did not write the whole file is reported, never passed off
  // as success.
  bool saved =
      savePixmap(out, opts.output.c_str(), save_with_metadata(opts.save, opts.metadata, meta));
  destroyPixmap(out);
  if (!saved) {
    std::fprintf(stderr, "Couldn't save %s\n", opts.output.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int run_image(const cli_options &opts) {
  if (opts.input == "-" || opts.output == "-") return run_stream(opts);
  return run_single_image(opts);
}

}  // namespace cli
