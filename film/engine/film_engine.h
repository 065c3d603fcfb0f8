#ifndef FILM_ENGINE_H
#define FILM_ENGINE_H

// The film process of the driver in one pass over the image, without a
// spectral image: the film colour matrix, the conversion to spectra, the
// separation filters, the film sensitivities and the conversion back to
// colour, with the same bytes as matrix_transform, xyz_spectral, filter,
// filmss and spectral_xyz run one after another over the whole image.
//
// Each pixel takes the first of these ways that applies:
//  - for 8-bit colour pixels, the film matrix and the collapsed 3x3 matrix
//    in single precision (film_shortcut8), when both bounds show that the
//    stored samples cannot differ from the stages';
//  - the shortcut (film_shortcut.h): the collapsed 3x3 matrix, when its error
//    bound shows that the stored result cannot differ from the stages';
//  - the tables (film_tables.h), evaluated for a block of pixels at a time
//    in the stages' own order of operations, for pixels with finite channels;
//  - the stages' per-pixel functions of spectral.h on one scratch curve set,
//    for pixels with an infinite or NaN channel and for curve sets whose
//    tables hold a NaN.

#include <memory>

#include "TovuPixmap.h"
#include "curve.h"
#include "matrix.h"

struct film_engine_options {
  // 0: chosen by the work, pixels times bytes per sample: one thread below
  // 512 K of it, then one per 64 K of it up to every CPU the process may run
  // on (available_cpus).
  int threads = 0;
  // Off: no pixel takes the shortcut (for tests of the other ways).
  bool shortcut = true;
};

// How many pixels went which way, and on how many threads.
struct film_engine_counts {
  long long shortcut = 0;
  long long tables = 0;
  long long stages = 0;
  int threads = 0;  // the threads that ran, the calling one included
};

// What a run may change about the process, beside its curve sets.
struct film_engine_look {
  // The set each pixel's spectrum is built from, as pixel_spectrum builds it
  // from the colour-matching set; null: the colour-matching set itself. The
  // conversion back to colour always uses the colour-matching set.
  const curvy *spectrum = nullptr;
  // Each channel of the colour the process gives a pixel, times gain[c] in
  // double and rounded to float, before the pixel is written: a stored
  // channel is setPixelColour's sample of float(double(float(Q)) * gain[c])
  // for the quotient Q of the conversion back to colour. Gains of exactly 1
  // leave every bit as it is. Gains must be finite and above 0.
  double gain[3] = {1.0, 1.0, 1.0};
};

struct film_run_context;

// The process made ready once for curves that stay the same (its tables and
// shortcut), then run over any number of images: the bytes of film_process
// for each. Like film_process it normalises the caller's xyz set in place
// first, and keeps pointers to the three sets (and to look.spectrum), which
// must outlive it.
// process may be called from several threads at once.
class film_engine_run {
public:
  film_engine_run(matrix mat, curvy &xyz, const curvy &filter, const curvy &sens,
                  bool shortcut = true, const film_engine_look &look = {});
  ~film_engine_run();
  film_engine_run(const film_engine_run &) = delete;
  film_engine_run &operator=(const film_engine_run &) = delete;

  // Runs the process over every pixel of img, in place, on `threads`
  // threads (as film_engine_options::threads: 0 chooses).
  film_engine_counts process(TovuPixmap &img, int threads = 0) const;

private:
  std::unique_ptr<film_run_context> ctx_;
};

// Runs the process over every pixel of img, in place. Like xyz_spectral it
// normalises the caller's xyz set in place first. mat is the film colour
// matrix, filter the separation filter set, sens the film sensitivity set.
film_engine_counts film_process(TovuPixmap &img, matrix mat, curvy &xyz, const curvy &filter,
                                const curvy &sens, film_engine_options options = {});

#endif
