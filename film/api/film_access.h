#ifndef THREE_STRIP_FILM_ACCESS_H
#define THREE_STRIP_FILM_ACCESS_H

// For the programs built with the film library (not installed): a Film over
// a curve set the program has already read with load_film_curves, so that it
// keeps its own messages and status for a curve set that cannot be used,
// and with a look whose ranges it has checked itself.

#include <string>

#include "film_curves.h"
#include "film_run.h"
#include "three_strip_film.h"

namespace three_strip {

struct film_access {
  // `curves` as read from `dir`; `look` within the ranges the command line
  // takes. Throws nothing but std::bad_alloc.
  static Film over(film_curves curves, const std::string &dir, const film_look &look);
};

}  // namespace three_strip

#endif
