#ifndef SAMPLE_STEPS_H
#define SAMPLE_STEPS_H

// The 8-bit and 16-bit sample writes of PixelSamples.h as step functions:
// for each stored sample k, the smallest value that is stored as k or more.
// With them a block of pixels can prove, without branches, that every value
// of an interval is stored as the same sample. The tables are made from the sample conversions
// themselves, once per process.
//
// channel_steps(bps)[k], k = 1 .. levels: the smallest double v for which a
// colour channel v written to the pixmap, floatToSampleN(clampUnit((float)v)),
// is k or more. grey_steps(bps)[k]: the same for a grey value w (a double)
// written as floatToSampleN(w). Both tables hold levels + 2 entries, with
// -inf at 0 and +inf at levels + 1, so that v is stored as k exactly when
// steps[k] <= v < steps[k + 1].

struct sample_steps {
  int levels;             // 255 or 65535
  const double *channel;  // levels + 2 entries
  const double *grey;     // levels + 2 entries
};

const sample_steps &sample_steps_for(int bps);

// A first guess at the sample v is stored as: v clamped into [0, 1], times
// levels, rounded. The tables then confirm it or move it.
inline int sample_guess(double v, int levels) {
  double c = 0.0 < v ? v : 0.0;  // NaN becomes 0
  c = 1.0 < c ? 1.0 : c;
  return static_cast<int>(c * levels + 0.5);
}

#endif
