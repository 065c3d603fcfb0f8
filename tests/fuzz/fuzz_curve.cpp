// Fuzz target for the curve file reader: any text must end the read (no
// hang), every sample it kept must be reachable through the accessors, the
// checks the program makes of curve files and sets must give an answer, and
// the operations the program applies to the curves it reads (grid alignment,
// products, fits, reshaping) must cope with whatever numbers a file holds.
#include <algorithm>
#include <cstdint>
#include <string>

#include "curve.h"
#include "curve_checks.h"
#include "fuzz_harness.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string path = fuzz::writeInput(data, size, ".cv");
  curvy c;
  bool returned = fuzz::runGuarded([&] {
    c.read_ch(path, 0);
    c.read_ch(path, 2);
    c.read_ch(path, 3);  // read and dropped
  });
  if (!returned) return 0;
  // The same file in all three channels reaches the checks past the first
  // empty channel.
  curvy all(path, path, path);
  const std::string text(reinterpret_cast<const char *>(data), size);
  volatile size_t said = curve_text_problem(text).size();
  for (curve_role role : {curve_role::filters, curve_role::film_records,
                          curve_role::colour_matching, curve_role::sensitivities}) {
    said = said + check_curve_set(c, role).reason.size();
    said = said + check_curve_set(all, role).reason.size();
  }
  (void)said;
  volatile double sink = 0;
  for (int ch = 0; ch < 3; ++ch) {
    int n = std::min(c.sz(ch), 128);
    for (int id = 0; id < n; ++id) {
      sink = sink + c.get(static_cast<char>(ch), 0, static_cast<char>(id)) +
             c.get(static_cast<char>(ch), 1, static_cast<char>(id));
    }
    sink = sink + c.sum_x(ch) + c.sum_y(ch) + c.max_y(ch) + c.min_y(ch);
  }
  curvy copy(c);
  copy = c;
  for (int ch = 0; ch < 3; ++ch) sink = sink + copy.grid_offset(ch);
  curvy product = copy * c;
  product.mult_ch(c, 0, 2);
  product.fit_y(1.0, 0.0);
  product.delogy();
  product.sum_channels();
  curvy sum = product + copy;
  sink = sink + sum.sum_y(0);
  return 0;
}
