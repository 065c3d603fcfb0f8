/*
 * Tabulates, for 8-bit and 16-bit samples, the smallest double that is stored as each sample value
 * or a higher one. The thresholds come from bisection with the conversion functions themselves, so
 * they match their rounding exactly. Each depth is built once, on first request, and the returned
 * reference stays valid because the tables are static.
 */
#include "sample_steps.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "PixelSamples.h"

namespace {

double from_bits(uint64_t u) {
  double d;
  std::memcpy(&d, &u, sizeof d);
  return d;
}

uint64_t to_bits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

// The smallest non-negative double v with stored(v) >= k, for a stored(v)
// that does not decrease with v, is 0 at 0.0 and reaches k by 2.0.
// Non-negative doubles are ordered like their bit patterns.
template <typename Stored>
double first_at_least(Stored stored, int k) {
  uint64_t lo = to_bits(0.0), hi = to_bits(2.0);  // stored(lo) < k <= stored(hi)
  // The bit patterns from 0.0 to 2.0 span 2^62 steps, so 62 halvings leave lo and hi adjacent.
  while (hi - lo > 1) {
    uint64_t mid = lo + (hi - lo) / 2;
    if (stored(from_bits(mid)) >= k)
      hi = mid;
    else
      lo = mid;
  }
  return from_bits(hi);
}

struct tables {
  std::vector<double> channel, grey;
  sample_steps steps;
};

template <typename Stored>
std::vector<double> steps_of(Stored stored, int levels) {
  // The infinities at both ends give every k from 0 to levels a lower bound t[k] and an upper
  // bound t[k + 1]; 8 bits need 257 entries.
  std::vector<double> t(levels + 2);
  t[0] = -std::numeric_limits<double>::infinity();
  for (int k = 1; k <= levels; ++k) t[k] = first_at_least(stored, k);
  t[levels + 1] = std::numeric_limits<double>::infinity();
  return t;
}

void build(tables &t, int bps) {
  const int levels = bps == 8 ? 255 : 65535;
  if (bps == 8) {
    t.channel = steps_of(
        [](double v) { return int(floatToSample8(clampUnit(static_cast<float>(v)))); }, levels);
    t.grey = steps_of([](double w) { return int(floatToSample8(w)); }, levels);
  } else {
    t.channel = steps_of(
        [](double v) { return int(floatToSample16(clampUnit(static_cast<float>(v)))); }, levels);
    t.grey = steps_of([](double w) { return int(floatToSample16(w)); }, levels);
  }
  // Set last, since these pointers refer to the vectors' own storage.
  t.steps = {levels, t.channel.data(), t.grey.data()};
}

}  // namespace

const sample_steps &sample_steps_for(int bps) {
  static tables eight, sixteen;
  static std::once_flag eight_once, sixteen_once;
  // Any depth other than 8 gets the 16-bit tables.
  if (bps == 8) {
    std::call_once(eight_once, [] { build(eight, 8); });
    return eight.steps;
  }
  std::call_once(sixteen_once, [] { build(sixteen, 16); });
  return sixteen.steps;
}
