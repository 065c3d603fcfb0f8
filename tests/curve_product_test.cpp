// Products of curves on the 380 nm + 10 nm grid.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "curve.h"
#include "curve_fixture.h"

using curvetest::Channel;
using curvetest::expectSameCurve;
using curvetest::gridChannel;
using curvetest::makeCurve;
using curvetest::xsOf;
using curvetest::ysOf;

namespace {

// The values are all different, so a product shows which right sample met which left one.
const std::vector<double> kOneToFive = {1, 2, 3, 4, 5};

}  // namespace

// The offset is (x - 380) / 10 with the fraction dropped toward zero: 375 gives -0.5 and so 0,
// while 369 gives -1.1 and so -1. An x far out of range stops at the int limit divided by ten
// instead of overflowing, and NaN counts as 0.
TEST(CurveGrid, OffsetCountsWholeStepsFrom380TowardZero) {
  const std::vector<std::pair<double, int>> cases = {
      {380, 0},
      {400, 2},
      {405, 2},
      {409.99, 2},
      {375, 0},
      {371, 0},
      {369, -1},
      {360, -2},
      {351, -2},
      {-1e300, std::numeric_limits<int>::min() / 10},
      {1e300, std::numeric_limits<int>::max() / 10},
      {NAN, 0},
  };
  for (const auto &tc : cases) {
    // setx stores the value directly, so NaN and the huge values need not pass through curve file
    // text. Channel 0 stays empty to show that the offset comes from the channel asked for.
    curvy c = makeCurve({{}, {{0.0, 1.0}}});
    c.setx(1, 0, tc.first);
    EXPECT_EQ(c.grid_offset(1), tc.second) << "first x " << tc.first;
  }
  curvy c = makeCurve({{}, {{400, 1.0}}});
  EXPECT_EQ(c.grid_offset(0), 0);  // empty channel
  EXPECT_EQ(c.grid_offset(3), 0);
}

TEST(CurveMultCh, AlignsTheRightOperandByItsFirstX) {
  struct Case {
    double start;
    std::vector<double> right;
    std::vector<double> want;
  };
  // Left sample i meets right sample i - offset, and is set to 0 where there is none. A start of
  // 400 gives offset 2, so the results are 0, 0, 3 * 10, 4 * 20, 5 * 30. A start of 360 gives -2,
  // so the first two right samples are skipped and 1 meets 7. Starts of 450 and 300 leave no
  // overlap at all.
  const std::vector<Case> cases = {
      {400, {10, 20, 30}, {0, 0, 30, 80, 150}},
      {405, {10, 20, 30}, {0, 0, 30, 80, 150}},
      {380, {10, 20, 30}, {10, 40, 90, 0, 0}},
      {375, {10, 20, 30}, {10, 40, 90, 0, 0}},
      {371, {10, 20, 30}, {10, 40, 90, 0, 0}},
      {369, {10, 20, 30}, {20, 60, 0, 0, 0}},
      {360, {1, 1, 7, 8, 9, 9, 9}, {7, 16, 27, 36, 45}},
      {450, {10, 20, 30}, {0, 0, 0, 0, 0}},
      {300, {10, 20, 30}, {0, 0, 0, 0, 0}},
  };
  for (const auto &tc : cases) {
    curvy left = makeCurve({gridChannel(kOneToFive)});
    curvy right = makeCurve({gridChannel(tc.right, tc.start)});
    curvy rightBefore = right;
    left.mult_ch(right, 0, 0);
    EXPECT_EQ(ysOf(left, 0), tc.want) << "right starts at " << tc.start;
    EXPECT_EQ(xsOf(left, 0), xsOf(makeCurve({gridChannel(kOneToFive)}), 0));
    expectSameCurve(right, rightBefore);
  }
}

TEST(CurveMultCh, ChannelsMayDifferAndOthersStayAlone) {
  curvy left = makeCurve({gridChannel({1, 1}), gridChannel({2, 3}), gridChannel({4, 4})});
  curvy right = makeCurve({gridChannel({10, 100}), gridChannel({0, 0}), {}});
  // The second argument picks the left channel and the third the right one: 2 * 10 and 3 * 100
  // land in channel 1.
  left.mult_ch(right, 1, 0);
  EXPECT_EQ(ysOf(left, 0), (std::vector<double>{1, 1}));
  EXPECT_EQ(ysOf(left, 1), (std::vector<double>{20, 300}));
  EXPECT_EQ(ysOf(left, 2), (std::vector<double>{4, 4}));

  curvy before = left;
  // An unknown left channel changes nothing, unlike an unknown right channel, which counts as one
  // without samples and zeroes the left.
  left.mult_ch(right, 3, 0);
  left.mult_ch(right, -1, 0);
  expectSameCurve(left, before);
}

TEST(CurveMultCh, OutsideTheSpanIsSetToZeroNotMultiplied) {
  const double inf = std::numeric_limits<double>::infinity();
  curvy left = makeCurve({gridChannel({0, 2, 0})});
  // Infinity times 0 is NaN, so these ends only come out as 0 if they are assigned. The right
  // operand starts at 390 and covers the middle sample alone, 2 * 3 = 6.
  left.sety(0, 0, inf);
  left.sety(0, 2, -inf);
  curvy right = makeCurve({gridChannel({3}, 390)});
  left.mult_ch(right, 0, 0);
  std::vector<double> got = ysOf(left, 0);
  EXPECT_EQ(got, (std::vector<double>{0.0, 6.0, 0.0}));
  // -0.0 compares equal to 0.0, so the comparison above would not notice a negative zero.
  EXPECT_FALSE(std::signbit(got[2]));
}

TEST(CurveMultCh, RightChannelWithNoSamplesZeroesTheLeft) {
  curvy right = makeCurve({gridChannel({2, 2})});
  for (int ch1 : {1, 3, -1}) {
    curvy left = makeCurve({gridChannel({1, 2, 3})});
    left.mult_ch(right, 0, ch1);
    EXPECT_EQ(ysOf(left, 0), (std::vector<double>{0, 0, 0})) << "ch1 " << ch1;
  }
}

// With 200 samples the indexes pass 127, the largest a signed 8-bit index can hold. Each ramp
// value equals its index, so a misread sample shows up as a wrong number.
TEST(CurveMultCh, ReadsEverySampleOfALongRightOperand) {
  std::vector<double> ones(200, 1.0), ramp(200);
  for (int i = 0; i < 200; ++i) ramp[i] = i;
  curvy left = makeCurve({gridChannel(ones)});
  left.mult_ch(makeCurve({gridChannel(ramp)}), 0, 0);
  EXPECT_EQ(ysOf(left, 0), ramp);
}

TEST(CurveMultCh, ChannelTimesItselfUsesItsValuesBeforeTheCall) {
  // At 400 the product reads two samples back, at 360 two ahead. Working in place from the front
  // would zero sample 0 before sample 2 needs it; working from the back fails in the same way at
  // 360. At 400 the right answer is 0, 0, 3, 8, 15.
  for (double start : {400.0, 380.0, 360.0}) {
    curvy selfProduct = makeCurve({gridChannel(kOneToFive, start)});
    curvy separate = selfProduct;
    separate.mult_ch(curvy(selfProduct), 0, 0);
    selfProduct.mult_ch(selfProduct, 0, 0);
    EXPECT_EQ(ysOf(selfProduct, 0), ysOf(separate, 0)) << "start " << start;
  }
}

TEST(CurveProduct, HoldsTheEndValuesOfTheRightOperand) {
  struct Case {
    double start;
    std::vector<double> right;
    std::vector<double> want;
  };
  // Where mult_ch would give 0, the operator repeats the nearest end value. With a start of 400
  // the first 10 serves samples 0 to 2, giving 10, 20, 30; with {10, 20} from 380 the last 20
  // serves samples 2 to 4, giving 60, 80, 100.
  const std::vector<Case> cases = {
      {400, {10, 20, 30}, {10, 20, 30, 80, 150}},
      {380, {10, 20}, {10, 40, 60, 80, 100}},
      {360, {1, 1, 7, 8, 9, 9, 9}, {7, 16, 27, 36, 45}},
  };
  for (const auto &tc : cases) {
    curvy left = makeCurve({gridChannel(kOneToFive)});
    curvy right = makeCurve({gridChannel(tc.right, tc.start)});
    curvy leftBefore = left, rightBefore = right;
    curvy product = left * right;
    EXPECT_EQ(ysOf(product, 0), tc.want) << "right starts at " << tc.start;
    EXPECT_EQ(xsOf(product, 0), xsOf(left, 0));
    expectSameCurve(left, leftBefore);
    expectSameCurve(right, rightBefore);
  }
}

TEST(CurveProduct, EveryChannelUsesTheAlignmentOfChannelZero) {
  curvy left = makeCurve({gridChannel({1, 1, 1}), gridChannel({1, 2, 3}), gridChannel({2, 2})});
  // Channel 1 of the right operand starts at 500 nm, but channel 0 decides.
  curvy right = makeCurve({gridChannel({5}, 390), gridChannel({10, 20}, 500), {}});
  // The offset is 1, from the 390 nm start of channel 0. Channel 1 therefore gives 1 * 10 (held),
  // 2 * 10 and 3 * 20; its own start would have held 10 throughout and given 30 last.
  curvy product = left * right;
  EXPECT_EQ(ysOf(product, 0), (std::vector<double>{5, 5, 5}));
  EXPECT_EQ(ysOf(product, 1), (std::vector<double>{10, 20, 60}));
  EXPECT_EQ(ysOf(product, 2), (std::vector<double>{0, 0}));  // empty right channel
}

TEST(CurveSum, AddsAlignedLikeTheProduct) {
  curvy left = makeCurve({gridChannel(kOneToFive, 700), gridChannel({1}), {}});
  curvy right = makeCurve({gridChannel({10, 20, 30}, 400), {}, gridChannel({9})});
  curvy leftBefore = left, rightBefore = right;
  curvy sum = left + right;
  // The left start of 700 plays no part: the right one alone gives offset 2, so 10 is added to the
  // first three samples, then 20 and 30.
  EXPECT_EQ(ysOf(sum, 0), (std::vector<double>{11, 12, 13, 24, 35}));
  EXPECT_EQ(xsOf(sum, 0), xsOf(left, 0));
  // An empty right channel adds nothing, where in the product it gives zeros. An empty left
  // channel stays empty, since the result takes its samples from the left.
  EXPECT_EQ(ysOf(sum, 1), (std::vector<double>{1}));
  EXPECT_EQ(sum.sz(2), 0);
  expectSameCurve(left, leftBefore);
  expectSameCurve(right, rightBefore);
}
