#ifndef CLI_OUTPUT_TARGET_H
#define CLI_OUTPUT_TARGET_H

#include <string>

// Whether image data written to `path` lands on standard output: the path
// "-", or a path that is the same file as descriptor 1 (/dev/stdout, or the
// file standard output was sent to). Nothing else may go to standard output
// then.
bool is_standard_output(const std::string &path);

#endif
