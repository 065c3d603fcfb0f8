#ifndef MATRIX_H
#define MATRIX_H

// A four-by-four matrix of doubles, row-major, zero when default-constructed.
class matrix {
public:
  matrix();
  matrix(double _00, double _01, double _02, double _03, double _10, double _11, double _12,
         double _13, double _20, double _21, double _22, double _23, double _30, double _31,
         double _32, double _33);

  void setall(double _00, double _01, double _02, double _03, double _10, double _11, double _12,
              double _13, double _20, double _21, double _22, double _23, double _30, double _31,
              double _32, double _33);
  void set(int r, int c, double val);
  double get(int r, int c) const;

  void print() const;
  // Replaces the matrix by its inverse, or reports it singular and keeps it.
  void invert();

private:
  double data[4][4];
};

#endif
