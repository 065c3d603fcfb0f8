#ifndef CLI_OUTPUT_TARGET_H
#define CLI_OUTPUT_TARGET_H

#include <string>

namespace cli {

// Whether image data written to `path` lands on standard output: the path
// "-", or a path that is the same file as descriptor 1 (/dev/stdout, or the
// file standard output was sent to). Nothing else may go to standard output
// then.
bool is_standard_output(const std::string &path);

// Whether a writer claims the name `path` by its extension (the format
// table's write names), so that no fallback decides the format. A device or a pipe (a name under
// /dev/ or /proc/self/fd/, an existing file that is not a regular one) claims nothing and
// needs nothing: true.
bool output_name_claimed(const std::string &path);

// Whether `output` exists and is the same file as `input` (by any name).
bool same_file(const std::string &input, const std::string &output);

}  // namespace cli

#endif
