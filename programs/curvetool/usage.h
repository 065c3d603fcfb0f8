#ifndef CURVETOOL_USAGE_H
#define CURVETOOL_USAGE_H

// The help, the version and the usage-error texts of curvetool.

namespace curvetool {

int print_curvetool_help();
int print_curvetool_version();
// Prints "curvetool: <message>" and a pointer to --help on standard error;
// returns 2, the status of a usage error.
int usage_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Prints "curvetool: <message>" on standard error; returns 1.
int failure(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace curvetool

#endif
