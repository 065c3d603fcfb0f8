#ifndef CLI_STARTUP_H
#define CLI_STARTUP_H

#include <cstdio>

// "takes around two minutes for a PAL resolution image" and a line end on
// `to` (standard output, or standard error when image data goes to
// standard output), flushed.
void print_startup_line(FILE *to);

#endif
