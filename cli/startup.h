#ifndef CLI_STARTUP_H
#define CLI_STARTUP_H

#include <cstdio>

namespace cli {

// What every program does before anything else, so that nothing it writes
// lands somewhere else and nothing it leaves behind outlives it:
// - descriptors 0, 1 and 2 that are closed are opened on /dev/null (else
//   the first file the program opens would become its standard output or
//   error, and messages would go into an image);
// - SIGXFSZ and SIGPIPE are ignored, so that a file size limit or a reader
//   that went away fails the write, which is then reported, instead of
//   ending the process with a temporary file left;
// - the temporary files of saves are removed on a terminating signal
//   (SaveCleanup.h);
// - a process that runs out of memory anywhere (an exception no one
//   catches, in any thread) removes them, writes "<program>: out of memory"
//   on standard error and ends with status 1.
// `program` names the program in that message; it must live as long as the
// process.
void prepare_process(const char *program);

// "takes around two minutes for a PAL resolution image" and a line end on
// `to` (standard output, or standard error when image data goes to
// standard output), flushed.
void print_startup_line(FILE *to);

}  // namespace cli

#endif
