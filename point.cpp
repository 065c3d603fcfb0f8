/*
 * Keeps a pair of doubles, zero by default, that the setters overwrite singly or together; the
 * print methods output nothing.
 */
#include "point.h"

point::point() : x(0.0), y(0.0) {}
point::point(double _x, double _y) : x(_x), y(_y) {}
void point::setx(double _x) { x = _x; }
void point::sety(double _y) { y = _y; }
void point::set(double _x, double _y) { x = _x; y = _y; }
point point::operator*(const point &rhs) const { return point(x + rhs.x, y + rhs.y); }
void point::printx() const {}
void point::printy() const {}
void point::print() const {}
