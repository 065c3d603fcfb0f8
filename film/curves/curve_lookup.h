#ifndef CLI_CURVE_LOOKUP_H
#define CLI_CURVE_LOOKUP_H

#include <string>

// The directory the curve files are read from: `given` (--curves DIR) when
// it is not empty; else "curves" when the working directory has a curves/
// directory; else the data set installed next to the program,
// <directory of /proc/self/exe>/../share/three-strip/curves, when it exists;
// else "curves", so that the missing-file message names curves/... as it
// always has.
std::string find_curve_dir(const std::string &given);

// The installed data directory of the running program, whether it exists
// or not (empty when /proc/self/exe cannot be read).
std::string installed_curve_dir();

#endif
