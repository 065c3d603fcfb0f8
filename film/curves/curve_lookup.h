#ifndef CLI_CURVE_LOOKUP_H
#define CLI_CURVE_LOOKUP_H

#include <string>

// The directory the curve files are read from: `given` (--curves DIR) when
// it is not empty; else the data set installed next to the program,
// <directory of /proc/self/exe>/../share/three-strip/curves, when it exists
// (an installed program never reads a curves/ folder of the working
// directory unless told to); else "curves", the working directory's (the top
// of the source tree), so that the missing-file message names curves/... as
// it always has.
std::string find_curve_dir(const std::string &given);

// The installed data directory of the running program, whether it exists
// or not (empty when /proc/self/exe cannot be read).
std::string installed_curve_dir();

#endif
