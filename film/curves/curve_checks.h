#ifndef CURVE_CHECKS_H
#define CURVE_CHECKS_H

// What a curve file and a curve set must be for the film process to use
// them: checks made when a curve file is opened, and checks over a set as
// read, so that a run with unusable curves ends before any image is read
// instead of giving a confident wrong picture.

#include <string>

#include "curve.h"

// The largest curve file read, in bytes. The curve data set's files are a
// few kilobytes; anything near this is not a curve file.
const long curve_file_limit = 1L << 20;

enum class curve_file_state {
  readable,  // read whole
  missing,   // cannot be opened (the "does not exist" case, whatever the cause)
  refused,   // not a file to read curves from; `reason` says why
};

// Opens `path` only when it is a regular file (a symbolic link to one is
// fine) of at most curve_file_limit bytes, without ever waiting on a FIFO or
// a device, and reads it whole into *text when text is not null. For a
// refused file `reason` is a phrase to follow the file's name, e.g. "is not
// a regular file (a directory)".
curve_file_state read_curve_file(const std::string &path, std::string *text, std::string &reason);

// The first token of a curve file's text that is not a finite decimal
// number, as a phrase to follow the file's name ("holds \"abc\", which is not
// a number"); empty when every token is one. The reader stops at such a
// token and keeps the pairs before it; a file the process reads its curves
// from must not hold one.
std::string curve_text_problem(const std::string &text);

// What the process does with a curve set, which decides what it needs.
enum class curve_role {
  filters,          // separation filters: multiplied on the 10 nm grid
  film_records,     // film record curves: peaks read by sample index
  colour_matching,  // the grid itself, normalised and divided by
  sensitivities,    // film sensitivities: multiplied on the 10 nm grid
  unused,           // read, not used by the process
};

// The first thing that makes `set` unusable in its role: `channel` is the
// channel (0, 1, 2) whose file is at fault and `reason` a phrase to follow
// that file's name ("holds no samples"); channel -1 when the set is usable.
struct curve_set_problem {
  int channel = -1;
  std::string reason;
};

// Every used channel must hold samples, all of them finite numbers. Filters
// and sensitivities must be sampled every 10 nm on the grid of the products
// (380 nm + 10 k nm); the colour-matching channels must start at 380 nm and
// step by 10 nm with the same number of samples in each, and none may sum to
// 0 once scaled to 0..1 as the process scales them; the film record
// channels must be sampled at the same wavelengths, at most 128 samples
// each (their peaks are read by 8-bit sample index).
curve_set_problem check_curve_set(const curvy &set, curve_role role);

#endif
