// main image_in image_out: re-renders an image as if shot through a
// three-strip colour-separation film process. The command line lives in
// cli/; this driver reads it and hands over to the mode it asks for.
#include "batch.h"
#include "image_run.h"
#include "lut_export.h"
#include "options.h"
#include "startup.h"
#include "usage.h"

using namespace cli;

int main(int argc, char **argv) {
  prepare_process("main");
  cli_options opts;
  int status = 0;
  if (!parse_command_line(argc, argv, opts, status)) return status;
  switch (opts.mode) {
    case cli_mode::help: return print_help();
    case cli_mode::version: return print_version();
    case cli_mode::batch: return run_batch(opts);
    case cli_mode::export_lut: return run_export(opts);
    case cli_mode::image: break;
  }
  return run_image(opts);
}
