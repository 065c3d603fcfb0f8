#ifndef CLI_FILM_RUN_H
#define CLI_FILM_RUN_H

#include "TovuPixmap.h"
#include "film_curves.h"
#include "film_engine.h"

// The film process on one loaded image, with the bytes of the historical
// run: the output starts as a copy of `in` (8-bit images hand their buffer
// over instead; `in` is left without a buffer either way), then the engine
// runs over it with a fresh copy of the colour-matching set as read.
// `threads` 0 keeps the engine's rule. Reads `curves` only and writes no
// global, so that several threads may process images at once.
TovuPixmap film_image(const film_curves &curves, TovuPixmap &in, int threads);

// film_image for a band of an image (its rows are pixels like any other),
// with the engine made ready once for all the bands: the processed band,
// `in` left without a buffer. One engine thread: bands run side by side.
TovuPixmap film_band(const film_engine_run &run, TovuPixmap &in);

#endif
