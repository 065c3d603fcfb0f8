// The film colour matrix built from the peaks of a three-channel curve set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "curve.h"
#include "matrix.h"
#include "spectral.h"
#include "test_preamble.h"

namespace {

// A curve set whose channels hold the given y values at 400, 410, ... nm.
curvy curvesWithY(const TempDir &dir, const std::vector<std::vector<double>> &ys) {
  std::string files[3];
  for (int ch = 0; ch < 3; ++ch) {
    std::string text;
    for (size_t i = 0; i < ys[ch].size(); ++i)
      text += std::to_string(400 + 10 * i) + " " + std::to_string(ys[ch][i]) + "\n";
    files[ch] = dir.file("ch" + std::to_string(ch) + ".cv");
    writeFile(files[ch], text);
  }
  curvy c;
  c.read(files[0], files[1], files[2]);
  return c;
}

// A matrix with a distinct sentinel in every entry.
matrix sentinels() {
  matrix m;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m.set(r, c, 100 + 10 * r + c);
  return m;
}

}  // namespace

// Row r of the result is taken at the sample where channel r peaks, and column c holds channel c's
// value there. In the first case channel 0 peaks at index 1, so row 0 is 0.9, 0.3, 0.4. Equal
// maxima take the first one, and a channel with no sample at that index gives 0.
TEST(FilmColourMatrix, RowsHoldEveryChannelAtEachPeak) {
  struct Case {
    const char *name;
    std::vector<std::vector<double>> ys;
    double want[3][3];
  };
  const Case cases[] = {
      {"peaks at 1, 2, 0",
       {{0.2, 0.9, 0.1}, {0.5, 0.3, 0.8}, {1.0, 0.4, 0.6}},
       {{0.9, 0.3, 0.4}, {0.1, 0.8, 0.6}, {0.2, 0.5, 1.0}}},
      {"first of equal maxima",
       {{0.1, 0.7, 0.7}, {0.6, 0.2, 0.6}, {0.3, 0.5, 0.5}},
       {{0.7, 0.2, 0.5}, {0.1, 0.6, 0.3}, {0.7, 0.2, 0.5}}},
      {"channel shorter than another's peak",
       {{0.1, 0.2, 0.3, 0.9}, {0.8, 0.1}, {0.2, 0.6, 0.4}},
       {{0.9, 0.0, 0.0}, {0.1, 0.8, 0.2}, {0.2, 0.1, 0.6}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    curvy film = curvesWithY(dir, c.ys);
    // The sentinels show which entries the fill leaves alone: the fourth row and column must keep
    // theirs, such as 131 at row 3, column 1.
    matrix m = sentinels();
    fill_film_col_matrix(film, m);
    for (int r = 0; r < 4; ++r)
      for (int col = 0; col < 4; ++col) {
        const double want = r < 3 && col < 3 ? c.want[r][col] : 100 + 10 * r + col;
        // The curve files carry six decimals, which is enough for the one-decimal values of the
        // cases to meet this tolerance.
        EXPECT_NEAR(m.get(r, col), want, 1e-9) << "entry " << r << "," << col;
      }
  }
}
