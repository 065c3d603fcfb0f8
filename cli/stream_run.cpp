// Standard input and output: streams of PNM images, and the single images
// that come from or go to them.
#include "stream_run.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "PixFileIO.h"
#include "PnmStream.h"
#include "carried_metadata.h"
#include "colour_managed.h"
#include "curve_lookup.h"
#include "film_open.h"
#include "film_run.h"
#include "output_target.h"
#include "startup.h"
#include "stream_pipeline.h"
#include "usage.h"

namespace cli {

namespace {

const char stdin_name[] = "standard input";

// A pipe holds 64 kB by default; a frame of video is megabytes, and every
// 64 kB would cost a switch between writer and reader. Larger pipes where
// the system allows it (failure changes nothing but speed).
void widen_pipe(int fd) {
#ifdef F_SETPIPE_SZ
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#else
  (void)fd;
#endif
}

// One image, not a stream, to standard output, in the PNM kind of its layout
// (PAM when it has alpha). PNM carries no metadata, but --auto-orient still
// turns the pixels.
int write_image_to_stdout(const std::string &input, const three_strip::Film &film, int threads,
                          const metadata_choice &choice, const colour_setup &colour) {
  ImageMetadata meta;
  TovuPixmap in = load_with_metadata(input, choice, meta);
  if (!in.data) {
    std::fprintf(stderr, "Couldn't load %s\n", input.c_str());
    return 1;
  }
  long long non_finite = 0;
  std::string why;
  TovuPixmap out = colour_film_image(film, in, threads, colour, stream_depths(), input, meta,
                                     choice.strip, true, why, &non_finite);
  if (!why.empty()) {
    std::fprintf(stderr, "%s: %s\n", input.c_str(), why.c_str());
    return 1;
  }
  note_non_finite(input, non_finite);
  bool ok = writePnmImage(stdout, out, out.spp == 2 || out.spp == 4) && std::fflush(stdout) == 0;
  destroyPixmap(out);
  if (!ok) {
    std::fprintf(stderr, "%s: cannot write the output stream: %s\n", program_name(),
                 std::strerror(errno));
    return 1;
  }
  return 0;
}

// Bytes past an image looked at for more input.
const int input_looked_past = 64 * 1024;

// Whether something other than white space follows in `in`, looking only at
// what has already arrived (a pipe that stays open is not waited on) and at
// most at input_looked_past bytes (white space without end is not read to its
// end). What is looked at is taken from the stream.
bool more_input_follows(FILE *in) {
  const int fd = fileno(in);
  const int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
  const bool unblocked =
      flags >= 0 && !(flags & O_NONBLOCK) && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
  int next = std::getc(in);
  for (int looked = 1; next != EOF && std::isspace(next) && looked < input_looked_past; ++looked)
    next = std::getc(in);
  if (unblocked) fcntl(fd, F_SETFL, flags);
  std::clearerr(in);
  return next != EOF && !std::isspace(next);
}

// The first image of standard input to an image file. The run does not wait
// for the input to end (it may not); a note says when more has come.
int first_stdin_image_to_file(const std::string &output, const three_strip::Film &film, int threads,
                              const SaveOptions &save, const colour_setup &colour) {
  TovuPixmap in;
  PnmKind kind;
  PnmReadResult r = readPnmImage(stdin, stdin_name, in, kind);
  if (r != pnmImageRead) {
    if (r == pnmEndOfInput)
      std::fprintf(stderr, "%s: holds no PNM image (it is empty)\n", stdin_name);
    std::fprintf(stderr, "Couldn't load -\n");
    return 1;
  }
  if (more_input_follows(stdin))
    std::fprintf(stderr, "%s: only the first image of standard input was used\n", program_name());
  // PNM carries no profile: a managed frame is taken by its format's
  // convention, and the file written gets the output's profile.
  ImageMetadata meta;
  std::string why;
  TovuPixmap out = colour_film_image(film, in, threads, colour, output_depths(output), stdin_name,
                                     meta, true, false, why);
  if (!why.empty()) {
    std::fprintf(stderr, "%s: %s\n", stdin_name, why.c_str());
    return 1;
  }
  SaveOptions with_profile = save;
  if (colour.choice.managed) with_profile.metadata = &meta;
  bool saved = savePixmap(out, output.c_str(), with_profile);
  destroyPixmap(out);
  if (!saved) {
    std::fprintf(stderr, "Couldn't save %s\n", output.c_str());
    return 1;
  }
  return 0;
}

// A stream from standard input or from a PNM file to standard output.
int stream_to_stdout(const std::string &input, const three_strip::Film &film, int threads,
                     progress_mode progress_option, const colour_setup &colour) {
  progress_display progress(progress_wanted(progress_option), 0, "frames");
  if (input == "-")
    return run_stream_pipeline(stdin, stdin_name, stdout, film, threads, progress, &colour);
  FILE *in = std::fopen(input.c_str(), "rb");
  if (!in) {
    std::perror(input.c_str());
    std::fprintf(stderr, "Couldn't load %s\n", input.c_str());
    return 1;
  }
  int status = run_stream_pipeline(in, input, stdout, film, threads, progress, &colour);
  std::fclose(in);
  return status;
}

}  // namespace

int run_stream(const cli_options &opts) {
  const bool to_stdout = opts.output == "-";
  if (!opts.quiet) print_startup_line(is_standard_output(opts.output) ? stderr : stdout);
  std::optional<three_strip::Film> film;
  if (!open_film(opts, stderr, film)) return 1;
  colour_setup colour;
  if (!make_colour_setup(opts.colour, colour)) return 1;
  // A reader that has gone away is reported as a failed write, not a signal.
  if (to_stdout) std::signal(SIGPIPE, SIG_IGN);
  widen_pipe(0);
  widen_pipe(1);

  if (!to_stdout)
    return first_stdin_image_to_file(opts.output, *film, opts.threads, opts.save, colour);
  if (opts.input == "-" || isPnmFileName(opts.input.c_str()))
    return stream_to_stdout(opts.input, *film, opts.threads, opts.progress, colour);
  return write_image_to_stdout(opts.input, *film, opts.threads, opts.metadata, colour);
}

void note_images_left_out(const std::string &input) {
  // Only a regular file can be read a second time (a FIFO would wait for a
  // new writer).
  struct stat st;
  if (!isPnmFileName(input.c_str()) || stat(input.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return;
  FILE *f = std::fopen(input.c_str(), "rb");
  if (!f) return;
  long images = 0;
  while (skipPnmImage(f) == pnmImageRead) ++images;
  std::fclose(f);
  if (images > 1)
    std::fprintf(stderr, "%s: %s holds %ld images; only the first was used (%ld left out)\n",
                 program_name(), input.c_str(), images, images - 1);
}

void note_non_finite(const std::string &input, long long count) {
  if (count > 0)
    std::fprintf(stderr,
                 "%s: %s holds %lld %s not finite: NaN taken as 0, infinity as the largest "
                 "float of its sign\n",
                 program_name(), input.c_str(), count, count == 1 ? "sample" : "samples");
}

}  // namespace cli
