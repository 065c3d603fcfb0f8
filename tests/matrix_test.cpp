// The four-by-four matrix: construction, access, listing and inversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "matrix.h"

namespace {

// A plain aggregate, so that a case can be written as nested braces and its entries compared
// directly with what the matrix returns.
struct Rows {
  double v[4][4];
};

// Passes the entries row by row, the argument order that ConstructionAndAccess checks.
matrix fromRows(const Rows &m) {
  const double(*v)[4] = m.v;
  return matrix(v[0][0], v[0][1], v[0][2], v[0][3], v[1][0], v[1][1], v[1][2], v[1][3], v[2][0],
                v[2][1], v[2][2], v[2][3], v[3][0], v[3][1], v[3][2], v[3][3]);
}

// Entry by entry, to a relative tolerance of 1e-12.
void expectEntries(const matrix &m, const Rows &want) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      const double w = want.v[r][c];
      // The tolerance is relative only above magnitude 1: an expected 1e11 may be off by 0.1,
      // while 0.25 or 0 may be off by 1e-12.
      EXPECT_NEAR(m.get(r, c), w, 1e-12 * std::max(1.0, std::fabs(w))) << "entry " << r << "," << c;
    }
}

// Inverts m in place and returns what was printed meanwhile. The text is how these tests tell
// success (empty) from a singular matrix.
std::string invertCapturingStdout(matrix &m) {
  testing::internal::CaptureStdout();
  m.invert();
  return testing::internal::GetCapturedStdout();
}

const Rows kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

}  // namespace

TEST(Matrix, ConstructionAndAccess) {
  matrix zero;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(zero.get(r, c), 0.0);

  matrix m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  matrix s;
  s.setall(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      // Every entry differs, so swapped rows and columns would show: row 2, column 1 holds 4 * 2 +
      // 1 + 1 = 10.
      EXPECT_EQ(m.get(r, c), 4 * r + c + 1);
      EXPECT_EQ(s.get(r, c), 4 * r + c + 1);
    }

  matrix copy = m;
  copy.set(2, 1, -0.5);
  EXPECT_EQ(copy.get(2, 1), -0.5);
  EXPECT_EQ(m.get(2, 1), 10.0);  // copies do not share entries
}

// Each entry is followed by a tab, the last in a row too, and a blank line ends the matrix.
// Numbers have six significant digits, so 123456789 prints as 1.23457e+08.
TEST(Matrix, PrintLayout) {
  testing::internal::CaptureStdout();
  matrix().print();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "0\t0\t0\t0\t\n0\t0\t0\t0\t\n0\t0\t0\t0\t\n0\t0\t0\t0\t\n\n");

  testing::internal::CaptureStdout();
  matrix(0.5, -2, 1.0 / 3, 1e-7, 123456789, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2.5).print();
  EXPECT_EQ(
      testing::internal::GetCapturedStdout(),
      "0.5\t-2\t0.333333\t1e-07\t\n1.23457e+08\t100\t0\t0\t\n0\t0\t0\t0\t\n0\t0\t0\t2.5\t\n\n");
}

TEST(Matrix, InvertsKnownMatrices) {
  struct Case {
    const char *name;
    Rows in, out;
  };
  // The tiny diagonal has determinant 1e-44 and must still invert, whereas 1e-48 in the next test
  // counts as singular. The permutation has only zeros on its diagonal, so elimination without row
  // exchanges would divide by zero; its 2 at row 0, column 1 becomes 0.5 at row 1, column 0.
  const Case cases[] = {
      {"identity", kIdentity, kIdentity},
      {"tiny diagonal above threshold",
       {{{1e-11, 0, 0, 0}, {0, 1e-11, 0, 0}, {0, 0, 1e-11, 0}, {0, 0, 0, 1e-11}}},
       {{{1e11, 0, 0, 0}, {0, 1e11, 0, 0}, {0, 0, 1e11, 0}, {0, 0, 0, 1e11}}}},
      {"corner coupling, det -1",
       {{{1, 0, 0, 1}, {0, 1, 0, 0}, {0, 0, 1, 0}, {2, 0, 0, 1}}},
       {{{-1, 0, 0, 1}, {0, 1, 0, 0}, {0, 0, 1, 0}, {2, 0, 0, -1}}}},
      {"shear",
       {{{1, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 1, 0}, {1, 0, 0, 1}}},
       {{{1, 0, 0, 0}, {1, 1, 0, -1}, {0, 0, 1, 0}, {-1, 0, 0, 1}}}},
      {"permutation with scale",
       {{{0, 2, 0, 0}, {0, 0, 0, 4}, {1, 0, 0, 0}, {0, 0, 0.5, 0}}},
       {{{0, 0, 1, 0}, {0.5, 0, 0, 0}, {0, 0, 0, 2}, {0, 0.25, 0, 0}}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    matrix m = fromRows(c.in);
    EXPECT_EQ(invertCapturingStdout(m), "");
    expectEntries(m, c.out);
  }
}

TEST(Matrix, SingularIsReportedAndKept) {
  const Rows cases[] = {
      {{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
      {{{1e-12, 0, 0, 0}, {0, 1e-12, 0, 0}, {0, 0, 1e-12, 0}, {0, 0, 0, 1e-12}}},  // det 1e-48
      {{{1, 2, 3, 4}, {2, 4, 6, 8}, {0, 1, 0, 1}, {3, 1, 4, 1}}},                  // equal rows
  };
  for (const Rows &in : cases) {
    matrix m = fromRows(in);
    EXPECT_EQ(invertCapturingStdout(m), "matrix is singular - unlucky\n");
    // Compared exactly: a refused inversion must leave no half-reduced entries behind.
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_EQ(m.get(r, c), in.v[r][c]);
  }
}

TEST(Matrix, ProductWithInverseIsIdentity) {
  // A fixed seed repeats the same matrices on each run with a given standard library.
  std::mt19937 rng(20261220);
  std::uniform_real_distribution<double> entry(-1.0, 1.0);
  for (int n = 0; n < 20; ++n) {
    // Diagonally dominant, so well conditioned.
    Rows rows;
    // Diagonal entries lie between 4 and 6 and the other three in a row sum to less than 3 in
    // magnitude, so no matrix here is singular.
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) rows.v[r][c] = entry(rng) + (r == c ? 5.0 : 0.0);
    const matrix a = fromRows(rows);
    // Inversion overwrites its matrix, and the products below still need the original.
    matrix inv = a;
    ASSERT_EQ(invertCapturingStdout(inv), "");
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        // Both orders are multiplied out here, since rounding can leave one product closer to the
        // identity than the other.
        double left = 0, right = 0;
        for (int k = 0; k < 4; ++k) {
          left += a.get(r, k) * inv.get(k, c);
          right += inv.get(r, k) * a.get(k, c);
        }
        EXPECT_NEAR(left, r == c ? 1.0 : 0.0, 1e-13);
        EXPECT_NEAR(right, r == c ? 1.0 : 0.0, 1e-13);
      }
  }
}
