// The shipped curve files under curves/, read with the program's own reader:
// they must keep to what the stages assume of them (10 nm grid from 380 nm,
// shared wavelengths where channels are paired sample by sample, sample
// indexes that fit the 8-bit index, no negative physical quantities); the
// print-film layers must leave white white through the film colour matrix, and
// the negative sensitivities must bring white through the whole program
// without clipping.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "PixFileIO.h"
#include "TovuPixmap.h"
#include "curve.h"
#include "matrix.h"
#include "spectral.h"
#include "test_preamble.h"

namespace {

struct CurveFile {
  const char *path;
  bool wavelength;  // x is a wavelength on the 380 nm + 10 nm grid
};

// Every file the driver reads, in its reading order.
const CurveFile kFiles[] = {
    {"wratten/green61.cv", true},
    {"wratten/magenta32.cv", true},
    {"wratten/yellow12.cv", true},
    {"kodak2393/red_bw.jpg.cv", true},
    {"kodak2393/green_bw.jpg.cv", true},
    {"kodak2393/blue_bw.jpg.cv", true},
    {"dyes/cyan.jpg.cv", true},
    {"dyes/mag.jpg.cv", true},
    {"dyes/yel.jpg.cv", true},
    {"filmss/hd.jpg.cv", false},
    {"xyz_functions/xbar.match", true},
    {"xyz_functions/ybar.match", true},
    {"xyz_functions/zbar.match", true},
    {"filmss/doubleX.jpg.cv", true},
    {"filmss/ortho_ilford.jpg.cv", true},
};

curvy readSet(const std::string &r, const std::string &g, const std::string &b) {
  curvy c;
  c.read(kCurves + "/" + r, kCurves + "/" + g, kCurves + "/" + b);
  return c;
}

std::vector<double> xs(const curvy &c, int ch) {
  std::vector<double> out;
  for (int i = 0; i < c.sz(ch); ++i) out.push_back(c.get(char(ch), 0, char(i)));
  return out;
}

TEST(CurveData, EveryFileReadsOnItsGridWithinTheSampleLimit) {
  for (const CurveFile &f : kFiles) {
    SCOPED_TRACE(f.path);
    curvy c;
    c.read_ch(kCurves + "/" + f.path, 0);
    const int n = c.sz(0);
    ASSERT_GE(n, 2);
    ASSERT_LE(n, 128);
    // The file must end with a line end, else the reader drops its last pair:
    // the line count tells whether that happened.
    const std::string text = testutil::readFile(kCurves + "/" + f.path);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ('\n', text.back());
    for (int i = 0; i < n; ++i) {
      const double x = c.get(0, 0, char(i));
      const double y = c.get(0, 1, char(i));
      EXPECT_TRUE(std::isfinite(y)) << "sample " << i;
      EXPECT_GE(y, 0.0) << "sample " << i;
      if (i > 0) {
        EXPECT_GT(x, c.get(0, 0, char(i - 1))) << "sample " << i;
      }
      if (!f.wavelength) continue;
      const double steps = (x - 380.0) / 10.0;
      EXPECT_EQ(std::round(steps), steps) << "x " << x << " is off the grid";
      if (i > 0) {
        EXPECT_EQ(10.0, x - c.get(0, 0, char(i - 1))) << "gap before x " << x;
      }
    }
  }
}

TEST(CurveData, PairedChannelsShareTheirWavelengths) {
  struct Set {
    const char *r, *g, *b;
  };
  const Set sets[] = {
      {"xyz_functions/xbar.match", "xyz_functions/ybar.match", "xyz_functions/zbar.match"},
      {"kodak2393/red_bw.jpg.cv", "kodak2393/green_bw.jpg.cv", "kodak2393/blue_bw.jpg.cv"},
      {"dyes/cyan.jpg.cv", "dyes/mag.jpg.cv", "dyes/yel.jpg.cv"},
  };
  for (const Set &s : sets) {
    SCOPED_TRACE(s.r);
    const curvy c = readSet(s.r, s.g, s.b);
    EXPECT_EQ(xs(c, 0), xs(c, 1));
    EXPECT_EQ(xs(c, 0), xs(c, 2));
  }
  // Every pixel spectrum is a copy of the colour-matching set, and the
  // products take its sample i as 380 + 10 i nm.
  const curvy xyz = readSet(sets[0].r, sets[0].g, sets[0].b);
  EXPECT_EQ(380.0, xyz.get(0, 0, 0));
}

TEST(CurveData, FilmMatrixKeepsWhiteWhite) {
  curvy film =
      readSet("kodak2393/red_bw.jpg.cv", "kodak2393/green_bw.jpg.cv", "kodak2393/blue_bw.jpg.cv");
  matrix m;
  fill_film_col_matrix(film, m);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const double sum = m.get(i, 0) + m.get(i, 1) + m.get(i, 2);
    EXPECT_LE(sum, 1.0);
    EXPECT_NEAR(1.0, sum, 1e-5);
    for (int j = 0; j < 3; ++j) EXPECT_GE(m.get(i, j), 0.0);
  }
}

// The scaling of the sensitivities, through the real program on a float image
// (nothing clamps, so a clipping white would show): white reaches 1 in its
// brightest channel and passes it in none, blue sits at the mean of red and
// green (the one free factor spent on neutrality), and the pipeline is linear,
// so mid-grey comes out at half of white.
TEST(CurveData, WhiteDoesNotClipAndGreyStaysHalfOfIt) {
  testutil::TempDir dir;
  TovuPixmap in = newPixmap(2, 1, 3, 32);
  setPixelColour(in, 0, 0, TovuPixel{1.0f, 1.0f, 1.0f, 1.0f});
  setPixelColour(in, 1, 0, TovuPixel{0.5f, 0.5f, 0.5f, 1.0f});
  ASSERT_TRUE(savePixmap(in, dir.file("in.pix").c_str()));
  destroyPixmap(in);

  const testutil::RunResult run =
      testutil::runMain({dir.file("in.pix"), dir.file("out.pix")}, SOURCE_DIR);
  ASSERT_EQ(0, run.status) << run.out << run.err;
  TovuPixmap out = loadPixmap(dir.file("out.pix").c_str());
  ASSERT_NE(nullptr, out.data);
  const TovuPixel white = getPixel(out, 0, 0);
  const TovuPixel grey = getPixel(out, 1, 0);
  destroyPixmap(out);

  const float w[3] = {white.r, white.g, white.b};
  const float g[3] = {grey.r, grey.g, grey.b};
  float brightest = 0.0f;
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    EXPECT_GT(w[c], 0.0f);
    EXPECT_LE(w[c], 1.0f);
    EXPECT_NEAR(0.5f * w[c], g[c], 1e-5f);
    brightest = std::max(brightest, w[c]);
  }
  EXPECT_GT(brightest, 0.999f);
  EXPECT_NEAR(0.5f * (white.r + white.g), white.b, 1e-4f);
}

// The committed files are what the generator makes of the reference data:
// nobody has edited a curve by hand or changed the generator without
// regenerating. The reference data lives in shared/data beside the source
// tree (or beside the directory holding it); the test is skipped without it.
TEST(CurveData, GeneratorReproducesTheCommittedFiles) {
  std::string data;
  for (const char *up : {"/..", "/../.."}) {
    const std::string dir = std::string(SOURCE_DIR) + up + "/shared/data";
    if (testutil::fileExists(dir + "/cie1931_2deg_10nm.tsv")) {
      data = dir;
      break;
    }
  }
  if (data.empty()) GTEST_SKIP() << "no reference data beside " << SOURCE_DIR;
  testutil::TempDir dir;
  const testutil::RunResult run = testutil::runShell(
      "python3 tools/make_curves.py '" + data + "' '" + dir.path() + "'", SOURCE_DIR);
  ASSERT_EQ(0, run.status) << run.err;
  for (const CurveFile &f : kFiles) {
    EXPECT_EQ(testutil::readFile(kCurves + "/" + f.path), testutil::readFile(dir.file(f.path)))
        << f.path;
  }
}

// The committed pictures of the files and the explained example in docs/
// are what curvetool makes of the committed curves today.
TEST(CurveData, PicturesAndTheExplainedExampleAreCurrent) {
  testutil::TempDir dir;
  const std::string tool = std::string("'") + CURVETOOL_EXE + "'";
  testutil::RunResult run = testutil::runShell(
      "sh tools/make_pictures.sh " + tool + " curves '" + dir.path() + "'", SOURCE_DIR);
  ASSERT_EQ(0, run.status) << run.err;
  for (const char *svg : {"xyz_functions", "wratten", "kodak2393", "dyes", "filmss", "hd"}) {
    const std::string rel = std::string(svg) + ".svg";
    EXPECT_EQ(testutil::readFile(kCurves + "/" + "pictures/" + rel),
              testutil::readFile(dir.file(rel)))
        << rel << ": run sh tools/make_pictures.sh";
  }
  run = testutil::runShell("sh tools/make_explained.sh " + tool + " '" + dir.path() + "'",
                           SOURCE_DIR);
  ASSERT_EQ(0, run.status) << run.err;
  for (const char *rel : {"explained.md", "explained_records.svg"}) {
    EXPECT_EQ(testutil::readFile(std::string(SOURCE_DIR) + "/docs/" + rel),
              testutil::readFile(dir.file(rel)))
        << rel << ": run sh tools/make_explained.sh";
  }
}

}  // namespace
