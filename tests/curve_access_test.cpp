// Single samples, sizes, scaling, fitting, statistics and the channel merge.
#include <gtest/gtest.h>

#include <cmath>

#include "curve.h"
#include "curve_fixture.h"

using curvetest::Channel;
using curvetest::gridChannel;
using curvetest::makeCurve;
using curvetest::xsOf;
using curvetest::ysOf;

namespace {

// The channels hold 3, 2 and 1 samples, so an index valid in one is out of range in the next, and
// a bound taken from the wrong channel shows. The values are exact in binary, which lets the tests
// compare with EXPECT_EQ.
curvy threeChannels() {
  return makeCurve({{{380, 0.5}, {390, 0.25}, {400, 0.75}}, {{10, 1}, {20, 2}}, {{7, -3}}});
}

}  // namespace

TEST(CurveAccess, GetReadsOneSampleOrGivesNaN) {
  curvy c = threeChannels();
  struct Case {
    int ch, xy, id;
    double want;  // NaN: no such sample
  };
  // An axis of 0 reads x and any other value reads y, negative ones too: {0, 7, 0} gives 0.5 and
  // {0, -1, 2} gives 0.75. The channel and the index are checked against the data instead, and a
  // miss gives NaN.
  const std::vector<Case> cases = {
      {0, 0, 0, 380}, {0, 1, 0, 0.5},  {0, 7, 0, 0.5}, {0, -1, 2, 0.75},
      {1, 0, 1, 20},  {2, 1, 0, -3},   {3, 0, 0, NAN}, {-1, 0, 0, NAN},
      {0, 0, 3, NAN}, {0, 1, -1, NAN}, {2, 0, 1, NAN}, {0, 0, 127, NAN},
  };
  for (const auto &tc : cases) {
    double got =
        c.get(static_cast<char>(tc.ch), static_cast<char>(tc.xy), static_cast<char>(tc.id));
    // NaN is unequal to itself, so EXPECT_EQ would fail even on the right answer.
    if (std::isnan(tc.want))
      EXPECT_TRUE(std::isnan(got)) << tc.ch << " " << tc.xy << " " << tc.id << " gave " << got;
    else
      EXPECT_EQ(got, tc.want) << tc.ch << " " << tc.xy << " " << tc.id;
  }
}

TEST(CurveAccess, SettersChangeOnlyTheAddressedSample) {
  curvy c = threeChannels();
  // The setters return NaN on success as well as on failure, so the result tells a caller nothing;
  // only reading the samples back shows whether the write happened.
  EXPECT_TRUE(std::isnan(c.sety(0, 2, 9.0)));
  EXPECT_TRUE(std::isnan(c.setx(1, 0, 11.0)));
  EXPECT_EQ(ysOf(c, 0), (std::vector<double>{0.5, 0.25, 9.0}));
  EXPECT_EQ(xsOf(c, 0), (std::vector<double>{380, 390, 400}));
  EXPECT_EQ(xsOf(c, 1), (std::vector<double>{11, 20}));
  EXPECT_EQ(ysOf(c, 1), (std::vector<double>{1, 2}));

  // Out of the channel or no such channel: nothing changes, still NaN.
  curvy before = c;
  EXPECT_TRUE(std::isnan(c.sety(0, 3, 1.0)));
  EXPECT_TRUE(std::isnan(c.sety(0, -1, 1.0)));
  EXPECT_TRUE(std::isnan(c.setx(2, 1, 1.0)));
  EXPECT_TRUE(std::isnan(c.setx(3, 0, 1.0)));
  // -128 is the lowest value of a signed char, the far end of the negative channel numbers.
  EXPECT_TRUE(std::isnan(c.sety(-128, 0, 1.0)));
  for (int ch = 0; ch < 3; ++ch) {
    EXPECT_EQ(xsOf(c, ch), xsOf(before, ch));
    EXPECT_EQ(ysOf(c, ch), ysOf(before, ch));
  }
}

TEST(CurveAccess, SizesAndSampleByFullIndex) {
  curvy c = threeChannels();
  EXPECT_EQ(c.sz(0), 3);
  EXPECT_EQ(c.sz(1), 2);
  EXPECT_EQ(c.sz(2), 1);
  EXPECT_EQ(c.sz(3), 0);
  EXPECT_EQ(c.sz(-1), 0);
  EXPECT_EQ(curvy().sz(0), 0);

  // 200 samples go past 127, the highest index a signed char can carry, so sample_y has to take a
  // wider one: index 150 holds 150 * 0.5 = 75.
  std::vector<double> ys(200);
  for (int i = 0; i < 200; ++i) ys[i] = i * 0.5;
  curvy longer = makeCurve({gridChannel(ys)});
  EXPECT_EQ(longer.sample_y(0, 150), 75.0);
  EXPECT_TRUE(std::isnan(longer.sample_y(0, 200)));
  EXPECT_TRUE(std::isnan(longer.sample_y(0, -1)));
  EXPECT_TRUE(std::isnan(longer.sample_y(5, 0)));
}

TEST(CurveScale, MultipliesOneAxisOfOneChannel) {
  curvy c = threeChannels();
  c.scale(1, 0, 2.0);
  EXPECT_EQ(xsOf(c, 1), (std::vector<double>{20, 40}));
  EXPECT_EQ(ysOf(c, 1), (std::vector<double>{1, 2}));
  // Axis 3 counts as y, as any nonzero axis does in get. A negative factor also turns the order
  // round: 0.5, 0.25, 0.75 become -2, -1, -3.
  c.scale(0, 3, -4.0);
  EXPECT_EQ(ysOf(c, 0), (std::vector<double>{-2, -1, -3}));
  EXPECT_EQ(xsOf(c, 0), (std::vector<double>{380, 390, 400}));
  curvy before = c;
  c.scale(5, 1, 2.0);
  c.scale(-1, 1, 2.0);
  for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(ysOf(c, ch), ysOf(before, ch));
}

TEST(CurveFit, MapsFoundExtremesOntoTheRange) {
  struct Case {
    const char *name;
    std::vector<double> ys;
    double hi, lo;
    std::vector<double> want;
  };
  // The search for the minimum starts at 1 and for the maximum at 0, not at the first sample. So
  // {2, 3, 4} is fitted from 1 to 4 and its 2 lands on (2 - 1) / 3, while {-0.5, -0.25} is fitted
  // from -0.5 to 0. Equal extremes would divide by zero, hence the channels left alone.
  const std::vector<Case> cases = {
      {"inside 0..1", {0.2, 0.5, 0.7}, 1.0, 0.0, {0.0, 0.6, 1.0}},
      {"all above 1 keeps 1 as minimum", {2, 3, 4}, 1.0, 0.0, {1.0 / 3, 2.0 / 3, 1.0}},
      {"all below 0 keeps 0 as maximum", {-0.5, -0.25}, 1.0, 0.0, {0.0, 0.5}},
      {"other range, upper bound first", {0, 1, 0.5}, 10.0, 5.0, {5.0, 10.0, 7.5}},
      {"equal extremes leave the channel", {0.5}, 1.0, 0.0, {0.5}},
      {"all zero is left alone", {0, 0, 0}, 1.0, 0.0, {0, 0, 0}},
      {"empty", {}, 1.0, 0.0, {}},
  };
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.name);
    curvy c = makeCurve({gridChannel(tc.ys)});
    c.fit_ch_y(0, tc.hi, tc.lo);
    std::vector<double> got = ysOf(c, 0);
    ASSERT_EQ(got.size(), tc.want.size());
    // Thirds have no exact binary form, so this compares within a tolerance.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], tc.want[i], 1e-12) << i;
    EXPECT_EQ(xsOf(c, 0), xsOf(makeCurve({gridChannel(tc.ys)}), 0));
  }
}

TEST(CurveFit, ChannelsAndAxesAreFittedIndependently) {
  curvy c = makeCurve({{{0, 0.25}, {2, 0.75}}, {{0, 5}, {4, 3}}, {{0, 0.5}, {8, 0.5}}});
  // Channel 1 holds 5 and 3, but its minimum stays at the starting 1: (5 - 1) / 4 * 2 = 2 and (3 -
  // 1) / 4 * 2 = 1. One range shared by all channels would give other numbers.
  c.fit_y(2.0, 0.0);
  EXPECT_EQ(ysOf(c, 0), (std::vector<double>{0.0, 2.0}));
  EXPECT_EQ(ysOf(c, 1), (std::vector<double>{2.0, 1.0}));
  EXPECT_EQ(ysOf(c, 2), (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(xsOf(c, 1), (std::vector<double>{0, 4}));

  c.fit_x(1.0, 0.0);
  EXPECT_EQ(xsOf(c, 0), (std::vector<double>{0.0, 1.0}));
  EXPECT_EQ(xsOf(c, 1), (std::vector<double>{0.0, 1.0}));
  EXPECT_EQ(xsOf(c, 2), (std::vector<double>{0.0, 1.0}));
  EXPECT_EQ(ysOf(c, 1), (std::vector<double>{2.0, 1.0}));

  curvy before = c;
  c.fit_ch_x(3, 1.0, 0.0);
  c.fit_ch_y(-1, 1.0, 0.0);
  for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(ysOf(c, ch), ysOf(before, ch));
}

TEST(CurveStatistics, SumsRunInSampleOrderFromZero) {
  // Added left to right, the 1 is lost against 1e16; any other order keeps it.
  curvy c = makeCurve({{{1e16, 1e16}, {1, 1}, {-1e16, -1e16}}, {{380, 0.5}, {390, 0.25}}});
  // Above 2^53 neighbouring doubles are 2 apart, so 1e16 + 1 rounds back to 1e16 and subtracting
  // 1e16 leaves 0.
  EXPECT_EQ(c.sum_x(0), 0.0);
  EXPECT_EQ(c.sum_y(0), 0.0);
  EXPECT_EQ(c.sum_x(1), 770.0);
  EXPECT_EQ(c.sum_y(1), 0.75);
  // An absent channel sums to 0, not to the NaN that get gives, so it looks the same as an empty
  // one.
  EXPECT_EQ(c.sum_y(2), 0.0);
  EXPECT_EQ(c.sum_y(9), 0.0);
  EXPECT_EQ(c.sum_x(-1), 0.0);
}

TEST(CurveStatistics, ExtremesGiveTheFirstIndexHoldingThem) {
  struct Case {
    std::vector<double> ys;
    int max, min;
  };
  // The results are sample indices, not values, and ties go to the earliest: in {-1, -5, 7, -5, 7}
  // the maximum is at 2 and the minimum at 1. An empty channel gives 0 although no sample 0
  // exists, so callers must check the size first.
  const std::vector<Case> cases = {
      {{1, 3, 3, 2}, 1, 0},       {{2, 1, 1, 5}, 3, 1}, {{4, 4, 4}, 0, 0},
      {{-1, -5, 7, -5, 7}, 2, 1}, {{}, 0, 0},
  };
  for (const auto &tc : cases) {
    curvy c = makeCurve({gridChannel(tc.ys)});
    EXPECT_EQ(c.max_y(0), tc.max);
    EXPECT_EQ(c.min_y(0), tc.min);
  }
  curvy c = makeCurve({gridChannel({1, 9})});
  EXPECT_EQ(c.max_y(3), 0);
  EXPECT_EQ(c.min_y(-1), 0);
}

TEST(CurveStatistics, SumChannelsPutsTheSumInAllThree) {
  // (1 + 1e16) - 1e16 is 0; 1 + (1e16 - 1e16) would be 1.
  curvy c = makeCurve({{{380, 1}, {390, 0.5}}, {{1, 1e16}, {2, 2}}, {{7, -1e16}, {8, 0.25}}});
  c.sum_channels();
  // The second sample is 0.5 + 2 + 0.25 = 2.75. Samples are paired by index, not by x, since the
  // three channels have different x values here and keep them.
  for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(ysOf(c, ch), (std::vector<double>{0.0, 2.75})) << ch;
  EXPECT_EQ(xsOf(c, 0), (std::vector<double>{380, 390}));
  EXPECT_EQ(xsOf(c, 1), (std::vector<double>{1, 2}));
  EXPECT_EQ(xsOf(c, 2), (std::vector<double>{7, 8}));
}

TEST(CurveStatistics, SumChannelsCoversOnlySamplesAllChannelsHave) {
  // Each channel takes a turn as the shortest, so the common length can't be taken from a fixed
  // one.
  for (int shortest = 0; shortest < 3; ++shortest) {
    std::vector<Channel> channels(3, gridChannel({1, 2, 3}));
    channels[static_cast<size_t>(shortest)] = gridChannel({1, 2});
    curvy c = makeCurve(channels);
    c.sum_channels();
    for (int ch = 0; ch < 3; ++ch) {
      // Indices 0 and 1 exist in all channels and become 1 + 1 + 1 = 3 and 2 + 2 + 2 = 6. The last
      // 3 is not a sum but the longer channels' own third sample, left as it was; the shortest
      // channel has none and doesn't grow.
      std::vector<double> want = {3, 6, 3};
      if (ch == shortest) want.pop_back();
      EXPECT_EQ(ysOf(c, ch), want) << "shortest " << shortest << " channel " << ch;
    }
  }
}
