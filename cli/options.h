#ifndef CLI_OPTIONS_H
#define CLI_OPTIONS_H

// The command line: what the user asked for, as parse_command_line found it.
//
// Which fields each mode reads:
//  - every mode that runs the film process: quiet, threads, curves_dir;
//  - cli_mode::image (one image, or a stream when input or output is "-"):
//    input, output, bare, progress;
//  - cli_mode::batch (-o DIR image...): inputs, output_dir, format, recursive,
//    progress;
//  - cli_mode::export_lut (--export-cube, --export-hald,
//    --export-rawtherapee, --export-darktable; any of them together):
//    cube_file, cube_size, hald_file, hald_level, rawtherapee_file,
//    darktable_file, ocio_dir, lut_input;
//  - cli_mode::help and cli_mode::version: nothing.

#include <string>
#include <vector>

#include "SaveOptions.h"
#include "carried_metadata.h"
#include "colour_managed.h"
#include "film_run.h"

namespace cli {

enum class cli_mode { image, batch, export_lut, help, version };

// --progress / --no-progress; automatic: only when standard error is a terminal.
enum class progress_mode { automatic, on, off };

struct cli_options {
  cli_mode mode = cli_mode::image;
  // `main image_in image_out`: exactly two arguments, neither an option nor
  // "-". This form keeps its historical messages and statuses (255 for an
  // input that cannot be loaded, the missing-curve message on standard
  // output); every other form reports on standard error and never exits 255.
  bool bare = false;

  bool quiet = false;      // -q: no start-up line
  int threads = 0;         // -j N; 0: the engine's rule (every CPU the
                           // process may run on from a megapixel on, else
                           // one)
  std::string curves_dir;  // --curves DIR; empty: looked up (curve_lookup.h)
  progress_mode progress = progress_mode::automatic;
  SaveOptions save;          // how the output images are written
  metadata_choice metadata;  // --strip, --auto-orient (image and batch modes)
  film_look look;            // --balance, --strength, --exposure, --process,
                             // --log-adjust, --fit-range (every mode)
  colour_choice colour;      // --colour-managed, --output-profile, --intent
                             // (image and batch modes)

  std::string input;   // image mode: image_in ("-": standard input)
  std::string output;  // image mode: image_out ("-": standard output)

  std::string output_dir;           // batch: -o DIR
  std::vector<std::string> inputs;  // batch: the images
  std::string format;               // batch: --format EXT without a leading
                                    // dot ("png"); empty: each input's own
  bool recursive = false;           // batch: -r, the directories among the
                                    // inputs walked (batch_inputs.h)

  std::string cube_file;  // --export-cube FILE; empty: no cube
  int cube_size = 33;     // --cube-size N, 2..256
  std::string hald_file;  // --export-hald FILE; empty: no Hald image
  int hald_level = 8;     // --hald-level L, 2..16
  bool hald_level_given = false;
  std::string lut_input;         // --lut-input SPACE (named_space); empty: srgb
  std::string rawtherapee_file;  // --export-rawtherapee FILE.pp3; empty: none
  std::string darktable_file;    // --export-darktable FILE.dtstyle; empty: none
  std::string ocio_dir;          // --export-ocio DIR; empty: none
};

// Fills `opts` from the command line. Returns true when the run goes on.
// Otherwise the reason has been written to standard error and `status` is
// the exit status: 1 for the bare form's wrong argument count (with its
// historical text), 2 for every usage error of the option form.
bool parse_command_line(int argc, char **argv, cli_options &opts, int &status);

}  // namespace cli

#endif
