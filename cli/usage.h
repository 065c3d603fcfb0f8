#ifndef CLI_USAGE_H
#define CLI_USAGE_H

// The texts the command line shows about itself.

// --help: the usage on standard output. Returns the exit status, 0.
int print_help();

// --version: name and version on standard output. Returns 0.
int print_version();

// A usage error of the option form: "main: " and the reason on one line,
// then the pointer to --help, both on standard error. Returns the exit
// status, 2.
int usage_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#endif
