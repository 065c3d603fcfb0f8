#ifndef CLI_FILM_OPEN_H
#define CLI_FILM_OPEN_H

#include <cstdio>
#include <optional>

#include "options.h"
#include "three_strip_film.h"

namespace cli {

// The curve set of --curves (or the one looked up, curve_lookup.h) with
// opts.look, as the Film every form of the command line processes through.
// A set that cannot be used is named as load_film_curves names it (a file
// that cannot be opened on `messages`, any other fault on standard error)
// and `film` stays empty: the caller ends with status 1.
bool open_film(const cli_options &opts, FILE *messages, std::optional<three_strip::Film> &film);

}  // namespace cli

#endif
