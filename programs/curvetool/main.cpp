// curvetool COMMAND ...: the curve toolkit and the film process on the
// command line. This driver picks the subcommand; each lives in its own
// file by what it does with curves.
#include <cstring>

#include "commands.h"
#include "usage.h"

namespace curvetool {

namespace {

struct command {
  const char *name;
  int (*run)(const arg_list &);
};

const command commands[] = {
    {"show", run_show},         {"plot", run_plot},   {"mult", run_mult},
    {"scale", run_scale},       {"fit", run_fit},     {"flip", run_flip},
    {"resample", run_resample}, {"check", run_check}, {"explain", run_explain},
};

}  // namespace

}  // namespace curvetool

using namespace curvetool;

int main(int argc, char **argv) {
  if (argc < 2) return usage_error("no command given");
  const char *name = argv[1];
  if (!std::strcmp(name, "-h") || !std::strcmp(name, "--help")) return print_curvetool_help();
  if (!std::strcmp(name, "--version")) return print_curvetool_version();
  for (const command &c : commands)
    if (!std::strcmp(name, c.name)) return c.run(arg_list(argv + 2, argv + argc));
  return usage_error("unknown command '%s'", name);
}
