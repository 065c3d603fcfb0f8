// The colour lattice of a 3D LUT and the film process at its grid points.
#include "lut_lattice.h"

#include <cstdint>
#include <cstring>

namespace {

// Builds the grid colours of a 3D LUT as a pixmap, runs the film process over them, and can then
// replace the entries that 8-bit input hits exactly. The replacement runs a second, smaller 8-bit
// image through the same process, so it belongs after the 16-bit run; otherwise its results would
// be overwritten or processed twice.
long lattice_size(int n) { return (long)n * n * n; }

void store16(TovuPixmap &p, long sample, uint16_t v) {
  std::memcpy(p.data + 2 * sample, &v, sizeof v);
}

// The grid positions (per axis) that are exact 8-bit samples.
std::vector<int> exact_8bit_positions(int n) {
  std::vector<int> positions;
  for (int i = 0; i < n; ++i)
    if (lattice_sample8(i, n) >= 0) positions.push_back(i);
  return positions;
}

}  // namespace

// Adding half the divisor rounds halves up: i = 1, n = 3 is 32767.5 and gives 32768. Needs n of at
// least 2.
int lattice_sample16(int i, int n) {
  const long num = 2L * i * 65535 + (n - 1), den = 2L * (n - 1);
  return (int)(num / den);
}

// With n = 4, position 1 is 255 / 3 = 85; with n = 33 only positions 0 and 32 divide evenly.
int lattice_sample8(int i, int n) {
  const long scaled = (long)i * 255;
  return scaled % (n - 1) == 0 ? (int)(scaled / (n - 1)) : -1;
}

TovuPixmap lattice_pixmap16(int n, int width) {
  const long pixels = lattice_size(n);
  TovuPixmap p = newPixmap(width, (int)(pixels / width), 3, 16);
  std::vector<uint16_t> axis(n);
  for (int i = 0; i < n; ++i) axis[i] = (uint16_t)lattice_sample16(i, n);
  long pixel = 0;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i, ++pixel) {
        store16(p, 3 * pixel, axis[i]);
        store16(p, 3 * pixel + 1, axis[j]);
        store16(p, 3 * pixel + 2, axis[k]);
      }
  return p;
}

TovuPixmap processed_lattice16(int n, int width, const film_runner &run) {
  TovuPixmap p = lattice_pixmap16(n, width);
  run(p);
  return p;
}

long replace_exact_8bit_entries(TovuPixmap &lattice, int n, const film_runner &run) {
  const std::vector<int> pos = exact_8bit_positions(n);
  const int m = (int)pos.size();
  if (m == 0) return 0;
  // The exact colours as their own m^3 lattice, run through the process as
  // an 8-bit image.
  TovuPixmap colours = newPixmap(m * m, m, 3, 8);
  long c = 0;
  for (int k : pos)
    for (int j : pos)
      for (int i : pos) {
        colours.data[c++] = (uint8_t)lattice_sample8(i, n);
        colours.data[c++] = (uint8_t)lattice_sample8(j, n);
        colours.data[c++] = (uint8_t)lattice_sample8(k, n);
      }
  // The process must keep the size and 8-bit depth, as the results are read back below in the
  // order they were filled.
  run(colours);
  c = 0;
  for (int k : pos)
    for (int j : pos)
      for (int i : pos) {
        // Times 257 maps 255 to 65535 and 85 to 21845, the same value lattice_sample16 gives for
        // that grid point.
        const long entry = 3 * (i + (long)n * j + (long)n * n * k);
        for (int s = 0; s < 3; ++s)
          store16(lattice, entry + s, (uint16_t)(colours.data[c++] * 257));
      }
  destroyPixmap(colours);
  return (long)m * m * m;
}
