// The per-run tables and the shortcut against the stages' per-pixel
// functions, in double precision before any quantisation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine_test_util.h"
#include "film_shortcut.h"
#include "film_tables.h"

using namespace filmtest;

namespace {

// The quotients the stages compute for one pixel, before they become floats.
void staged_quotients(const film_set &set, const curvy &xyz, TovuPixel p, double q[3]) {
  curvy P;
  pixel_spectrum(P, xyz, p);
  pixel_separate(P, set.filter);
  pixel_exposure(P, set.sens, 1.0f);
  const double divisor = spectrum_divisor(xyz);
  for (int ch = 0; ch < 3; ++ch) {
    P.mult_ch(xyz, ch, ch);
    q[ch] = P.sum_y(ch) / divisor;
  }
}

// Pixels of every magnitude the float formats can carry, both signs.
std::vector<TovuPixel> finite_pixels() {
  std::vector<TovuPixel> px;
  lcg rnd(3);
  const double scales[] = {1.0, 1.0, 1.0, 1e-3, 1e-30, 1e-42, 1e6, 1e30, 2e38};
  for (int i = 0; i < 400; ++i) {
    double s = scales[i % 9];
    auto v = [&] { return static_cast<float>((rnd.next() * 1.5 - 0.25) * s); };
    float r = v(), g = v(), b = v();
    if (i % 5 == 0) g = r, b = r;  // grey
    px.push_back({r, g, b, 1.0f});
  }
  px.push_back({0.0f, 0.0f, 0.0f, 1.0f});
  px.push_back({-0.0f, 1.0f, -0.0f, 1.0f});
  return px;
}

}  // namespace

TEST(FilmTables, GiveTheStagesQuotientsBitForBit) {
  for (film_set set : awkward_sets()) {
    set.xyz.fit_y(1.0, 0.0);
    film_tables t = build_film_tables(set.xyz, set.filter, set.sens);
    ASSERT_TRUE(t.usable) << set.name;
    std::vector<TovuPixel> px = finite_pixels();
    for (size_t first = 0; first < px.size(); first += film_block_pixels) {
      int n = static_cast<int>(std::min<size_t>(film_block_pixels, px.size() - first));
      double p0[film_block_pixels], p1[film_block_pixels], p2[film_block_pixels];
      double out[3][film_block_pixels];
      for (int l = 0; l < n; ++l) {
        p0[l] = px[first + l].r;
        p1[l] = px[first + l].g;
        p2[l] = px[first + l].b;
      }
      evaluate_film_tables(t, n, p0, p1, p2, out);
      for (int l = 0; l < n; ++l) {
        double q[3];
        staged_quotients(set, set.xyz, px[first + l], q);
        for (int c = 0; c < 3; ++c)
          EXPECT_EQ(0, std::memcmp(&q[c], &out[c][l], sizeof q[c]))
              << set.name << " pixel " << first + l << " channel " << c << ": " << q[c] << " vs "
              << out[c][l];
      }
    }
  }
}

TEST(FilmTables, ProductsOutsideASpanLeaveZeroWhateverCameBefore) {
  // A sample the sensitivity curve does not reach is 0.0 even after an
  // overflow to infinity: the term holds no colour weight and factor 1 up to
  // that product.
  film_set set = awkward_sets()[3];
  set.xyz.fit_y(1.0, 0.0);
  film_tables t = build_film_tables(set.xyz, set.filter, set.sens);
  // Channel r: magenta, yellow, gain, then the sensitivity from 420 nm.
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(t.Y[0][k][i], 0.0);
    EXPECT_EQ(t.F[0][3][i], 1.0);
  }
  EXPECT_EQ(t.F[0][0][5], 1e300);
  EXPECT_EQ(t.F[0][2][5], 3.0);
}

TEST(FilmShortcut, BoundCoversTheStagesResultAndStaysTight) {
  for (film_set set : awkward_sets()) {
    set.xyz.fit_y(1.0, 0.0);
    film_tables t = build_film_tables(set.xyz, set.filter, set.sens);
    film_shortcut s = build_film_shortcut(t);
    if (set.name == "overflowing factors") {
      EXPECT_FALSE(s.usable);
      continue;
    }
    ASSERT_TRUE(s.usable) << set.name;
    for (const TovuPixel &p : finite_pixels()) {
      const double pd[3] = {p.r, p.g, p.b};
      if (std::fabs(pd[0]) > s.pmax || std::fabs(pd[1]) > s.pmax || std::fabs(pd[2]) > s.pmax)
        continue;
      double staged[3], q[3], bound[3];
      staged_quotients(set, set.xyz, p, staged);
      shortcut_estimate(s, pd, q, bound);
      for (int c = 0; c < 3; ++c) {
        EXPECT_LE(std::fabs(staged[c] - q[c]), bound[c]) << set.name;
        double scale = std::fabs(pd[0]) + std::fabs(pd[1]) + std::fabs(pd[2]);
        double m = std::fabs(s.M[c][0]) + std::fabs(s.M[c][1]) + std::fabs(s.M[c][2]);
        EXPECT_LE(bound[c], 1e-12 * scale * m + 1e-300) << set.name;
      }
    }
  }
}
