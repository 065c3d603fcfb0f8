#ifndef PNM_STREAM_H
#define PNM_STREAM_H

// PNM images on an open stdio stream: a file, or standard input and output.
// A stream is a sequence of images one after another until the end of the
// input, as the netpbm formats define it: P1 and P4 (bitmaps, read as 8-bit
// grey), P2 and P5 (grey), P3 and P6 (colour), the first three of them plain
// text, P7 (PAM, tuple types BLACKANDWHITE, GRAYSCALE, RGB and their _ALPHA
// forms), with 8-bit samples (maxval up to 255) or 16-bit ones (maxval 256
// to 65535), and PFM (PF colour, Pf grey) read into float samples. The
// file readers of PnmRead.cpp and the writers of PnmWrite.cpp are built on
// these.

#include <stdio.h>

#include "TovuPixmap.h"

// The kinds of PNM image, by the character after the P of their magic token.
enum PnmKind {
  pnmAsciiBitmap = '1',
  pnmAsciiGrey = '2',
  pnmAsciiColour = '3',
  pnmBitmap = '4',
  pnmGrey = '5',
  pnmColour = '6',
  pnmPam = '7',
  pnmFloatColour = 'F',
  pnmFloatGrey = 'f',
};

enum PnmReadResult {
  pnmImageRead,   // an image was read
  pnmEndOfInput,  // nothing but whitespace was left before the end of input
  pnmBadImage,    // the image is malformed or truncated; reported
};

// The longest header (magic token, numbers, comments, PAM lines) a reader
// takes; a longer one is refused as malformed, so an endless header ends.
const long pnmHeaderLimit = 65536;

// Reads the next image of `f` into `img` (8-bit samples stretched to 0..255,
// 16-bit ones to 0..65535, host order; PFM floats as stored, the top row
// first) and gives its kind. An image whose
// raster would be larger than what is left of a regular file is refused
// before anything is allocated; from a pipe, a large raster is read in
// pieces, so that a short input never costs the memory its header
// announces. On pnmBadImage one line "<name>: <what is wrong>" has gone to
// standard error (nothing when `name` is null) and `img` is the empty
// pixmap. `kind` says P6 unless an image was read.
PnmReadResult readPnmImage(FILE *f, const char *name, TovuPixmap &img, PnmKind &kind);

// Passes over the next image of `f` without keeping it. Reports nothing.
PnmReadResult skipPnmImage(FILE *f);

// Whether `filename` is read by one of the PNM readers (".pnm", ".ppm",
// ".pgm", ".pbm", ".pam", ".pfm", in any case), which read the first image
// of the file.
bool isPnmFileName(const char *filename);

// Writes `p` to `f` as one image. Without `asPam`: P5 for one or two
// samples per pixel, P6 for three or four, the alpha dropped, with the header
// "P5\n<w>\n<h>\n<maxval>\n" (P6 alike). With `asPam`: P7 with every sample
// and the tuple type of its samples per pixel (GRAYSCALE, GRAYSCALE_ALPHA,
// RGB, RGB_ALPHA). maxval is 255 for 8-bit samples, 65535 for 16-bit and
// float ones (floats limited to 0..1). Returns false when a write failed.
bool writePnmImage(FILE *f, const TovuPixmap &p, bool asPam);

#endif
