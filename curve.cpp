// Provisional curve class so the tree builds; the curve toolkit work replaces
// this file.
#include "curve.h"

#include <cmath>

// Gives curvy fixed answers in place of curve work: reading and changing a curve have no effect,
// point values are NaN, and sizes, sums and offsets are 0. The only data that moves is r, g and b,
// carried over by copying and assignment.
curvy::curvy() {}
curvy::curvy(std::string rfile, std::string gfile, std::string bfile) { read(rfile, gfile, bfile); }
curvy::curvy(const curvy &o) : r(o.r), g(o.g), b(o.b) {}
// Returns a const reference, so the result of an assignment cannot itself be assigned to.
const curvy &curvy::operator=(const curvy &rhs) { r = rhs.r; g = rhs.g; b = rhs.b; return *this; }
curvy::~curvy() {}
void curvy::read_ch(std::string, int) {}
// The file order fixes the channel numbers: rf is 0, gf is 1, bf is 2.
void curvy::read(std::string rf, std::string gf, std::string bf) { read_ch(rf, 0); read_ch(gf, 1); read_ch(bf, 2); }
// NaN compares unequal even to itself, so callers have to test for it with std::isnan.
double curvy::get(char, char, char) const { return NAN; }
double curvy::setx(char, char, double) { return NAN; }
double curvy::sety(char, char, double) { return NAN; }
int curvy::sz(int) const { return 0; }
void curvy::scale(char, char, double) {}
void curvy::fit_ch_x(int, double, double) {}
void curvy::fit_ch_y(int, double, double) {}
void curvy::fit_x(double, double) {}
void curvy::fit_y(double, double) {}
double curvy::sum_x(int) const { return 0.0; }
double curvy::sum_y(int) const { return 0.0; }
int curvy::max_y(int) const { return 0; }
int curvy::min_y(int) const { return 0; }
void curvy::sum_channels() {}
int curvy::grid_offset(int) const { return 0; }
void curvy::mult_ch(const curvy &, int, int) {}
// The result is a copy of the left operand; the right one plays no part.
curvy curvy::operator*(const curvy &) const { return *this; }
curvy curvy::operator+(const curvy &) const { return *this; }
void curvy::delog_ch(int, bool) {}
void curvy::delogx() {}
void curvy::delogy() {}
void curvy::invertx_ch(int) {}
void curvy::inverty_ch(int) {}
void curvy::invertx() {}
void curvy::inverty() {}
void curvy::flip_y(int) {}
void curvy::print_ch(int) const {}
void curvy::print() const {}
void curvy::fprint_ch(std::string, int) const {}
void curvy::fprint(std::string) const {}
