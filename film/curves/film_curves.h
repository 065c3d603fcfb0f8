#ifndef CLI_FILM_CURVES_H
#define CLI_FILM_CURVES_H

#include <cstdio>
#include <string>
#include <vector>

#include "curve.h"
#include "curve_checks.h"
#include "matrix.h"

// The six curve sets of the film process, read once, and the film colour
// matrix made from the film record curves. Nothing changes them after
// load_film_curves: every image is processed from them as they were read.
struct film_curves {
  curvy wr;    // separation filters: green, magenta, yellow
  curvy film;  // film record curves (they give film_mat)
  curvy dye;   // dyes (read, not used by the process)
  curvy hd;    // characteristic curve (read, not used by the process)
  curvy xyz;   // colour-matching functions x-bar, y-bar, z-bar
  curvy ss;    // film sensitivities
  matrix film_mat;
};

// Reads the fifteen curve files under `dir` (dir + "/wratten/green61.cv"
// first, dir + "/filmss/ortho_ilford.jpg.cv" last, the order the program has
// always read them in) and builds the film matrix. A file that cannot be
// opened is named on `messages` as "File : <path> does not exist" and the
// reading stops there: returns false (the caller ends with status 1). A
// file that is not a curve file (curve_checks.h: not a regular file, too
// large, something in it that is not a finite number) and a set the process cannot use are named on
// standard error as "File : <path> <why>", with false as well.
bool load_film_curves(const std::string &dir, film_curves &curves, FILE *messages);

// What stopped read_film_curves: the curve file at fault and a phrase to
// follow its name ("does not exist", "holds no samples", ...); `missing` for
// a file that cannot be opened.
struct film_curve_failure {
  std::string file;
  std::string reason;
  bool missing = false;
};

// load_film_curves without a word on any stream, for callers that report
// faults their own way (the library's one-call interface): false with
// `failure` filled in on the first fault load_film_curves would stop on.
bool read_film_curves(const std::string &dir, film_curves &curves, film_curve_failure &failure);

// The files of one set, channel r, g, b, relative to the curve directory,
// and what the process does with the set.
struct film_curve_set {
  curvy film_curves::*set;
  const char *files[3];
  curve_role role;
};
// The six sets in reading order.
const int film_curve_set_count = 6;
extern const film_curve_set film_curve_sets[film_curve_set_count];

// dir + "/" + file, without doubling a slash that ends dir.
std::string film_curve_path(const std::string &dir, const char *file);

// Everything under `dir` that load_film_curves would stop on, one line per
// problem in its own words ("File : <path> does not exist", "File : <path>
// <why>"): every file that cannot be read as a curve file, then, for each
// set whose files all read, the first thing that makes it unusable. Empty
// when load_film_curves would succeed.
std::vector<std::string> film_curve_problems(const std::string &dir);

#endif
