// --quality, --subsampling, --compression and --png-level reach the files of
// every form that writes images: one image, standard input to a file, a
// batch and the Hald image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "test_preamble.h"

namespace {

// Saves images through each form of the command line and checks the files from outside: identify
// for JPEG quality and sampling, tiffinfo for the TIFF scheme, and the plain file size for the PNG
// level. The curves come from kCurves, so the scratch directory needs none of its own. A copy of
// identify in /usr/bin is preferred; without it the shell looks the name up in PATH.
std::string identify() {
  return access("/usr/bin/identify", X_OK) == 0 ? "/usr/bin/identify" : "identify";
}

// A 40 x 30 picture, 8 or 16 bits per sample.
std::string picture(int maxval) {
  std::string raster;
  // PNM samples take two bytes once maxval passes 255, so 65535 doubles the raster from 3600 to
  // 7200 bytes.
  const int bytes = maxval > 255 ? 2 : 1;
  for (int i = 0; i < 40 * 30 * 3 * bytes; ++i) raster += static_cast<char>(i * 41 % 256);
  return "P6 40 30 " + std::to_string(maxval) + "\n" + raster;
}

}  // namespace

TEST(SaveOptionsOnTheCommandLine, ReachEveryFormThatWritesImages) {
  TempDir dir;
  writeFile(dir.file("in.ppm"), picture(255));
  const std::string jpeg = " --quality 40 --subsampling 422 ";
  const std::string main = std::string("'") + MAIN_EXE + "' -q --curves '" + kCurves + "'";
  const struct {
    const char *form;
    std::string command, output;
  } cases[] = {
      {"image", main + jpeg + "in.ppm one.jpg", "one.jpg"},
      {"standard input", main + jpeg + "- stdin.jpg < in.ppm", "stdin.jpg"},
      {"batch", main + jpeg + "-o out --format jpg in.ppm", "out/in.jpg"},
  };
  for (const auto &c : cases) {
    auto r = runShell("(" + c.command + ")", dir.path());  // its own input, not the runner's
    ASSERT_EQ(r.status, 0) << c.form << ": " << r.err;
    auto seen =
        runShell(identify() + " -format '%Q %[jpeg:sampling-factor]' " + c.output, dir.path());
    // 4:2:2 halves the chroma across but not down, so luma is sampled 2x1 against 1x1 for both
    // chroma parts.
    EXPECT_EQ(seen.out, "40 2x1,1x1,1x1") << c.form;
  }

  auto tiff = runShell(main + " --compression lzw -o out --format tif in.ppm && " + main +
                           " --compression deflate --export-hald hald.tif --hald-level 2",
                       dir.path());
  ASSERT_EQ(tiff.status, 0) << tiff.err;
  EXPECT_NE(runShell("tiffinfo out/in.tif", dir.path()).out.find("Compression Scheme: LZW"),
            std::string::npos);
  EXPECT_NE(runShell("tiffinfo hald.tif", dir.path()).out.find("Compression Scheme: AdobeDeflate"),
            std::string::npos);

  // Level 0 stores the rows as they are; the default compresses them.
  for (const char *level : {"0", "6"}) {
    auto r = runMain({"-q", "--curves", kCurves, "--png-level", level, "in.ppm",
                      std::string("level") + level + ".png"},
                     dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // The raw samples take 3600 bytes. Stored rows add a filter byte each and the PNG chunks, so
  // that file must be larger; compression has to bring the other below.
  EXPECT_GT(readFile(dir.file("level0.png")).size(), 40u * 30 * 3);
  EXPECT_LT(readFile(dir.file("level6.png")).size(), 40u * 30 * 3);
}

TEST(SaveOptionsOnTheCommandLine, JpegInTiffOfADeeperImageFailsWithOneLine) {
  TempDir dir;
  writeFile(dir.file("in16.ppm"), picture(65535));
  auto r = runMain({"-q", "--curves", kCurves, "--compression", "jpeg", "in16.ppm", "out.tif"},
                   dir.path());
  // The depth comes from the image, so this is a failed save with status 1; a Hald image has a
  // fixed depth, and the same clash there is a usage error with status 2.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "out.tif: TIFF JPEG compression takes 8-bit images only, not 16-bit (use lzw or "
                   "deflate)\nCouldn't save out.tif\n");
  EXPECT_FALSE(testutil::fileExists(dir.file("out.tif")));
}
