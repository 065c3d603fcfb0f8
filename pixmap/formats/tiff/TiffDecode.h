#ifndef TIFF_DECODE_H
#define TIFF_DECODE_H

// What the whole TIFF reader (TiffRead.cpp) and the band reader
// (TiffBands.cpp) share: the library's handle on a file and its messages,
// the plan of how the decoded samples become the pixmap's, the checks made
// before any raster is taken, and the steps on the samples.

#include <stddef.h>
#include <stdint.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "TiffSamples.h"

namespace tiffread {

// What one load learns from the library's messages: its first error, which
// becomes the reason when the load fails, and its warnings, shown when the
// load succeeds.
struct TiffLoad {
  const char *filename;
  std::string firstError;
  std::vector<std::string> warnings;
};

// The library's reason for a failure, or `fallback` when it gave none.
const char *reasonOf(const TiffLoad &load, const char *fallback);

struct TiffLayout {
  uint16_t samplesperpixel = 1;
  uint16_t bitspersample = 1;
  uint16_t config = PLANARCONFIG_CONTIG;
  uint32_t w = 0;
  uint32_t h = 0;
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  bool sampleFormatTagged = false;
  uint16_t extraSamples = 0;     // samples after the colour samples
  bool associatedAlpha = false;  // the first of them is premultiplied alpha
};

// Reads the size and sample tags, using the TIFF defaults for the sample
// tags a file leaves out. Faults are reported, unless `filename` is null
// (a band reader trying the file quietly: the whole reader then says it).
bool readLayout(TIFF *tif, const char *filename, TiffLayout *l);

// JPEG-compressed YCbCr (the usual JPEG in TIFF) with contiguous samples is
// decoded to RGB by the library; the rows then hold RGB pixels. Must come
// before any size is asked for.
void decodeJpegAsRgb(TIFF *tif);

// How the decoded samples become the pixmap's: first each stored sample on
// its own (SampleKind), into a stage buffer of stageSpp samples per pixel at
// the pixmap's bps, then the colour steps on the stage buffer in place.
enum class SampleKind { Copy, Bits, Words, Signed, SignedWords, Halves, Doubles, Palette };

struct Decode {
  SampleKind kind = SampleKind::Copy;
  int fileBps = 8;             // of the stored samples
  int fileSpp = 1;             // stored samples per pixel
  int planes = 1;              // 1, or fileSpp for separate planes
  int stageSpp = 1;            // samples per pixel after the first step
  int bps = 8;                 // of the pixmap: 8, 16 or 32 (float)
  int spp = 1;                 // of the pixmap, after the colour steps
  bool untaggedWords = false;  // 32-bit samples of no stated format
  bool minIsWhite = false;
  bool dropExtras = false;  // extra samples after the first dropped
  bool cmyk = false;
  bool unpremultiply = false;
  bool throughRgba = false;  // the library converts the colour (readRgba)
  PaletteTable palette;
};

// What reading the file takes, or false (with the reason given) for a file
// this reader cannot read.
bool planDecode(TIFF *tif, const char *filename, const TiffLayout &l, Decode *d);

// Whether the decoded rows can go to the stage buffer as they are.
bool readsDirectly(const Decode &d);

// Bytes of one decoded row of `pixels` pixels of one plane.
size_t planeRowBytes(const Decode &d, size_t pixels);

// The rows the library decodes must be exactly the rows of the pixmap (they
// are not, for instance, for subsampled colour).
bool rowsMatch(TIFF *tif, const char *filename, size_t bytesPerLine);

// Before the sample buffer is taken: every strip or tile must lie inside the
// file and hold at least the smallest data its compression can give its
// pixels from, so that a few bytes announcing a huge picture cost nothing.
// Only a regular file has a size to check against.
bool dataCanHoldImage(TIFF *tif, const char *filename, long long fileSize, uint32_t height);

// The first step on `count` decoded samples (pixels, for a palette) of one
// plane, to `out`, `stride` samples apart.
void convertRun(const Decode &d, const uint8_t *in, uint8_t *out, size_t count, size_t stride);

// Samples (pixels, for a palette) in `pixels` pixels of one plane.
size_t runLength(const Decode &d, size_t pixels);

// The colour steps on `pixels` pixels of `spp` samples in place: extra
// samples after the first left out (the pixels shrink to d.spp samples at
// the start), premultiplied colour divided by alpha (before any colour change: the
// stored samples are the premultiplied ones), min-is-white to min-is-black,
// CMYK to RGB (the pixels then shrink to d.spp samples at the start).
void finishPixelColour(const Decode &d, uint8_t *data, int bps, size_t pixels, int spp);

// The library's handle on the descriptor, its messages going to `load`;
// null when the file is no TIFF file it reads (the descriptor still open).
TIFF *openForReading(int fd, TiffLoad *load, long long fileSize);

// The library's warnings of a load that succeeded, a line each.
void reportWarnings(const char *filename, const std::vector<std::string> &warnings);

// One line when the file holds more images than the first, which is the
// one read.
void reportIgnoredImages(TIFF *tif, const char *filename);

}  // namespace tiffread

#endif
