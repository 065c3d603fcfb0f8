// The program run on image files: failed loads and saves, and images of each
// PNM kind passing through with their format and size.
#include <gtest/gtest.h>

#include <string>

#include "test_preamble.h"

namespace {

// Each test fills a scratch directory with a curve set and input images, runs the program there
// with two file names, and checks the exit status, the messages and the output file. The curve set
// is needed even for failing images, because a missing curve ends the run before an image is read.
const char *kStartup = "takes around two minutes for a PAL resolution image\n";

// The step 37 has no factor in common with 256, so 256 bytes pass before the pattern repeats; i =
// 7 gives 259 % 256 = 3.
std::string raster(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (char)(i * 37 % 256);
  return s;
}

TEST(CommandLineImages, UnloadableInputFailsWithStatus255) {
  TempDir dir;
  writeCurveSet(dir.path());
  // No format's magic, and a name no reader claims.
  writeFile(dir.file("in.xyz"), "a few words\n");
  // A 4 x 4 RGB image needs 48 raster bytes, so 10 leave it truncated.
  writeFile(dir.file("short.ppm"), "P6\n4 4\n255\n" + raster(10));
  for (const std::string in : {"missing.ppm", "in.xyz", "short.ppm"}) {
    auto r = runMain({in, "out.ppm"}, dir.path());
    EXPECT_EQ(r.status, 255) << in;
    EXPECT_EQ(r.out, kStartup);
    EXPECT_NE(r.err.find("Couldn't load " + in + "\n"), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(dir.file("out.ppm")));
  }
}

TEST(CommandLineImages, PnmImagesPassThroughInTheirFormat) {
  TempDir dir;
  writeCurveSet(dir.path());
  writeFile(dir.file("in.ppm"), "P6\n# chart\n5 3\n255\n" + raster(45));
  writeFile(dir.file("in.pgm"), "P5 4 2 255\n" + raster(8));
  // A maxval above 255 takes two bytes per sample: 2 * 2 * 3 * 2 = 24.
  writeFile(dir.file("in16.ppm"), "P6 2 2 65535\n" + raster(24));
  const struct {
    const char *in, *out, *header;
    size_t rasterBytes;
  } cases[] = {
      {"in.ppm", "out.ppm", "P6\n5\n3\n255\n", 45},
      {"in.pgm", "out.pgm", "P5\n4\n2\n255\n", 8},
      {"in16.ppm", "out16.pnm", "P6\n2\n2\n65535\n", 24},
  };
  for (const auto &c : cases) {
    auto r = runMain({c.in, c.out}, dir.path());
    EXPECT_EQ(r.status, 0) << c.in << ": " << r.err;
    std::string out = readFile(dir.file(c.out));
    EXPECT_EQ(out.substr(0, std::string(c.header).size()), c.header) << c.out;
    EXPECT_EQ(out.size(), std::string(c.header).size() + c.rasterBytes) << c.out;
  }
}

TEST(CommandLineImages, FailedSaveIsReported) {
  TempDir dir;
  writeCurveSet(dir.path());
  writeFile(dir.file("in.ppm"), "P6 64 64 255\n" + raster(64 * 64 * 3));
  auto r = runMain({"in.ppm", "nodir/out.ppm"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Couldn't save nodir/out.ppm\n"), std::string::npos) << r.err;
  EXPECT_FALSE(fileExists(dir.file("nodir")));

  // On Linux /dev/full can be opened but has no space for any write, so this failure comes from
  // writing, not from a missing directory.
  r = runMain({"in.ppm", "/dev/full"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Couldn't save /dev/full\n"), std::string::npos) << r.err;
}

}  // namespace
