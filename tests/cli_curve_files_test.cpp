// The program stops at the first curve file it cannot open, before reading any
// image.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "test_preamble.h"

namespace {

const std::string kStartUp = "takes around two minutes for a PAL resolution image\n";

}  // namespace

TEST(CommandLineCurves, MissingCurveFileIsNamedAndEndsTheRun) {
  struct Case {
    const char *removed;  // null: no curves/ directory at all
    std::string named;
  };
  const std::vector<Case> cases = {
      {nullptr, "curves/wratten/green61.cv"},
      {"curves/wratten/yellow12.cv", "curves/wratten/yellow12.cv"},
      {"curves/xyz_functions/ybar.match", "curves/xyz_functions/ybar.match"},
      {"curves/filmss/ortho_ilford.jpg.cv", "curves/filmss/ortho_ilford.jpg.cv"},
  };
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.named);
    TempDir dir;
    if (tc.removed) {
      testutil::writeCurveSet(dir.path());
      ASSERT_EQ(std::remove(dir.file(tc.removed).c_str()), 0);
    }
    // The input does not exist: reaching the image load would say so on
    // standard error and end with 255.
    auto r = runMain({"in.ppm", "out.ppm"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kStartUp + "File : " + tc.named + " does not exist\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(testutil::fileExists(dir.file("out.ppm")));
  }
}

namespace {

std::string curveLines(double start, int n, double y) {
  std::string s;
  for (int i = 0; i < n; ++i) s += std::to_string(start + 10 * i) + "\t" + std::to_string(y) + "\n";
  return s;
}

}  // namespace

// A curve file or set the process cannot use ends the run before any image
// is read (the input does not exist: reading it would say so), with one line
// naming the file and why, and status 1. A symbolic link to a curve file is
// read as the file.
TEST(CommandLineCurves, UnusableCurvesEndTheRunBeforeAnyImage) {
  const std::string xbar = "curves/xyz_functions/xbar.match";
  const struct {
    const char *name;
    std::string file;
    std::function<void(const std::string &path)> spoil;
    std::string reason;
  } cases[] = {
      {"empty", xbar, [](const std::string &p) { testutil::writeFile(p, ""); }, "holds no samples"},
      {"a directory", xbar,
       [](const std::string &p) {
         std::remove(p.c_str());
         mkdir(p.c_str(), 0755);
       },
       "is not a regular file (a directory)"},
      {"a FIFO", "curves/wratten/magenta32.cv",
       [](const std::string &p) {
         std::remove(p.c_str());
         mkfifo(p.c_str(), 0644);
       },
       "is not a regular file (a pipe)"},
      {"garbage", xbar, [](const std::string &p) { testutil::writeFile(p, "not a curve\n"); },
       "holds \"not\", which is not a number"},
      {"infinity", "curves/wratten/green61.cv",
       [](const std::string &p) { testutil::writeFile(p, "380 1\n390 inf\n400 1\n"); },
       "holds inf, which is not a finite number"},
      {"too large", "curves/wratten/yellow12.cv",
       [](const std::string &p) { testutil::writeFile(p, std::string(2000000, '\n')); },
       "is 2000000 bytes long, more than a curve file's 1048576"},
      {"off the grid", "curves/filmss/ortho_ilford.jpg.cv",
       [](const std::string &p) { testutil::writeFile(p, curveLines(385, 30, 1)); },
       "starts at 385 nm, off the 10 nm grid from 380 nm, so it cannot be aligned"},
      {"colour matching that sums to 0", "curves/xyz_functions/zbar.match",
       [](const std::string &p) { testutil::writeFile(p, curveLines(380, 41, 0)); },
       "sums to 0 once scaled to 0..1, so colours cannot be converted with it"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testutil::writeCurveSet(dir.path());
    c.spoil(dir.file(c.file));
    auto r =
        testutil::runShell("timeout 20 '" + std::string(MAIN_EXE) + "' in.ppm out.ppm", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kStartUp);
    EXPECT_EQ(r.err, "File : " + c.file + " " + c.reason + "\n");
  }

  TempDir dir;
  testutil::writeCurveSet(dir.path());
  const std::string real = dir.file("elsewhere.cv");
  ASSERT_EQ(std::rename(dir.file(xbar).c_str(), real.c_str()), 0);
  ASSERT_EQ(symlink(real.c_str(), dir.file(xbar).c_str()), 0);
  auto r = runMain({"in.ppm", "out.ppm"}, dir.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("Couldn't load in.ppm\n"), std::string::npos) << r.err;
}
