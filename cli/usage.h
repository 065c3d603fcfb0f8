#ifndef CLI_USAGE_H
#define CLI_USAGE_H

namespace cli {

// The texts the command line shows about itself.

// --help: the usage on standard output. Returns the exit status, 0.
int print_help();

// --version: name and version on standard output. Returns 0.
int print_version();

// The name messages begin with: the base name of argv[0] as the program was
// invoked ("three-strip"), set by parse_command_line for every form but the
// bare one, which keeps "main".
void set_program_name(const char *argv0);
const char *program_name();

// A usage error of the option form: "NAME: " and the reason on one line,
// then the pointer to --help, both on standard error. Returns the exit
// status, 2.
int usage_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace cli

#endif
