#ifndef PIXEL_SAMPLES_H
#define PIXEL_SAMPLES_H

// The conversions between stored samples and the float channels of a
// TovuPixel. getPixel, setPixelColour and setPixelGrey are built on these, and
// any code that reads or writes blocks of samples directly must use them too,
// so that it produces exactly the same values and bytes as the per-pixel
// functions.
//
// Reading: an 8-bit sample s is s / 255, a 16-bit one s / 65535 (both formed
// in float), a float sample is itself.
//
// Writing to 8-bit and 16-bit samples: a channel is first clamped into [0, 1]
// (a NaN passes the clamp unchanged), then scaled in double precision and
// rounded half up: (int)(v * 255.0 + 0.5), (int)(v * 65535.0 + 0.5). A NaN
// stores 0. Float samples take the value unchanged.
//
// The grey value of a colour is 0.4 r + 0.35 g + 0.25 b, formed in double
// from the channels as they stand (clamped first for the integer formats).

#include <stdint.h>
#include <string.h>

// ---- stored sample -> channel -------------------------------------------

inline float sample8ToFloat(uint8_t s) { return (float)s / 255.0f; }
inline float sample16ToFloat(uint16_t s) { return (float)s / 65535.0f; }
inline float sample32ToFloat(float s) { return s; }

// ---- channel -> stored sample -------------------------------------------

// Clamps a channel into [0, 1] the way writes to 8-bit and 16-bit pixmaps
// do: above 1 becomes 1, below 0 becomes 0, NaN is left as it is.
inline float clampUnit(float v) {
  if (v > 1.0f) v = 1.0f;
  if (v < 0.0f) v = 0.0f;
  return v;
}

inline uint8_t floatToSample8(double v) {
  if (!(v >= 0.0)) return 0;  // below zero, or NaN
  if (v > 1.0) v = 1.0;
  return (uint8_t)(int)(v * 255.0 + 0.5);
}

inline uint16_t floatToSample16(double v) {
  if (!(v >= 0.0)) return 0;  // below zero, or NaN
  if (v > 1.0) v = 1.0;
  return (uint16_t)(int)(v * 65535.0 + 0.5);
}

inline float floatToSample32(double v) { return (float)v; }

// The grey value of a colour. For 8-bit and 16-bit pixmaps pass the channels
// through clampUnit first.
inline double greyOf(float r, float g, float b) {
  return 0.4 * (double)r + 0.35 * (double)g + 0.25 * (double)b;
}

// ---- samples in a buffer ------------------------------------------------
// Sample i of a buffer of the given bits per sample (8, 16 or 32), host byte
// order. The caller has checked bps.

inline float readSample(const uint8_t *data, int bps, int64_t i) {
  if (bps == 8) return sample8ToFloat(data[i]);
  if (bps == 16) {
    uint16_t s;
    memcpy(&s, data + 2 * i, sizeof s);
    return sample16ToFloat(s);
  }
  float f;
  memcpy(&f, data + 4 * i, sizeof f);
  return sample32ToFloat(f);
}

// Stores v as sample i. For 8 and 16 bits v is clamped and rounded as above.
inline void writeSample(uint8_t *data, int bps, int64_t i, double v) {
  if (bps == 8) {
    data[i] = floatToSample8(v);
  } else if (bps == 16) {
    uint16_t s = floatToSample16(v);
    memcpy(data + 2 * i, &s, sizeof s);
  } else {
    float f = floatToSample32(v);
    memcpy(data + 4 * i, &f, sizeof f);
  }
}

#endif
