#ifndef CUBE_FILE_H
#define CUBE_FILE_H

// The .cube 3D LUT text format: a TITLE line, comment lines saying what the
// entries hold, LUT_3D_SIZE n, DOMAIN_MIN 0 0 0 and DOMAIN_MAX 1 1 1 (after
// the size line, where every reader looks for them), then n^3 lines "r g b"
// with six decimals, red index fastest and blue slowest.

#include <stdio.h>

#include <string>

#include "SaveOptions.h"
#include "TovuPixmap.h"

// While one lives, the cubes this thread writes say that their input and
// entries are in `space` (--lut-input), not sRGB; empty: sRGB.
struct cube_input_note {
  explicit cube_input_note(const std::string &space);
  ~cube_input_note();
  cube_input_note(const cube_input_note &) = delete;
  cube_input_note &operator=(const cube_input_note &) = delete;
};

// A 16-bit sample divided by 65535, rounded to six decimals: "0.501961".
// Writes exactly 8 characters and returns the position after them.
char *format_cube_value(char *out, uint16_t sample);

// Writes a processed 16-bit lattice (lut_lattice.h) of n points per axis,
// laid out n^2 pixels wide and n high, as a .cube file to `out`: an image
// writer for saveAtomically (AtomicSave.h), which reports a failed write
// naming `shownName`. Returns true only when every write and the flush
// succeeded.
bool saveCube(TovuPixmap lattice, FILE *out, const char *shownName, const SaveOptions &);

#endif
