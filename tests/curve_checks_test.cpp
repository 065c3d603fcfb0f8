// Curve sets the film process cannot use, and curve file text that is not
// numbers, are named with the reason.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "curve.h"
#include "curve_checks.h"
#include "curve_fixture.h"

using curvetest::Channel;
using curvetest::gridChannel;
using curvetest::makeCurve;

namespace {

// Gives n samples of 1.0 at 10 nm steps from start, so flat(31, 400) covers 400 to 700 nm and
// flat(20, 360) covers 360 to 550 nm.
Channel flat(int n, double start = 380.0) {
  return gridChannel(std::vector<double>(n, 1.0), start);
}

// The single peak of 1.0 sits at index n / 2 and the other samples cycle through 0, 0.1 and 0.2.
// For n = 41 the peak is at index 20, which is 580 nm. The lowest value is 0 and the highest 1, so
// the channel already spans 0..1.
Channel bump(int n) {
  std::vector<double> ys;
  for (int i = 0; i < n; ++i) ys.push_back(i == n / 2 ? 1.0 : 0.1 * (i % 3));
  return gridChannel(ys);
}

}  // namespace

TEST(CurveChecks, UsableSetsPass) {
  // These channels differ in start and length on purpose: for filters and sensitivities that is
  // accepted as long as each keeps to the 10 nm grid. The other two roles need matching
  // wavelengths, so their sets use equal channels.
  curvy filters = makeCurve({flat(31, 400), flat(31, 400), flat(20, 360)});
  curvy xyz = makeCurve({bump(41), bump(41), bump(41)});
  curvy film = makeCurve({bump(37), bump(37), bump(37)});
  EXPECT_EQ(check_curve_set(filters, curve_role::filters).channel, -1);
  EXPECT_EQ(check_curve_set(filters, curve_role::sensitivities).channel, -1);
  EXPECT_EQ(check_curve_set(xyz, curve_role::colour_matching).channel, -1);
  EXPECT_EQ(check_curve_set(film, curve_role::film_records).channel, -1);
  // A set the process does not use is not looked at.
  EXPECT_EQ(check_curve_set(curvy(), curve_role::unused).channel, -1);
}

TEST(CurveChecks, UnusableSetsNameTheChannelAndTheReason) {
  // A file cannot hold an infinite sample (the reader stops at one); a set
  // built otherwise can.
  curvy withInf = makeCurve({bump(41), bump(41), bump(41)});
  // Index 7 is 380 + 7 * 10 = 450 nm. The expected reason counts pairs from 1 and so calls it pair
  // 8.
  withInf.sety(1, 7, std::numeric_limits<double>::infinity());
  Channel halfStep = flat(41);
  // Sample 3 would be at 410 nm. Moving it to 405 leaves a step of 5 nm after 400, which is
  // reported as pair 4.
  halfStep[3].x = 405;
  Channel zeros = gridChannel(std::vector<double>(41, 0.0));
  // The channel is the index of the first one at fault: with three channels of 129 samples it is
  // 0. Where a channel is compared with the set's first file, the later channel is named, as with
  // 40 samples ending at 770 nm against 41 ending at 780 nm.
  const struct {
    const char *name;
    curvy set;
    curve_role role;
    int channel;
    std::string reason;
  } cases[] = {
      {"empty channel", makeCurve({flat(41), {}, flat(41)}), curve_role::filters, 1,
       "holds no samples"},
      {"infinite sample", withInf, curve_role::colour_matching, 1,
       "holds a sample that is not a finite number: 450 inf (pair 8)"},
      {"off the grid", makeCurve({flat(31, 405), flat(31), flat(31)}), curve_role::sensitivities, 0,
       "starts at 405 nm, off the 10 nm grid from 380 nm, so it cannot be aligned"},
      {"uneven steps", makeCurve({flat(41), flat(41), halfStep}), curve_role::filters, 2,
       "is not sampled every 10 nm (pair 4 at 405 nm), so it cannot be aligned"},
      {"colour matching not from 380 nm", makeCurve({bump(41), flat(41, 390), bump(41)}),
       curve_role::colour_matching, 1, "starts at 390 nm, not at 380 nm, so it cannot be aligned"},
      {"colour matching of other lengths", makeCurve({bump(41), bump(40), bump(41)}),
       curve_role::colour_matching, 1, "is not sampled at the wavelengths of the set's first file"},
      {"colour matching that sums to 0", makeCurve({bump(41), bump(41), zeros}),
       curve_role::colour_matching, 2,
       "sums to 0 once scaled to 0..1, so colours cannot be converted with it"},
      {"film records at other wavelengths", makeCurve({bump(37), flat(37, 370), bump(37)}),
       curve_role::film_records, 1, "is not sampled at the wavelengths of the set's first file"},
      {"film record too long for its peak", makeCurve({flat(129), flat(129), flat(129)}),
       curve_role::film_records, 0, "holds more than 128 samples"},
  };
  // The reason is compared as a whole string, so a change of wording in the checks must be made
  // here too.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    curve_set_problem p = check_curve_set(c.set, c.role);
    EXPECT_EQ(p.channel, c.channel);
    EXPECT_EQ(p.reason, c.reason);
  }
}

// An empty result means the text has no problem, and empty text has none. A number too small for a
// double, such as 1e-400, is accepted, while one too large, such as 1e999, is refused as not
// finite. Words that are not numbers are quoted and cut to 40 characters plus three dots; values
// that are not finite are shown without quotes.
TEST(CurveChecks, TextThatIsNotFiniteNumbers) {
  const struct {
    std::string text, problem;
  } cases[] = {
      {"380 0.1\n390 0.2\n", ""},
      {"-1.5e2 +2.5E-1\n.5 -0\n380 1e-400\n", ""},
      {"", ""},
      {"380 0.1\n390 abc\n", "holds \"abc\", which is not a number"},
      {"380 0.1 1.5.3 2\n", "holds \"1.5.3\", which is not a number"},
      {"380 inf\n", "holds inf, which is not a finite number"},
      {"380 1e999\n", "holds 1e999, which is not a finite number"},
      {"380 nan\n", "holds nan, which is not a finite number"},
      {std::string(100, 'x'), "holds \"" + std::string(40, 'x') + "...\", which is not a number"},
  };
  for (const auto &c : cases) EXPECT_EQ(curve_text_problem(c.text), c.problem) << c.text;
}
