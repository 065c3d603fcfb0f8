// One image through the film process, from curve sets shared between runs.
#include "film_run.h"

#include "film_engine.h"
#include "pixel_copy.h"

namespace {

// take_pixels of the pixel stage, with a range table of its own instead of
// the global one (nothing of this run reads the range).
TovuPixmap take_image(TovuPixmap &in) {
  float range[6] = {1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f};
  TovuPixmap out;
  if (move_pixels_by_rows(in, out, range)) return out;
  out = newPixmapLike(in);
  if (!copy_pixels_by_rows(in, out, range)) {
    for (int x = 0; x < in.width; ++x)
      for (int y = 0; y < in.height; ++y) setPixelColour(out, x, y, getPixel(in, x, y));
  }
  destroyPixmap(in);
  in.data = nullptr;
  return out;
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
