#ifndef BENCH_PICTURE_H
#define BENCH_PICTURE_H

// The benches' picture-like test image: smooth gradients, a colour wheel of
// hues and a little noise, so that most pixels differ from their neighbours.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Writes it as an 8-bit RGB PPM file of w x h pixels.
inline void write_test_image(const std::string &path, int w, int h) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fprintf(f, "P6\n%d %d\n255\n", w, h);
  std::vector<unsigned char> row(static_cast<size_t>(w) * 3);
  unsigned noise = 12345;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      noise = noise * 1103515245u + 12345u;
      int n = static_cast<int>((noise >> 16) & 15) - 8;
      int r = 255 * x / w + n, g = 255 * y / h + n, b = (128 + (x ^ y) % 128) + n;
      row[3 * x] = static_cast<unsigned char>(std::clamp(r, 0, 255));
      row[3 * x + 1] = static_cast<unsigned char>(std::clamp(g, 0, 255));
      row[3 * x + 2] = static_cast<unsigned char>(std::clamp(b, 0, 255));
    }
    std::fwrite(row.data(), 1, row.size(), f);
  }
  std::fclose(f);
}

#endif
