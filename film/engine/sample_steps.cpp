#include "sample_steps.h"

#include <cmath>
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

// The gap from d to the next double up, for a positive d.
double ulp_of(double d) { return std::nextafter(d, 2 * d) - d; }

// The smallest double v in (lo, hi] with stored(v) >= k, for a stored(v)
// that does not decrease with v, when stored(lo) < k <= stored(hi) and
// 0 <= lo < hi. Non-negative doubles are ordered like their bit patterns.
template <typename Stored>
double first_at_least(Stored stored, int k, double lo_value, double hi_value) {
  uint64_t lo = to_bits(lo_value), hi = to_bits(hi_value);
  while (hi - lo > 1) {
    uint64_t mid = lo + (hi - lo) / 2;
    if (stored(from_bits(mid)) >= k)
      hi = mid;
    else
      lo = mid;
  }
  return from_bits(hi);
}

// The smallest non-negative double stored as k or more, searched within
// [lo, hi] when the bracket is shown to hold it, else within [0, 2] (stored
// is 0 at 0 and reaches every sample by 2). Either way the result is the
// same; a good bracket only saves most of the halvings.
template <typename Stored>
double step_of(Stored stored, int k, double lo, double hi) {
  if (!(0.0 <= lo && lo < hi && stored(lo) < k && k <= stored(hi))) {
    lo = 0.0;
    hi = 2.0;
  }
  return first_at_least(stored, k, lo, hi);
}

struct tables {
  std::vector<double> channel, grey;
  sample_steps steps;
};

std::vector<double> empty_steps(int levels) {
  std::vector<double> t(levels + 2);
  t[0] = -std::numeric_limits<double>::infinity();
  t[levels + 1] = std::numeric_limits<double>::infinity();
  return t;
}

// grey(w) = floatToSampleN(w) rounds w * levels, so its step for k lies a
// few units in the last place from (k - 0.5) / levels.
template <typename Grey>
std::vector<double> grey_steps(Grey grey, int levels) {
  std::vector<double> t = empty_steps(levels);
  for (int k = 1; k <= levels; ++k) {
    const double guess = (k - 0.5) / levels;
    t[k] = step_of(grey, k, guess - 64 * ulp_of(guess), guess + 64 * ulp_of(guess));
  }
  return t;
}

// channel(v) = grey(clampUnit((float)v)). A float x in [0, 1] is stored as
// k or more exactly when x >= grey_step[k], so the channel's step is where
// doubles start to round to the smallest float at or above grey_step[k]:
// half way between that float and the one below it.
template <typename Channel>
std::vector<double> channel_steps(Channel channel, const std::vector<double> &grey_step,
                                  int levels) {
  std::vector<double> t = empty_steps(levels);
  const double inf = std::numeric_limits<double>::infinity();
  for (int k = 1; k <= levels; ++k) {
    float x = static_cast<float>(grey_step[k]);
    if (x < grey_step[k]) x = std::nextafter(x, static_cast<float>(inf));
    const double below = std::nextafter(x, 0.0f);
    const double middle = (below + x) / 2;  // exact: a float has 24 bits
    t[k] = step_of(channel, k, std::nextafter(middle, 0.0), std::nextafter(middle, inf));
  }
  return t;
}

void build(tables &t, int bps) {
  const int levels = bps == 8 ? 255 : 65535;
  if (bps == 8) {
    t.grey = grey_steps([](double w) { return int(floatToSample8(w)); }, levels);
    t.channel = channel_steps(
        [](double v) { return int(floatToSample8(clampUnit(static_cast<float>(v)))); }, t.grey,
        levels);
  } else {
    t.grey = grey_steps([](double w) { return int(floatToSample16(w)); }, levels);
    t.channel = channel_steps(
        [](double v) { return int(floatToSample16(clampUnit(static_cast<float>(v)))); }, t.grey,
        levels);
  }
  t.steps = {levels, t.channel.data(), t.grey.data()};
}

}  // namespace

const sample_steps &sample_steps_for(int bps) {
  static tables eight, sixteen;
  static std::once_flag eight_once, sixteen_once;
  if (bps == 8) {
    std::call_once(eight_once, [] { build(eight, 8); });
    return eight.steps;
  }
  std::call_once(sixteen_once, [] { build(sixteen, 16); });
  return sixteen.steps;
}
