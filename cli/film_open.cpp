/*
 * Picks the curve directory, loads its curve set and builds the caller's Film from both.
 */
#include "film_open.h"

#include <string>
#include <utility>

#include "curve_lookup.h"
#include "film_access.h"
#include "film_curves.h"

namespace cli {

bool open_film(const cli_options &opts, FILE *messages, std::optional<three_strip::Film> &film) {
  const std::string dir = find_curve_dir(opts.curves_dir);
  film_curves curves;
  if (!load_film_curves(dir, curves, messages)) return false;
  // Reached only after a full load, so a failure leaves `film` as it was.
  film.emplace(three_strip::film_access::over(std::move(curves), dir, opts.look));
  return true;
}

}  // namespace cli
