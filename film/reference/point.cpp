/*
 * Stores one curve sample as two doubles, taken without range checks, and lists it on standard
 * output.
 */
#include "point.h"

#include <iostream>

point::point() : x(0.0), y(0.0) {}

point::point(double _x, double _y) : x(_x), y(_y) {}

void point::setx(double _x) { x = _x; }

void point::sety(double _y) { y = _y; }

void point::set(double _x, double _y) {
  x = _x;
  y = _y;
}

// For example, (1, 2) * (3, 4) gives (4, 6).
point point::operator*(const point &rhs) const { return point(x + rhs.x, y + rhs.y); }

// Listings use the stream's default number format (6 significant digits).
void point::printx() const { std::cout << x << std::endl; }

void point::printy() const { std::cout << y << std::endl; }

// Tab-separated; std::endl also flushes the stream on each call.
void point::print() const { std::cout << x << '\t' << y << std::endl; }
