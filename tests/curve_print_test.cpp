// Listing curves on standard output and writing them as curve files.
#include <gtest/gtest.h>

#include "curve.h"
#include "curve_fixture.h"
#include "test_preamble.h"

using curvetest::makeCurve;
using curvetest::xsOf;
using curvetest::ysOf;

namespace {

// Runs one small three-channel curve through the listing and writing calls and compares captured
// output and written files character for character. The curve is built by makeCurve at full
// precision, so any rounding seen in the tests comes from the printing side. Channel 0 holds
// values that print unchanged, channel 1 has values that get rounded or need an exponent, and
// channel 2 is empty. The expected strings are spelled out from these numbers, so a change here
// has to be carried into them.
curvy sample() {
  return makeCurve({{{380, 0.5}, {390, 0.25}}, {{1234567.0, 0.00001}, {400, 0.123456789}}, {}});
}

}  // namespace

TEST(CurvePrint, ListsChannelsEachFollowedByAnEmptyLine) {
  curvy c = sample();
  testing::internal::CaptureStdout();
  c.print_ch(0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "380\t0.5\n390\t0.25\n\n");

  testing::internal::CaptureStdout();
  c.print();
  // Six significant digits are kept: 1234567 prints as 1.23457e+06 and 0.123456789 as 0.123457.
  // The lone newline at the end is the empty channel 2.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "380\t0.5\n390\t0.25\n\n1.23457e+06\t1e-05\n400\t0.123457\n\n\n");

  testing::internal::CaptureStdout();
  curvy().print();
  c.print_ch(3);
  // Three of the newlines come from the empty channels of a default curve, the fourth from
  // print_ch(3), which finds no samples but still ends its listing.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n\n\n\n");
}

TEST(CurveWrite, WritesOneFilePerChannelWithItsSuffix) {
  TempDir dir;
  std::string base = dir.file("set.cv");
  curvy c = sample();
  testing::internal::CaptureStdout();
  c.fprint(base);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), base + ".r : successfully written\n" + base +
                                                        ".g : successfully written\n" + base +
                                                        ".b : successfully written\n");
  EXPECT_EQ(readFile(base + ".r"), "380\t0.5\n390\t0.25\n");
  EXPECT_EQ(readFile(base + ".g"), "1.23457e+06\t1e-05\n400\t0.123457\n");
  EXPECT_TRUE(fileExists(base + ".b"));
  EXPECT_EQ(readFile(base + ".b"), "");

  // Written files read back, rounded to the digits written.
  curvy back(base + ".r", base + ".g", base + ".b");
  EXPECT_EQ(xsOf(back, 0), xsOf(c, 0));
  EXPECT_EQ(ysOf(back, 0), ysOf(c, 0));
  // The x written as 1.23457e+06 comes back as 1234570, so channel 1 is compared with the rounded
  // values and not with c.
  EXPECT_EQ(xsOf(back, 1), (std::vector<double>{1234570.0, 400}));
  EXPECT_EQ(ysOf(back, 1), (std::vector<double>{0.00001, 0.123457}));
  EXPECT_EQ(back.sz(2), 0);
}

TEST(CurveWrite, ReplacesAnExistingFileAndWritesOnlyTheChannelAsked) {
  TempDir dir;
  std::string base = dir.file("out");
  // The old text is longer than the new one, so a write that did not truncate the file would leave
  // a tail behind.
  testutil::writeFile(base + ".g", "a much longer old content that must go away\n");
  curvy c = sample();
  testing::internal::CaptureStdout();
  c.fprint_ch(base, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), base + ".g : successfully written\n");
  EXPECT_EQ(readFile(base + ".g"), "1.23457e+06\t1e-05\n400\t0.123457\n");
  EXPECT_FALSE(fileExists(base + ".r"));
  EXPECT_FALSE(fileExists(base + ".b"));
}

TEST(CurveWrite, FailuresAreReportedAndNeverClaimedAsWritten) {
  TempDir dir;
  curvy c = sample();
  std::string unwritable = dir.file("no/such/dir/out");
  std::string noChannel = dir.file("other");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  c.fprint_ch(unwritable, 0);
  // Channel 3 has no suffix, so the message and the check for a stray file both use the bare name.
  c.fprint_ch(noChannel, 3);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_NE(err.find(unwritable + ".r : could not be written"), std::string::npos) << err;
  EXPECT_NE(err.find(noChannel + " : not written"), std::string::npos) << err;
  EXPECT_FALSE(fileExists(noChannel));
}
