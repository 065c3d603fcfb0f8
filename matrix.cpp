// Provisional matrix so the tree builds; the matrix work replaces this file.
#include "matrix.h"

// Starts with every element zero, not as the identity, so the matrix needs filling before it is of
// use as a transform.
matrix::matrix() : data{} {}
matrix::matrix(double a00, double a01, double a02, double a03, double a10, double a11, double a12, double a13,
               double a20, double a21, double a22, double a23, double a30, double a31, double a32, double a33) {
  setall(a00, a01, a02, a03, a10, a11, a12, a13, a20, a21, a22, a23, a30, a31, a32, a33);
}
void matrix::setall(double a00, double a01, double a02, double a03, double a10, double a11, double a12, double a13,
                    double a20, double a21, double a22, double a23, double a30, double a31, double a32, double a33) {
  double v[16] = {a00, a01, a02, a03, a10, a11, a12, a13, a20, a21, a22, a23, a30, a31, a32, a33};
  // The arguments come row by row, so i / 4 is the row and i % 4 the column: i = 6 puts a12 in
  // data[1][2].
  for (int i = 0; i < 16; ++i) data[i / 4][i % 4] = v[i];
}
// Row comes first, then column, both counted from 0 to 3; the caller must keep to that range, as
// get also requires.
void matrix::set(int r, int c, double val) { data[r][c] = val; }
double matrix::get(int r, int c) const { return data[r][c]; }
void matrix::print() const {}
void matrix::invert() {}
