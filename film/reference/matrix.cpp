// The four-by-four colour transform matrix: element access, listing and
// in-place inversion by cofactors.
#include "matrix.h"

#include <cmath>
#include <iostream>

matrix::matrix() : data{} {}

matrix::matrix(double _00, double _01, double _02, double _03, double _10, double _11, double _12,
               double _13, double _20, double _21, double _22, double _23, double _30, double _31,
               double _32, double _33) {
  setall(_00, _01, _02, _03, _10, _11, _12, _13, _20, _21, _22, _23, _30, _31, _32, _33);
}

void matrix::setall(double _00, double _01, double _02, double _03, double _10, double _11,
                    double _12, double _13, double _20, double _21, double _22, double _23,
                    double _30, double _31, double _32, double _33) {
  data[0][0] = _00;
  data[0][1] = _01;
  data[0][2] = _02;
  data[0][3] = _03;
  data[1][0] = _10;
  data[1][1] = _11;
  data[1][2] = _12;
  data[1][3] = _13;
  data[2][0] = _20;
  data[2][1] = _21;
  data[2][2] = _22;
  data[2][3] = _23;
  data[3][0] = _30;
  data[3][1] = _31;
  data[3][2] = _32;
  data[3][3] = _33;
}

void matrix::set(int r, int c, double val) { data[r][c] = val; }

double matrix::get(int r, int c) const { return data[r][c]; }

// One row per line, a tab after every entry, then an empty line.
void matrix::print() const {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) std::cout << data[r][c] << '\t';
    std::cout << std::endl;
  }
  std::cout << std::endl;
}

namespace {

// Determinants at or below this are treated as singular.
const double singular_det = 3.4e-45;

// The 2x2 minor of rows ra, rb and columns ca, cb.
double minor2(const double m[4][4], int ra, int rb, int ca, int cb) {
  return m[ra][ca] * m[rb][cb] - m[rb][ca] * m[ra][cb];
}

// The six 2x2 minors of columns ca, cb, one per pair of rows, in the order
// rows (2,3), (1,3), (1,2), (0,3), (0,2), (0,1).
struct minors6 {
  double r23, r13, r12, r03, r02, r01;
};

minors6 minors_of_columns(const double m[4][4], int ca, int cb) {
  return {minor2(m, 2, 3, ca, cb), minor2(m, 1, 3, ca, cb), minor2(m, 1, 2, ca, cb),
          minor2(m, 0, 3, ca, cb), minor2(m, 0, 2, ca, cb), minor2(m, 0, 1, ca, cb)};
}

// Cofactors of column `out` whose 3x3 submatrices are expanded along column
// `k` with the minors `mn` of the two remaining columns. `positive` is true
// when cofactor (0, out) carries a plus sign.
void cofactor_column(const double m[4][4], const minors6 &mn, int k, bool positive, double cm[4][4],
                     int out) {
  if (positive) {
    cm[0][out] = m[1][k] * mn.r23 - m[2][k] * mn.r13 + m[3][k] * mn.r12;
    cm[1][out] = m[2][k] * mn.r03 - m[0][k] * mn.r23 - m[3][k] * mn.r02;
    cm[2][out] = m[0][k] * mn.r13 - m[1][k] * mn.r03 + m[3][k] * mn.r01;
    cm[3][out] = m[1][k] * mn.r02 - m[0][k] * mn.r12 - m[2][k] * mn.r01;
  } else {
    cm[0][out] = m[2][k] * mn.r13 - m[1][k] * mn.r23 - m[3][k] * mn.r12;
    cm[1][out] = m[0][k] * mn.r23 - m[2][k] * mn.r03 + m[3][k] * mn.r02;
    cm[2][out] = m[1][k] * mn.r03 - m[0][k] * mn.r13 - m[3][k] * mn.r01;
    cm[3][out] = m[0][k] * mn.r12 - m[1][k] * mn.r02 + m[2][k] * mn.r01;
  }
}

}  // namespace

// Inverse by the adjugate: the transposed cofactor matrix over the
// determinant. A singular matrix is reported and left as it was.
void matrix::invert() {
  double cm[4][4] = {};

  const minors6 cols23 = minors_of_columns(data, 2, 3);
  cofactor_column(data, cols23, 1, true, cm, 0);
  cofactor_column(data, cols23, 0, false, cm, 1);
  const minors6 cols13 = minors_of_columns(data, 1, 3);
  cofactor_column(data, cols13, 0, true, cm, 2);
  const minors6 cols12 = minors_of_columns(data, 1, 2);
  cofactor_column(data, cols12, 0, false, cm, 3);

  const double det =
      cm[0][0] * data[0][0] + cm[1][0] * data[1][0] + cm[2][0] * data[2][0] + cm[3][0] * data[3][0];
  if (std::fabs(det) <= singular_det) {
    std::cout << "matrix is singular - unlucky\n";
    return;
  }
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) data[r][c] = cm[c][r] / det;
}
