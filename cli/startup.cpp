/*
 * Writes one fixed line and flushes it so it appears immediately.
 */
#include "startup.h"

void print_startup_line(FILE *to) {
  std::fputs("takes around two minutes for a PAL resolution image\n", to);
  std::fflush(to);
}
