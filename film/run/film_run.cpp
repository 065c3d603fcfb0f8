// One image through the film process, from curve sets shared between runs.
#include "film_run.h"

#include "film_engine.h"
#include "pixels.h"

namespace {

// take_pixels with a range table of its own instead of the global one
// (nothing of this run reads the range), so that images may run side by side.
TovuPixmap take_image(TovuPixmap &in) {
  float range[6] = {1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f};
  return take_pixels(in, range);
}

}  // namespace

TovuPixmap film_image(const film_curves &curves, TovuPixmap &in, int threads) {
  TovuPixmap out = take_image(in);
  // The engine normalises the set it is given in place.
  curvy xyz = curves.xyz;
  film_engine_options options;
  options.threads = threads;
  film_process(out, curves.film_mat, xyz, curves.wr, curves.ss, options);
  return out;
}

TovuPixmap film_band(const film_engine_run &run, TovuPixmap &in) {
  TovuPixmap out = take_image(in);
  if (out.data) run.process(out, 1);
  return out;
}
