#ifndef CURVETOOL_CURVE_FILE_H
#define CURVETOOL_CURVE_FILE_H

// Curve files as curvetool reads and writes them: one channel per file, read
// with the toolkit's reader into channel 0, written one pair per line.

#include <string>

#include "curve.h"

namespace curvetool {

// Reads the curve file `path` into channel 0 of `c` (which starts empty).
// A file that cannot be opened, is not a curve file (curve_checks.h) or holds
// no samples gets one line on standard error naming it and why: false. A
// file whose last number is not followed by a line end is read all the same
// (the reader then drops that last pair), with a warning saying so.
bool read_curve(const std::string &path, curvy &c);

// The shortest decimal form of v that reads back as v exactly.
std::string exact_number(double v);

// Writes `text` to `path`, or to standard output for "-", as main saves its
// images (AtomicSave.h): a regular file is written whole beside it and
// renamed over `path`, so that a failed write leaves what was there before;
// anything that is not a regular file (a device, a FIFO, a descriptor's
// name) is written in place, through a link where the link may be followed.
// A failure gets one line on standard error naming the file and why: false.
bool write_output(const std::string &path, const std::string &text);

// Channel ch of c in the curve text format: x, a tab, y, a line end, one
// pair per line in sample order, the numbers exact (exact_number). The
// last line is ended like every other, or the reader would drop its pair.
std::string curve_text(const curvy &c, int ch);

}  // namespace curvetool

#endif
