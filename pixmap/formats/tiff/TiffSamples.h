#ifndef TIFF_SAMPLES_H
#define TIFF_SAMPLES_H

// The sample conversions of the TIFF reader: from the samples the library
// decodes to the pixmap's 8-bit, 16-bit and float samples (host order), and
// from the file's colour model to grey or RGB. None of them knows about files:
// each works on samples in memory.

#include <stddef.h>
#include <stdint.h>

#include <vector>

// ---- stored samples -> pixmap samples -----------------------------------
// Each takes `count` samples from `in` and writes them `stride` samples apart
// to `out` (stride 1 for interleaved rows, the pixel's sample count when one
// plane of a file with separate planes goes to its place in the pixels).

// Samples as they are, `bytes` bytes each.
void copySamples(const uint8_t *in, int bytes, uint8_t *out, size_t count, size_t stride);

// 1-, 2- or 4-bit samples, packed from the high bit of each byte, to 8 bits
// stretched over the whole range (a 1-bit sample gives 0 or 255, a 4-bit one
// v * 17).
void unpackBitsTo8(const uint8_t *in, int bits, uint8_t *out, size_t count, size_t stride);

// 32-bit unsigned integers to 16 bits: v / 65537, rounded (65535 * 65537 is
// the largest 32-bit value, so the whole range maps onto the whole range).
void wordsTo16(const uint8_t *in, uint8_t *out, size_t count, size_t stride);

// Two's-complement 8- or 16-bit samples (`bytes` bytes each) to unsigned
// ones of the same size, v + 2^(bits-1): the least value becomes 0, zero
// the middle of the range and the greatest full scale, so that the picture
// keeps its order of values (as ImageMagick reads 16-bit ones).
void signedToUnsigned(const uint8_t *in, int bytes, uint8_t *out, size_t count, size_t stride);

// 32-bit two's-complement integers to 16 bits: moved up by 2^31 as above,
// then as wordsTo16.
void signedWordsTo16(const uint8_t *in, uint8_t *out, size_t count, size_t stride);

// IEEE half floats to floats.
void halvesToFloat(const uint8_t *in, uint8_t *out, size_t count, size_t stride);
float halfToFloat(uint16_t h);

// IEEE doubles to floats.
void doublesToFloat(const uint8_t *in, uint8_t *out, size_t count, size_t stride);

// The horizontal differencing of a compressed row undone: from sample
// `stride` on (the next pixel's same sample), each 8- or 16-bit sample of
// the row, `bytes` bytes, gets the one `stride` samples before it added,
// modulo its range.
void undoHorizontalDifferences(uint8_t *row, size_t bytes, int bits, size_t stride);

// ---- palettes -------------------------------------------------------------

// A colour map as RGB pixmap samples, one entry for each possible index.
struct PaletteTable {
  int bps = 8;               // of the entries: 8 or 16
  std::vector<uint8_t> rgb;  // entry i at i * 3 * bps / 8
};

// The table for the file's 16-bit colour map of `entries` entries. A map
// whose entries all lie below 256 was written with 8-bit values (as some
// programs do) and gives 8-bit entries as they stand; a map whose entries are
// all 8-bit values times 257 gives those 8-bit values; any other map keeps
// its 16-bit entries.
PaletteTable paletteTable(const uint16_t *r, const uint16_t *g, const uint16_t *b, size_t entries);

// `count` indexes of 1, 2, 4, 8 or 16 bits (packed from the high bit) to
// interleaved RGB pixels. Every index must have an entry.
void expandPalette(const uint8_t *in, int bits, const PaletteTable &table, uint8_t *out,
                   size_t count);

// ---- pixels, in place -----------------------------------------------------
// These work on `pixels` interleaved pixels of `spp` samples of `bps` bits
// (8, 16 or 32 = float).

// Min-is-white grey to min-is-black: the first sample of each pixel becomes
// full scale minus itself (1 - v for floats); alpha stays.
void invertGrey(uint8_t *data, int bps, size_t pixels, int spp);

// CMYK (and an alpha sample after K when `alpha`) to RGB (and alpha), as
// R = (1 - C)(1 - K), G = (1 - M)(1 - K), B = (1 - Y)(1 - K), rounded. The
// pixels shrink to 3 (or 4) samples at the start of the buffer.
void cmykToRgb(uint8_t *data, int bps, size_t pixels, bool alpha);

// The first `keep` samples of each pixel kept and the rest dropped: the
// pixels shrink to `keep` samples at the start of the buffer.
void keepFirstSamples(uint8_t *data, int bps, size_t pixels, int spp, int keep);

// Premultiplied colour (the last sample of each pixel is alpha) divided by
// alpha, rounded and clamped to full scale; colour under alpha 0 becomes 0.
void unpremultiply(uint8_t *data, int bps, size_t pixels, int spp);

// How `count` 32-bit words of no stated sample format are read. As floats,
// each is 0, a picture value (a magnitude between 2^-60 and 2^20), a marker
// (NaN or infinity, which float pictures hold where a value is missing or
// unbounded), or out of range (a denormal, a tiny or a huge value). Integer
// samples of all but the narrowest ranges are largely out of range: low
// values are denormals or tiny as floats, values from about 30 % of the
// range up huge or (from half the range) negative and then often huge too.
// So the words are floats when none is out of range or the picture values
// outnumber those out of range more than eight times, integers when none is
// a picture value or those out of range are at least as many, and floats
// that cannot be told from integers in between.
struct WordsReading {
  bool floats = true;
  bool unclear = false;      // in between: read as floats, but say so
  size_t pictureValues = 0;  // of the words, as floats
  size_t outOfRange = 0;
};
WordsReading readingOfWords(const uint8_t *data, size_t count);

#endif
