// Writing a processed lattice as a .cube 3D LUT.
#include "cube_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "OutputStream.h"

namespace {

// Turns a processed 16-bit lattice into .cube text: the fixed header, an optional line naming the
// colour space, the size and domain lines, then the entries, formatted block by block. The space
// name reaches saveCube through a thread-local string that a live cube_input_note fills, so the
// note must be made on the writing thread before saveCube runs.
const char *const kHeader =
    "TITLE \"Three-strip film process\"\n"
    "# Written by main --export-cube. The entry of grid point (i, j, k) is what\n"
    "# the program writes for the 16-bit input pixel nearest to\n"
    "# (i, j, k) / (LUT_3D_SIZE - 1), divided by 65535; red index fastest.\n";

thread_local std::string cube_space;

// One line per entry, written a block of lines at a time.
bool write_entries(FILE *f, const TovuPixmap &lattice) {
  const long entries = (long)lattice.width * lattice.height;
  const long kBlock = 4096;
  // Each line takes 27 characters: three values of 8, each followed by a space or the newline.
  std::vector<char> text(kBlock * 27);
  const uint16_t *s = reinterpret_cast<const uint16_t *>(lattice.data);
  for (long first = 0; first < entries; first += kBlock) {
    const long last = first + kBlock < entries ? first + kBlock : entries;
    char *out = text.data();
    for (long e = first; e < last; ++e) {
      for (int c = 0; c < 3; ++c) {
        out = format_cube_value(out, s[3 * e + c]);
        *out++ = c < 2 ? ' ' : '\n';
      }
    }
    const size_t bytes = (size_t)(out - text.data());
    if (std::fwrite(text.data(), 1, bytes, f) != bytes) return false;
  }
  return true;
}

}  // namespace

cube_input_note::cube_input_note(const std::string &space) { cube_space = space; }
cube_input_note::~cube_input_note() { cube_space.clear(); }

// Adding 65535, half the doubled divisor, before dividing does the rounding: 32896 gives 501961,
// written as 0.501961. Only sample 65535 reaches 1000000 and so a leading 1.
char *format_cube_value(char *out, uint16_t sample) {
  // Rounded half up in integers: sample * 10^6 / 65535.
  // 64 bits: the product passes 2^32.
  uint64_t q = ((uint64_t)sample * 2000000U + 65535U) / 131070U;
  out[0] = (char)('0' + q / 1000000U);
  out[1] = '.';
  q %= 1000000U;
  for (int d = 7; d >= 2; --d, q /= 10) out[d] = (char)('0' + q % 10);
  return out + 8;
}

bool saveCube(TovuPixmap lattice, FILE *out, const char *shownName, const SaveOptions &) {
  if (!out) return false;
  // The height is the grid size only in the layout n^2 wide and n high; a square Hald layout would
  // give a wrong LUT_3D_SIZE.
  const int n = lattice.height;
  // Cleared so that the errno reported below is not left over from an earlier call.
  errno = 0;
  const std::string space_line =
      cube_space.empty() ? std::string()
      : cube_space == "acescct"
          ? "# Input and entries in acescct: ACEScct code values (the ACEScct curve on the "
            "ACES AP1 primaries), taken into sRGB, processed and written back as ACEScct.\n"
          : "# Input and entries in " + cube_space + ": the pixel is taken as " + cube_space +
                " and written in it, as --colour-managed --output-profile " + cube_space +
                " does.\n";
  bool ok = std::fputs(kHeader, out) >= 0 && std::fputs(space_line.c_str(), out) >= 0 &&
            std::fprintf(out, "LUT_3D_SIZE %d\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n", n) > 0 &&
            write_entries(out, lattice);
  if (!ok) {
    reportWriteFailure(shownName, errno);
    return false;
  }
  return flushOutput(out, shownName);
}
