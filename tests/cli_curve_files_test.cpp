// The program stops at the first curve file it cannot open, before reading any
// image.
#include <gtest/gtest.h>

#include <cstdio>

#include "test_util.h"

using testutil::runMain;
using testutil::TempDir;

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
