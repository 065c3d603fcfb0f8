// Time per call of the curve operations the per-pixel stages use, on curves
// of the size of the shipped data (41 samples) and of the largest a product
// addresses (128 samples). Prints nanoseconds per call.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "curve.h"

namespace {

volatile double g_sink;

// Writes a curve file of n samples of value y and reads it into all channels.
curvy gridCurve(int n, double start, double y, const std::string &path) {
  {
    std::ofstream out(path.c_str());
    out.precision(17);
    for (int i = 0; i < n; ++i) out << start + 10.0 * i << '\t' << y << '\n';
  }
  return curvy(path, path, path);
}

template <typename F>
double nsPerCall(long calls, F f) {
  auto t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < calls; ++i) f();
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / calls;
}

void benchSize(int n) {
  std::string path = "/tmp/curve_bench_" + std::to_string(n) + ".cv";
  curvy spectrum = gridCurve(n, 380.0, 0.5, path);
  // A filter of 1 keeps the repeated products away from underflow.
  curvy filter = gridCurve(n, 390.0, 1.0, path);
  std::remove(path.c_str());
  const long calls = 2000000;
  curvy work = spectrum;

  double copy = nsPerCall(calls, [&] {
    work = spectrum;
    g_sink = work.get(0, 1, 0);
  });
  double scale = nsPerCall(calls, [&] {
    work.scale(0, 1, 1.0000001);
    g_sink = work.get(0, 1, 1);
  });
  double merge = nsPerCall(calls, [&] {
    work.sum_channels();
    work = spectrum;
  });
  double mult = nsPerCall(calls, [&] {
    work.mult_ch(filter, 1, 0);
    g_sink = work.get(1, 1, 2);
  });
  double sum = nsPerCall(calls, [&] { g_sink = work.sum_y(2); });
  std::printf("%3d samples: copy %6.1f ns  scale %6.1f ns  sum_channels+copy %6.1f ns  "
              "mult_ch %6.1f ns  sum_y %6.1f ns\n",
              n, copy, scale, merge, mult, sum);
}

}  // namespace

int main() {
  benchSize(41);
  benchSize(128);
  return 0;
}
