#ifndef POINT_H
#define POINT_H

// One sample of a curve: x is the abscissa (the wavelength for spectral data),
// y the value there.
struct point {
  double x;
  double y;

  point();
  point(double _x, double _y);
  ~point() {}

  void setx(double _x);
  void sety(double _y);
  void set(double _x, double _y);

  // The component-wise sum (x + rhs.x, y + rhs.y); neither operand changes.
  point operator*(const point &rhs) const;

  void printx() const;
  void printy() const;
  void print() const;
};

#endif
