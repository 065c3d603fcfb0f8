#ifndef CLI_FILM_RUN_H
#define CLI_FILM_RUN_H

#include <memory>

#include "TovuPixmap.h"
#include "film_curves.h"
#include "film_engine.h"

// Which process makes the film colour of a pixel.
enum class film_process_kind {
  three_strip,  // the film matrix, the spectrum from the colour-matching
                // functions, the separation filters, the film sensitivities
                // and the colour-matching functions again
  dye_filter,   // the same with each spectrum built as dye_filter builds it
                // from the dye curves (the colour-matching set normalised as
                // the three-strip process leaves it for the way back)
  cheap,        // no spectra: three_strip_cheap on the copy of the input
};

// What the user may change about the film result. The default look is the
// process as it has always run, byte for byte. The steps, in this order:
//  1. the process of `process` up to the colour it gives a pixel (a float
//     per channel, before it is written to the image);
//  2. that colour times 2^exposure, times the balance gain of the channel
//     when balance_white is on (both in one double factor per channel; the
//     product rounded to float), then written as the image's sample;
//  3. log_adjust over the whole written image, when log_adjust is on;
//  4. fit_range over the whole written image with the range of the input as
//     copy_pixels records it, when fit_range is on;
//  5. strength: below 1, each channel of the result becomes (1 - s) times
//     the input's channel plus s times the result's, in double, written as
//     the image's sample (alpha the result's); at 0 the input's samples are
//     the result, alpha included. The mix is made in the image's own
//     encoding, the values the process itself reads as light.
// Balance gains: 1 / w[c] for the colour w that step 1 gives white (1, 1, 1)
// of an 8-bit image, so that white comes out as white and every grey as grey.
struct film_look {
  film_process_kind process = film_process_kind::three_strip;
  bool balance_white = false;
  double strength = 1.0;  // 0 .. 1
  double exposure = 0.0;  // stops, -10 .. 10
  bool log_adjust = false;
  bool fit_range = false;
};

// The ranges the command line and the library accept.
const double film_exposure_limit = 10.0;

// The look's steps made ready once for curves that stay the same, then run
// over any number of images (or bands of one, when fit_range is off: fit_range
// reads the whole image). process may be called from several threads at once.
class film_look_run {
public:
  film_look_run(const film_curves &curves, const film_look &look);
  ~film_look_run();
  film_look_run(const film_look_run &) = delete;
  film_look_run &operator=(const film_look_run &) = delete;

  // The processed image; `in` is left without a buffer. `threads` 0 keeps
  // the engine's rule. The samples of `in` that are not finite are first
  // replaced (take_non_finite); their count goes to `non_finite` when it is
  // not null.
  TovuPixmap process(TovuPixmap &in, int threads, long long *non_finite = nullptr) const;

  // The factor step 2 applies to each channel.
  const double *gains() const { return gain_; }

private:
  film_look look_;
  curvy xyz_;       // normalised by the engine
  curvy spectrum_;  // the dye weighting curves (dye_filter)
  double gain_[3];
  std::unique_ptr<film_engine_run> engine_;
};

// Step 5 on one channel: (1 - s) a + s b in double, rounded to float. Out
// of line so that every caller runs the same code: with a NaN in both a and
// b, which payload the result keeps depends on the order of the operands.
float film_mix_channel(float a, float b, double s);

// The colour the process of `kind` gives white of an 8-bit image, before it
// is written (step 1 above).
TovuPixel film_white_response(const film_curves &curves, film_process_kind kind);

// Samples that are not finite numbers, as the process takes them: NaN as 0,
// positive infinity as the largest float, negative infinity as the lowest,
// replaced in place. Only float pixmaps hold such samples. Returns how many
// were replaced. Every pixel is processed on its own (but for fit_range,
// which reads the range of the whole picture), so the others keep the bytes
// they have without it.
long long take_non_finite(TovuPixmap &p);

// The film process on one loaded image, with the bytes of the historical
// run for the default look: the output starts as a copy of `in` (8-bit
// images hand their buffer over instead; `in` is left without a buffer
// either way), then the engine runs over it with a fresh copy of the
// colour-matching set as read. `threads` 0 keeps the engine's rule. Reads
// `curves` only and writes no global, so that several threads may process
// images at once. Samples that are not finite are replaced first, their
// count given in `non_finite` when it is not null (film_look_run::process).
TovuPixmap film_image(const film_curves &curves, TovuPixmap &in, int threads,
                      const film_look &look = film_look(), long long *non_finite = nullptr);

// film_image for a band of an image (its rows are pixels like any other),
// with the look made ready once for all the bands: the processed band, `in`
// left without a buffer. One engine thread: bands run side by side.
TovuPixmap film_band(const film_look_run &run, TovuPixmap &in, long long *non_finite = nullptr);

#endif
