// The film process for the preview page, compiled to WebAssembly: the page
// hands over 8-bit RGBA pixels as the browser decoded them, with the look's
// controls, and gets back the pixels `main` writes for the same pixels and
// options. The curve set is built into the module under /curves.
#include <emscripten/emscripten.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "TovuPixmap.h"
#include "cube_file.h"
#include "film_curves.h"
#include "film_run.h"
#include "lut_lattice.h"

namespace {

film_curves curves;
bool curves_loaded = false;
std::string last_message;

// The look made ready for the last controls seen: the page runs one look
// over many images (preview, full size, bands), so the tables are built once.
std::unique_ptr<film_look_run> look_run;
film_look look_of_run;
bool same_look(const film_look &a, const film_look &b) {
  return a.process == b.process && a.balance_white == b.balance_white && a.strength == b.strength &&
         a.exposure == b.exposure;
}

// The controls as the command line reads them; false with a message for a
// value the command line refuses.
bool read_look(int process, int balance, double strength, double exposure, film_look &look) {
  const film_process_kind kinds[] = {film_process_kind::three_strip, film_process_kind::dye_filter,
                                     film_process_kind::cheap};
  if (process < 0 || process > 2 || !(strength >= 0.0 && strength <= 1.0) ||
      !(exposure >= -film_exposure_limit && exposure <= film_exposure_limit)) {
    last_message = "a look control out of its range";
    return false;
  }
  look.process = kinds[process];
  look.balance_white = balance != 0;
  look.strength = strength;
  look.exposure = exposure == 0.0 ? 0.0 : exposure;
  return true;
}

const film_look_run *ready_look(const film_look &look) {
  if (!look_run || !same_look(look, look_of_run)) {
    look_run.reset();
    look_run.reset(new film_look_run(curves, look));
    look_of_run = look;
  }
  return look_run.get();
}

}  // namespace

extern "C" {

// Reads the built-in curve set; 0 when it is usable, else 1 with the reason
// in film_message().
EMSCRIPTEN_KEEPALIVE int film_load_curves() {
  if (curves_loaded) return 0;
  char *text = nullptr;
  size_t size = 0;
  FILE *messages = open_memstream(&text, &size);
  curves_loaded = load_film_curves("/curves", curves, messages ? messages : stderr);
  if (messages) std::fclose(messages);
  last_message = text ? text : "";
  std::free(text);
  return curves_loaded ? 0 : 1;
}

EMSCRIPTEN_KEEPALIVE const char *film_message() { return last_message.c_str(); }

EMSCRIPTEN_KEEPALIVE uint8_t *film_alloc(int bytes) {
  return bytes > 0 ? static_cast<uint8_t *>(std::malloc(static_cast<size_t>(bytes))) : nullptr;
}

EMSCRIPTEN_KEEPALIVE void film_free(uint8_t *p) { std::free(p); }

// The film process over width x height RGBA pixels at `rgba`, in place.
// process: 0 three-strip, 1 dye-filter, 2 cheap; balance 1 is white. Every
// pixel's result depends on that pixel alone for these controls, so a band
// of rows gives the rows of the whole image. 0 done, 1 failed (film_message
// says why).
EMSCRIPTEN_KEEPALIVE int film_run(uint8_t *rgba, int width, int height, int process, int balance,
                                  double strength, double exposure) {
  if (!curves_loaded) {
    last_message = "the curve set is not loaded";
    return 1;
  }
  film_look look;
  if (!read_look(process, balance, strength, exposure, look)) return 1;
  if (!rgba || width <= 0 || height <= 0 || !pixmapSizeFits(width, height, 4, 8)) {
    last_message = "no pixels";
    return 1;
  }
  // The module is built without C++ exceptions: memory short inside the
  // library aborts the module (the page then starts a new worker), so the
  // buffer the run needs most is asked for here first.
  TovuPixmap in = tryNewPixmap(width, height, 4, 8);
  if (!in.data) {
    last_message = "out of memory";
    return 1;
  }
  const film_look_run *run = ready_look(look);
  const size_t bytes = static_cast<size_t>(width) * height * 4;
  std::memcpy(in.data, rgba, bytes);
  TovuPixmap out = film_band(*run, in);
  std::memcpy(rgba, out.data, bytes);
  destroyPixmap(out);
  return 0;
}

// The look as a .cube 3D LUT of n points per axis, the text `main
// --export-cube` writes for the same controls; null with film_message() set
// on failure. The text stays valid until the next call.
EMSCRIPTEN_KEEPALIVE const char *film_cube(int n, int process, int balance, double strength,
                                           double exposure) {
  static std::string cube;
  film_look look;
  if (!curves_loaded) {
    last_message = "the curve set is not loaded";
    return nullptr;
  }
  if (!read_look(process, balance, strength, exposure, look)) return nullptr;
  if (n < 2 || n > 256) {
    last_message = "a cube size out of its range";
    return nullptr;
  }
  // The command line's export runs the whole lattice as one image through
  // film_image; the thread count changes no byte.
  const film_runner run = [&](TovuPixmap &p) { p = film_image(curves, p, 1, look); };
  TovuPixmap lattice = processed_lattice16(n, n * n, run);
  char *text = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&text, &size);
  const bool ok = saveCube(lattice, out, "look.cube", SaveOptions());
  if (out) std::fclose(out);
  destroyPixmap(lattice);
  cube.assign(text ? text : "", size);
  std::free(text);
  if (!ok) {
    last_message = "the cube could not be written";
    return nullptr;
  }
  return cube.c_str();
}
}
