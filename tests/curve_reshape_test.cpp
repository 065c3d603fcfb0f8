// Delog, invert and flip of curve channels.
#include <gtest/gtest.h>

#include "curve.h"
#include "curve_fixture.h"

using curvetest::expectSameCurve;
using curvetest::gridChannel;
using curvetest::makeCurve;
using curvetest::xsOf;
using curvetest::ysOf;

namespace {

// The three channels hold three, two and one samples, so a loop that assumed equal lengths would
// show up. Channel 1 has negative values, and x = 380 in channel 2 is large enough to overflow a
// power of ten.
curvy sample() { return makeCurve({{{0, 0}, {1, 1}, {2, 2}}, {{-1, 0.5}, {3, -2}}, {{380, 0.2}}}); }

}  // namespace

TEST(CurveDelog, TurnsLogValuesIntoLinearOnes) {
  curvy c = sample();
  c.delog_ch(0, true);
  // Each value v becomes 1 / 10^v, and the flag picks the axis: true for y, false for x. So y = 2
  // gives 1/100, and below x = -1 gives 10.
  EXPECT_EQ(ysOf(c, 0), (std::vector<double>{1.0, 1.0 / 10.0, 1.0 / 100.0}));
  EXPECT_EQ(xsOf(c, 0), (std::vector<double>{0, 1, 2}));
  c.delog_ch(1, false);
  EXPECT_EQ(xsOf(c, 1), (std::vector<double>{10.0, 1.0 / 1000.0}));
  EXPECT_EQ(ysOf(c, 1), (std::vector<double>{0.5, -2}));

  curvy before = c;
  // Neither 4 nor -1 is a channel of the curve, so both calls must change nothing.
  c.delog_ch(4, true);
  c.delog_ch(-1, false);
  expectSameCurve(c, before);
}

TEST(CurveDelog, AllChannelFormsTouchOnlyTheirAxis) {
  curvy y = sample(), x = sample(), byChannel = sample();
  y.delogy();
  x.delogx();
  for (int ch = 0; ch < 3; ++ch) byChannel.delog_ch(ch, true);
  expectSameCurve(y, byChannel);
  for (int ch = 0; ch < 3; ++ch) {
    EXPECT_EQ(xsOf(y, ch), xsOf(sample(), ch));
    EXPECT_EQ(ysOf(x, ch), ysOf(sample(), ch));
  }
  EXPECT_EQ(xsOf(x, 0), (std::vector<double>{1.0, 1.0 / 10.0, 1.0 / 100.0}));
  // Dividing 1 by infinity gives exactly 0, so the exact comparison holds.
  EXPECT_EQ(xsOf(x, 2), (std::vector<double>{0.0}));  // 10^380 overflows to infinity
}

TEST(CurveInvert, ReversesOneFieldAndLeavesTheOther) {
  curvy c = makeCurve(
      {{{380, 1}, {390, 2}, {400, 3}, {410, 4}}, gridChannel({1, 2, 3, 4, 5}), gridChannel({7})});
  // Only the x list is reversed, so samples pair up anew: y = 1 moves from x = 380 to x = 410.
  c.invertx_ch(0);
  EXPECT_EQ(xsOf(c, 0), (std::vector<double>{410, 400, 390, 380}));
  EXPECT_EQ(ysOf(c, 0), (std::vector<double>{1, 2, 3, 4}));
  c.inverty_ch(1);
  EXPECT_EQ(ysOf(c, 1), (std::vector<double>{5, 4, 3, 2, 1}));
  EXPECT_EQ(xsOf(c, 1), (std::vector<double>{380, 390, 400, 410, 420}));

  curvy before = c;
  c.inverty_ch(2);  // one sample
  c.invertx_ch(3);
  c.inverty_ch(-2);
  expectSameCurve(c, before);
  curvy empty;
  empty.invertx();
  EXPECT_EQ(empty.sz(0), 0);
}

TEST(CurveInvert, AllChannelFormsUndoThemselves) {
  curvy c = sample();
  c.invertx();
  // Checked between the two calls, because an inversion that did nothing would also pass the round
  // trip.
  EXPECT_EQ(xsOf(c, 0), (std::vector<double>{2, 1, 0}));
  EXPECT_EQ(xsOf(c, 1), (std::vector<double>{3, -1}));
  c.invertx();
  expectSameCurve(c, sample());
  c.inverty();
  EXPECT_EQ(ysOf(c, 1), (std::vector<double>{-2, 0.5}));
  c.inverty();
  expectSameCurve(c, sample());
}

TEST(CurveFlip, MirrorsValuesWithinTheirRange) {
  struct Case {
    std::vector<double> ys, want;
  };
  // Each y becomes min + max - y: in the third case min is -1 and max is 4, so 2 turns into 3 - 2
  // = 1. Equal values stay put, and an empty channel stays empty.
  const std::vector<Case> cases = {
      {{0.2, 0.5, 0.9}, {0.9, 0.6, 0.2}},
      {{3, 3, 3}, {3, 3, 3}},
      {{-1, 4, 2}, {4, -1, 1}},
      {{}, {}},
  };
  for (const auto &tc : cases) {
    curvy c = makeCurve({gridChannel(tc.ys)});
    c.flip_y(0);
    std::vector<double> got = ysOf(c, 0);
    ASSERT_EQ(got.size(), tc.want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], tc.want[i], 1e-12) << i;
    // A flip keeps the minimum and maximum, so a second one restores the input up to rounding.
    c.flip_y(0);
    got = ysOf(c, 0);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], tc.ys[i], 1e-12) << i;
    EXPECT_EQ(xsOf(c, 0), xsOf(makeCurve({gridChannel(tc.ys)}), 0));
  }
  curvy c = sample(), before = sample();
  c.flip_y(3);
  expectSameCurve(c, before);
}

// Resampling interpolates between the neighbours of each new x, gives 0
// where the curve has no sample on both sides, leaves the other channels
// alone and, with a step that cannot make a grid, an empty channel.
TEST(CurveResample, InterpolatesInsideTheSpanAndGivesZeroOutside) {
  const struct {
    const char *name;
    std::vector<point> samples;
    double from, to, step;
    std::vector<double> xs, ys;
  } cases[] = {
      {"inside and outside",
       {{400, 0}, {410, 1}, {420, 3}},
       395,
       425,
       5,
       {395, 400, 405, 410, 415, 420, 425},
       {0, 0, 0.5, 1, 2, 3, 0}},
      {"bound off the grid", {{400, 0}, {410, 1}, {420, 3}}, 400, 419, 10, {400, 410}, {0, 1}},
      {"fractional steps",
       {{-3, 1}, {-2, 2}},
       -3,
       -2,
       0.25,
       {-3, -2.75, -2.5, -2.25, -2},
       {1, 1.25, 1.5, 1.75, 2}},
      {"one sample", {{400, 7}}, 390, 410, 10, {390, 400, 410}, {0, 7, 0}},
      {"step 0", {{400, 7}}, 390, 410, 0, {}, {}},
      {"to below from", {{400, 7}}, 410, 390, 10, {}, {}},
  };
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.name);
    // Channel 1 gets the same samples, and its unchanged count shows that resampling stayed in
    // channel 0.
    curvy c = makeCurve({tc.samples, tc.samples});
    c.resample_ch(0, tc.from, tc.to, tc.step);
    // Exact comparison works because the steps and results are exact in binary. The upper bound is
    // included only when the grid lands on it: 400 to 419 by 10 stops at 410.
    EXPECT_EQ(xsOf(c, 0), tc.xs);
    EXPECT_EQ(ysOf(c, 0), tc.ys);
    EXPECT_EQ(c.sz(1), static_cast<int>(tc.samples.size()));
  }
  curvy c = sample();
  // The grid is valid here, so only the missing channel 3 can make the call do nothing.
  c.resample_ch(3, 0, 10, 1);
  expectSameCurve(c, sample());
}
