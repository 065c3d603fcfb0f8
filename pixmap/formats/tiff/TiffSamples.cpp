// Sample and colour conversions of the TIFF reader (TiffSamples.h).
#include "TiffSamples.h"

#include <cmath>
#include <cstring>

namespace {

// Goes through memcpy because a byte buffer gives no alignment guarantee; the value is in the
// machine's byte order.
uint16_t load16(const uint8_t *p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void store16(uint8_t *p, uint16_t v) { std::memcpy(p, &v, sizeof v); }

float loadFloat(const uint8_t *p) {
  float v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void storeFloat(uint8_t *p, float v) { std::memcpy(p, &v, sizeof v); }

// Index or sample i of a row packed from the high bit, `bits` (1, 2, 4, 8 or
// 16) wide.
unsigned packedSample(const uint8_t *in, int bits, size_t i) {
  if (bits == 8) return in[i];
  if (bits == 16) return load16(in + 2 * i);
  // For 2-bit samples and i = 5, bit is 10: byte 1, shift 8 - 2 - 2 = 4, which picks the third
  // pair from the top.
  const size_t bit = i * bits;
  const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
  return (in[bit / 8] >> shift) & ((1u << bits) - 1);
}

// a * b / full, rounded, for samples of a `full`-scale range.
uint32_t scaledProduct(uint32_t a, uint32_t b, uint32_t full) {
  return static_cast<uint32_t>((static_cast<uint64_t>(a) * b + full / 2) / full);
}

// colour * full / alpha, rounded and clamped to full; 0 under alpha 0.
uint32_t dividedByAlpha(uint32_t colour, uint32_t alpha, uint32_t full) {
  if (alpha == 0) return 0;
  // At full 255, colour 100 under alpha 128 gives (25500 + 64) / 128 = 199. Colour 200 under alpha
  // 100 gives 510, which the clamp brings to 255.
  const uint64_t v = (static_cast<uint64_t>(colour) * full + alpha / 2) / alpha;
  return v > full ? full : static_cast<uint32_t>(v);
}

}  // namespace

// `stride` counts samples, not bytes, here and in the converters below: 1 packs the output, 3 puts
// each sample in the same channel of successive three-sample pixels.
void copySamples(const uint8_t *in, int bytes, uint8_t *out, size_t count, size_t stride) {
  if (stride == 1) {
    std::memcpy(out, in, count * bytes);
    return;
  }
  // One plane's samples spread over the pixels: sample sizes the compiler
  // knows, so that each copy is a single move.
  switch (bytes) {
    case 1:
      for (size_t i = 0; i < count; i++) out[i * stride] = in[i];
      break;
    case 2:
      for (size_t i = 0; i < count; i++) std::memcpy(out + i * stride * 2, in + i * 2, 2);
      break;
    case 4:
      for (size_t i = 0; i < count; i++) std::memcpy(out + i * stride * 4, in + i * 4, 4);
      break;
    default:
      for (size_t i = 0; i < count; i++)
        std::memcpy(out + i * stride * bytes, in + i * bytes, bytes);
  }
}

void unpackBitsTo8(const uint8_t *in, int bits, uint8_t *out, size_t count, size_t stride) {
  // 255 divides evenly by 1, 3 and 15, so the highest value lands exactly on 255; the 2-bit value
  // 2 becomes 170.
  const unsigned scale = 255 / ((1u << bits) - 1);  // 255, 85 or 17
  for (size_t i = 0; i < count; i++)
    out[i * stride] = static_cast<uint8_t>(packedSample(in, bits, i) * scale);
}

// May run in place with stride 1, as settleUntaggedWords does: the write at 2 * i never reaches a
// word still to be read.
void wordsTo16(const uint8_t *in, uint8_t *out, size_t count, size_t stride) {
  for (size_t i = 0; i < count; i++) {
    uint32_t v;
    std::memcpy(&v, in + 4 * i, sizeof v);
    // 4294967295 is 65535 * 65537, so the full ranges match end to end. The sum needs 64 bits: in
    // 32 it would wrap for the highest words and turn white into black.
    store16(out + 2 * i * stride, static_cast<uint16_t>((v + uint64_t{32768}) / 65537));
  }
}

void signedToUnsigned(const uint8_t *in, int bytes, uint8_t *out, size_t count, size_t stride) {
  for (size_t i = 0; i < count; i++) {
    if (bytes == 1) {
      // Flipping the top bit adds half the range: -128 becomes 0, 0 becomes 128 and 127 becomes
      // 255.
      out[i * stride] = in[i] ^ 0x80u;
    } else {
      uint16_t v;
      std::memcpy(&v, in + 2 * i, sizeof v);
      store16(out + 2 * i * stride, static_cast<uint16_t>(v ^ 0x8000u));
    }
  }
}

void signedWordsTo16(const uint8_t *in, uint8_t *out, size_t count, size_t stride) {
  for (size_t i = 0; i < count; i++) {
    uint32_t v;
    std::memcpy(&v, in + 4 * i, sizeof v);
    // Shifts the signed range to start at 0 before scaling as in wordsTo16; a signed 0 ends up as
    // 32768.
    v ^= 0x80000000u;
    store16(out + 2 * i * stride, static_cast<uint16_t>((v + uint64_t{32768}) / 65537));
  }
}

float halfToFloat(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
  const uint32_t exponent = (h >> 10) & 0x1fu;
  const uint32_t mantissa = h & 0x3ffu;
  // These have no implicit leading 1, so the value is computed rather than assembled from bits;
  // negating it keeps the sign of a minus zero.
  if (exponent == 0) {  // zero or subnormal: mantissa * 2^-24
    const float v = std::ldexp(static_cast<float>(mantissa), -24);
    return sign ? -v : v;
  }
  // The exponent is rebiased from 15 to 127, hence 112, and the 10-bit mantissa moves to the top
  // of 23 bits: 0x3c00 has exponent 15, becomes 127 and gives 1.0. Exponent 31 stays all ones, for
  // infinity and NaN.
  const uint32_t bits = exponent == 31 ? sign | 0x7f800000u | mantissa << 13
                                       : sign | (exponent + 112) << 23 | mantissa << 13;
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

void halvesToFloat(const uint8_t *in, uint8_t *out, size_t count, size_t stride) {
  for (size_t i = 0; i < count; i++)
    storeFloat(out + 4 * i * stride, halfToFloat(load16(in + 2 * i)));
}

void doublesToFloat(const uint8_t *in, uint8_t *out, size_t count, size_t stride) {
  for (size_t i = 0; i < count; i++) {
    double v;
    std::memcpy(&v, in + 8 * i, sizeof v);
    storeFloat(out + 4 * i * stride, static_cast<float>(v));
  }
}

PaletteTable paletteTable(const uint16_t *r, const uint16_t *g, const uint16_t *b, size_t entries) {
  // Both flags cover all three maps together, so a single entry can rule out a reading for the
  // whole palette. Entries 200 and 65535 fail both tests and keep 16 bits.
  bool below256 = true, times257 = true;
  for (const uint16_t *map : {r, g, b}) {
    for (size_t i = 0; i < entries; i++) {
      below256 = below256 && map[i] < 256;
      times257 = times257 && map[i] % 257 == 0;
    }
  }
  PaletteTable t;
  t.bps = below256 || times257 ? 8 : 16;
  t.rgb.resize(entries * 3 * t.bps / 8);
  for (size_t i = 0; i < entries; i++) {
    const uint16_t entry[3] = {r[i], g[i], b[i]};
    for (int c = 0; c < 3; c++) {
      // In an 8-bit table, small entries are taken as they stand and the others divided by 257,
      // which is exact: 65535 gives 255.
      if (t.bps == 16)
        store16(&t.rgb[(3 * i + c) * 2], entry[c]);
      else
        t.rgb[3 * i + c] = static_cast<uint8_t>(below256 ? entry[c] : entry[c] / 257);
    }
  }
  return t;
}

// An index can be as high as 2^bits - 1, so the table must hold 2^bits entries. Output pixels are
// packed, three samples each, at the table's depth.
void expandPalette(const uint8_t *in, int bits, const PaletteTable &table, uint8_t *out,
                   size_t count) {
  const size_t entryBytes = 3 * static_cast<size_t>(table.bps) / 8;
  for (size_t i = 0; i < count; i++)
    std::memcpy(out + i * entryBytes, &table.rgb[packedSample(in, bits, i) * entryBytes],
                entryBytes);
}

void invertGrey(uint8_t *data, int bps, size_t pixels, int spp) {
  const size_t bytes = bps / 8;
  for (size_t i = 0; i < pixels; i++) {
    // Just the first sample of each pixel is inverted; an alpha after it keeps its value.
    uint8_t *s = data + i * spp * bytes;
    if (bps == 8)
      *s = static_cast<uint8_t>(255 - *s);
    else if (bps == 16)
      store16(s, static_cast<uint16_t>(65535 - load16(s)));
    else
      storeFloat(s, 1.0f - loadFloat(s));
  }
}

void cmykToRgb(uint8_t *data, int bps, size_t pixels, bool alpha) {
  const size_t bytes = bps / 8;
  const int in = alpha ? 5 : 4, out = alpha ? 4 : 3;
  // Front to back: pixel i is read whole before anything is written at or
  // below its start, and its output never reaches a later pixel.
  for (size_t i = 0; i < pixels; i++) {
    const uint8_t *src = data + i * in * bytes;
    uint8_t *dst = data + i * out * bytes;
    if (bps == 8) {
      // All samples are taken out first because for pixel 0 `src` and `dst` are the same address,
      // and writing red would destroy cyan.
      const uint8_t c = src[0], m = src[1], y = src[2], k = src[3], a = alpha ? src[4] : 0;
      const uint32_t white = 255u - k;
      // Each colour is (full - ink) * (full - black) / full: cyan 100 with black 55 gives 155 *
      // 200 / 255, rounded to 122.
      dst[0] = static_cast<uint8_t>(scaledProduct(255u - c, white, 255));
      dst[1] = static_cast<uint8_t>(scaledProduct(255u - m, white, 255));
      dst[2] = static_cast<uint8_t>(scaledProduct(255u - y, white, 255));
      if (alpha) dst[3] = a;
    } else if (bps == 16) {
      uint16_t s[5];
      std::memcpy(s, src, in * bytes);
      const uint32_t white = 65535u - s[3];
      for (int ch = 0; ch < 3; ch++)
        store16(dst + 2 * ch, static_cast<uint16_t>(scaledProduct(65535u - s[ch], white, 65535)));
      if (alpha) store16(dst + 6, s[4]);
    } else {
      float s[5];
      std::memcpy(s, src, in * bytes);
      for (int ch = 0; ch < 3; ch++) storeFloat(dst + 4 * ch, (1.0f - s[ch]) * (1.0f - s[3]));
      if (alpha) storeFloat(dst + 12, s[4]);
    }
  }
}

void keepFirstSamples(uint8_t *data, int bps, size_t pixels, int spp, int keep) {
  const size_t in = spp * static_cast<size_t>(bps / 8), out = keep * static_cast<size_t>(bps / 8);
  // Front to back, as cmykToRgb.
  for (size_t i = 0; i < pixels; i++) std::memmove(data + i * out, data + i * in, out);
}

void unpremultiply(uint8_t *data, int bps, size_t pixels, int spp) {
  const size_t bytes = bps / 8;
  for (size_t i = 0; i < pixels; i++) {
    uint8_t *px = data + i * spp * bytes;
    uint8_t *a = px + (spp - 1) * bytes;
    // Alpha is the last sample and the loop stops before it, so the divisor stays unchanged for
    // every colour of the pixel.
    for (int ch = 0; ch < spp - 1; ch++) {
      uint8_t *s = px + ch * bytes;
      if (bps == 8) {
        *s = static_cast<uint8_t>(dividedByAlpha(*s, *a, 255));
      } else if (bps == 16) {
        store16(s, static_cast<uint16_t>(dividedByAlpha(load16(s), load16(a), 65535)));
      } else {
        const float alpha = loadFloat(a);
        // Float results are not clamped, unlike the integer ones, and may exceed 1.
        storeFloat(s, alpha == 0.0f ? 0.0f : loadFloat(s) / alpha);
      }
    }
  }
}

WordsReading readingOfWords(const uint8_t *data, size_t count) {
  WordsReading r;
  for (size_t i = 0; i < count; i++) {
    // Small integers seen as floats are tiny: 1000 reads as about 1.4e-42, far below 2^-60, and
    // counts as out of range. Zeros, infinities and NaNs count for neither side.
    const float v = std::fabs(loadFloat(data + 4 * i));
    if (v >= 0x1p-60f && v <= 0x1p20f)
      r.pictureValues++;
    else if (v != 0.0f && std::isfinite(v))
      r.outOfRange++;
  }
  if (r.outOfRange == 0) return r;
  // A tie goes against floats.
  if (r.pictureValues == 0 || r.outOfRange >= r.pictureValues) {
    r.floats = false;
    return r;
  }
  // Still read as floats, but flagged once out-of-range words exceed an eighth of the picture
  // values: with 100 of those, 13 set the flag and 12 do not.
  r.unclear = r.outOfRange * 8 > r.pictureValues;
  return r;
}

// Works on one row, whose first `stride` samples are stored whole. It must run forwards, as each
// sample adds the already restored one `stride` samples back. Sums wrap on purpose: 250 plus a
// difference of 10 gives 4 in 8 bits.
void undoHorizontalDifferences(uint8_t *row, size_t bytes, int bits, size_t stride) {
  if (bits == 8) {
    for (size_t i = stride; i < bytes; i++) row[i] = static_cast<uint8_t>(row[i] + row[i - stride]);
    return;
  }
  // Any width other than 8 is handled as 16 bits, in the machine's byte order.
  const size_t count = bytes / 2;
  for (size_t i = stride; i < count; i++) {
    uint16_t before, v;
    std::memcpy(&before, row + 2 * (i - stride), 2);
    std::memcpy(&v, row + 2 * i, 2);
    v = static_cast<uint16_t>(v + before);
    std::memcpy(row + 2 * i, &v, 2);
  }
}
