#ifndef CURVE_FIXTURE_H
#define CURVE_FIXTURE_H

// Small curves for the curve tests, built through the public reader: each
// channel is written as a curve file with full precision and read back.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "curve.h"
#include "test_util.h"

namespace curvetest {

typedef std::vector<point> Channel;

inline std::string curveFileText(const Channel &c) {
  std::ostringstream s;
  s.precision(17);
  for (const point &p : c) s << p.x << '\t' << p.y << '\n';
  return s.str();
}

// A curve whose channels hold the given samples (missing channels stay empty).
inline curvy makeCurve(const std::vector<Channel> &channels) {
  testutil::TempDir dir;
  curvy c;
  for (size_t ch = 0; ch < channels.size(); ++ch) {
    std::string path = dir.file("ch" + std::to_string(ch) + ".cv");
    testutil::writeFile(path, curveFileText(channels[ch]));
    c.read_ch(path, static_cast<int>(ch));
  }
  return c;
}

// Samples on the grid 380, 390, ... with the given y values; start moves the
// first x.
inline Channel gridChannel(const std::vector<double> &ys, double start = 380.0) {
  Channel c;
  for (size_t i = 0; i < ys.size(); ++i) c.push_back(point(start + 10.0 * i, ys[i]));
  return c;
}

inline std::vector<double> ysOf(const curvy &c, int ch) {
  std::vector<double> v;
  for (int i = 0; i < c.sz(ch); ++i) v.push_back(c.sample_y(ch, i));
  return v;
}

inline std::vector<double> xsOf(const curvy &c, int ch) {
  std::vector<double> v;
  for (int i = 0; i < c.sz(ch); ++i)
    v.push_back(c.get(static_cast<char>(ch), 0, static_cast<char>(i)));
  return v;
}

// Both curves hold the same x and y values in every channel.
inline void expectSameCurve(const curvy &a, const curvy &b) {
  for (int ch = 0; ch < 3; ++ch) {
    EXPECT_EQ(xsOf(a, ch), xsOf(b, ch)) << "x of channel " << ch;
    EXPECT_EQ(ysOf(a, ch), ysOf(b, ch)) << "y of channel " << ch;
  }
}

}  // namespace curvetest

#endif
