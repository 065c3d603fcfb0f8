// The point value type and its listings.
#include <gtest/gtest.h>

#include "point.h"

// Checks the point type through its public fields and its printed text: construction and setters,
// then operator*, then the three print calls captured from standard output.
TEST(Point, ConstructAndSet) {
  point p;
  EXPECT_EQ(p.x, 0.0);
  EXPECT_EQ(p.y, 0.0);
  point q(1.5, -2.0);
  EXPECT_EQ(q.x, 1.5);
  EXPECT_EQ(q.y, -2.0);
  q.setx(3.0);
  EXPECT_EQ(q.x, 3.0);
  EXPECT_EQ(q.y, -2.0);
  q.sety(4.0);
  EXPECT_EQ(q.x, 3.0);
  EXPECT_EQ(q.y, 4.0);
  q.set(5.0, 6.0);
  EXPECT_EQ(q.x, 5.0);
  EXPECT_EQ(q.y, 6.0);
}

TEST(Point, StarOperatorAddsComponentsAndLeavesOperands) {
  point a(1, 2), b(3, 4);
  // The star adds component by component, 1 + 3 = 4 and 2 + 4 = 6; a product would give 3 and 8.
  point c = a * b;
  EXPECT_EQ(c.x, 4.0);
  EXPECT_EQ(c.y, 6.0);
  EXPECT_EQ(a.x, 1.0);
  EXPECT_EQ(a.y, 2.0);
  EXPECT_EQ(b.x, 3.0);
  EXPECT_EQ(b.y, 4.0);
}

TEST(Point, PrintsWithSixSignificantDigits) {
  struct Case {
    point p;
    std::string x, y;
  };
  // Rounding to six digits turns 1234567 into 1.23457e+06, and an exponent below -4 makes 0.00001
  // print as 1e-05.
  const std::vector<Case> cases = {
      {point(1.5, 2), "1.5", "2"},
      {point(380.0, 0.25), "380", "0.25"},
      {point(1234567.0, 0.00001), "1.23457e+06", "1e-05"},
      {point(0.123456789, -7.5e-12), "0.123457", "-7.5e-12"},
  };
  for (const auto &tc : cases) {
    testing::internal::CaptureStdout();
    tc.p.printx();
    tc.p.printy();
    tc.p.print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              tc.x + "\n" + tc.y + "\n" + tc.x + "\t" + tc.y + "\n");
  }
}
