// The look's processes and steps against the default process, on a PAL
// frame (720 x 576) of 8-bit and of 16-bit RGB, one engine thread, each
// figure the median of several runs of film_image on the loaded pixels,
// printed with its ratio to the default look on the same image.
//
// Run: build/bench/look_bench        (the machine should be otherwise idle)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "film_curves.h"
#include "film_run.h"

namespace {

using clock_type = std::chrono::steady_clock;

// A picture with smooth gradients and some noise, like a photograph's.
TovuPixmap picture(int w, int h, int bps) {
  TovuPixmap p = newPixmap(w, h, 3, bps);
  unsigned seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        seed = seed * 1103515245u + 12345u;
        const double v = 0.5 + 0.4 * ((x * (c + 1) + y * (3 - c)) % 997 / 997.0 - 0.5) +
                         0.05 * ((seed >> 16) % 1000 / 1000.0);
        const size_t i = (static_cast<size_t>(y) * w + x) * 3 + c;
        if (bps == 8) {
          p.data[i] = static_cast<uint8_t>(v * 255 + 0.5);
        } else {
          const uint16_t s = static_cast<uint16_t>(v * 65535 + 0.5);
          std::memcpy(p.data + 2 * i, &s, 2);
        }
      }
  return p;
}

double time_look(const film_curves &curves, const TovuPixmap &img, const film_look &look) {
  const size_t bytes = static_cast<size_t>(img.width) * img.height * 3 * (img.bps / 8);
  std::vector<double> runs;
  for (int i = 0; i < 5; ++i) {
    TovuPixmap in = newPixmapLike(img);
    std::memcpy(in.data, img.data, bytes);
    const auto t0 = clock_type::now();
    TovuPixmap out = film_image(curves, in, 1, look);
    runs.push_back(std::chrono::duration<double>(clock_type::now() - t0).count());
    destroyPixmap(out);
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

}  // namespace

int main() {
  film_curves curves;
  if (!load_film_curves(std::string(SOURCE_DIR) + "/curves", curves, stderr)) return 1;
  struct named {
    const char *name;
    film_look look;
  };
  std::vector<named> looks;
  looks.push_back({"default (three-strip)", film_look()});
  film_look l;
  l.balance_white = true;
  looks.push_back({"--balance white", l});
  l = film_look();
  l.exposure = 0.5;
  looks.push_back({"--exposure 0.5", l});
  l = film_look();
  l.strength = 0.5;
  looks.push_back({"--strength 0.5", l});
  l = film_look();
  l.process = film_process_kind::dye_filter;
  looks.push_back({"--process dye-filter", l});
  l = film_look();
  l.process = film_process_kind::cheap;
  looks.push_back({"--process cheap", l});
  l = film_look();
  l.log_adjust = true;
  looks.push_back({"--log-adjust", l});
  l = film_look();
  l.fit_range = true;
  looks.push_back({"--fit-range", l});
  for (int bps : {8, 16}) {
    TovuPixmap img = picture(720, 576, bps);
    std::printf("PAL frame, %d-bit RGB, one thread:\n", bps);
    double base = 0.0;
    for (const named &n : looks) {
      const double t = time_look(curves, img, n.look);
      if (base == 0.0) base = t;
      std::printf("  %-24s %8.2f ms   %5.2f x the default\n", n.name, t * 1e3, t / base);
    }
    destroyPixmap(img);
  }
  return 0;
}
