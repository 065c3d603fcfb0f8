// The argument check of the command line.
#include <gtest/gtest.h>

#include "test_preamble.h"

TEST(CommandLine, WrongArgumentCountPrintsUsageAndFails) {
  TempDir dir;
  // None, one and three arguments lie on both sides of the two in the usage line, so too few and
  // too many are tried.
  const std::vector<std::vector<std::string>> cases = {{}, {"a.ppm"}, {"a.ppm", "b.ppm", "c.ppm"}};
  for (const auto &args : cases) {
    auto r = runMain(args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error : incorrect number of arguments\n\nmain image_in image_out\n");
    EXPECT_EQ(r.out, "");
  }
}
