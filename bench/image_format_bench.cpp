// Save and load times of a UHD-sized image (3840 x 2160, RGB, a smooth
// gradient with a little noise, like a scanned frame) in every writable
// format, 8-bit and 16-bit samples, through savePixmap and loadPixmap.
// Prints milliseconds and the file size.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "PixFileIO.h"

namespace {

TovuPixmap frame(int bps) {
  const int w = 3840, h = 2160;
  TovuPixmap p = newPixmap(w, h, 3, bps);
  unsigned noise = 12345;
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      noise = noise * 1103515245u + 12345u;
      float n = ((noise >> 16) & 0xff) / 255.0f * 0.01f;
      TovuPixel c = {x / float(w) + n, y / float(h) + n, 0.5f + n, 1.0f};
      setPixelColour(p, x, y, c);
    }
  }
  return p;
}

double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void bench(TovuPixmap p, const std::string &path) {
  auto t0 = std::chrono::steady_clock::now();
  bool ok = savePixmap(p, path.c_str());
  double save = msSince(t0);
  struct stat st;
  long long size = stat(path.c_str(), &st) == 0 ? st.st_size : -1;
  t0 = std::chrono::steady_clock::now();
  TovuPixmap back = loadPixmap(path.c_str());
  double load = msSince(t0);
  std::printf("%-28s %2d-bit  save %8.1f ms  load %8.1f ms  %10lld bytes%s\n",
              path.substr(path.rfind('/') + 1).c_str(), p.bps, save, load, size,
              ok && back.data ? "" : "  FAILED");
  destroyPixmap(back);
  unlink(path.c_str());
}

}  // namespace

int main() {
  char dir[] = "/tmp/image_format_bench_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  for (int bps : {8, 16}) {
    TovuPixmap p = frame(bps);
    for (const char *ext : {".pix", ".tif", ".png", ".jpg", ".ppm"})
      bench(p, std::string(dir) + "/frame" + std::to_string(bps) + ext);
    destroyPixmap(p);
  }
  rmdir(dir);
  return 0;
}
