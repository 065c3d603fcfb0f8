// The largest pictures: every reader shares one size limit, what the pixmap
// record can hold, and sample indices are 64-bit. A 20000 x 20000 8-bit RGB
// picture (1.2 GB of samples) must load and go through the program in every
// format that can hold it. These tests need gigabytes and run only where the
// machine has them, and alone (RUN_SERIAL, tests/CMakeLists.txt). The suite
// runs the uncompressed formats; tools/huge_image_check.sh runs every format
// (PNG and JPEG compression of 1.2 GB take a minute more).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "PixFileIO.h"
#include "TovuPixmap.h"
#include "test_preamble.h"

namespace {

// MemAvailable of /proc/meminfo, in MB.
long availableMemoryMb() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  long kb = 0;
  std::string unit;
  while (meminfo >> key >> kb >> unit)
    if (key == "MemAvailable:") return kb / 1024;
  return 0;
}

constexpr int kSide = 20000;

// Flat 128 x 128 blocks, each of its own colour, so that the bottom rows
// differ from the top ones and a lossy format keeps the block interiors.
void blockColour(int x, int y, uint8_t *rgb) {
  rgb[0] = static_cast<uint8_t>(x >> 7);
  rgb[1] = static_cast<uint8_t>(y >> 7);
  rgb[2] = static_cast<uint8_t>(((x >> 7) * 7 + (y >> 7) * 3) & 0xff);
}

// Points inside blocks, the far corner among them.
struct Point {
  int x, y;
};
const Point kPoints[] = {{64, 64},       {19990, 64},    {64, 19990},
                         {10000, 10000}, {17940, 19000}, {19999, 19999}};

std::string ppmHeader(int w, int h) {
  return "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
}

// The pixel at (x, y) of a binary 8-bit RGB PPM with the header above.
std::string ppmPixel(const std::string &path, int w, int h, int x, int y) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(ppmHeader(w, h).size()) +
           (static_cast<std::streamoff>(y) * w + x) * 3);
  std::string px(3, '\0');
  in.read(&px[0], 3);
  return px;
}

}  // namespace

TEST(HugeImage, SampleIndicesPastTwoToThe31) {
#ifdef TOVU_ASAN
  GTEST_SKIP() << "the address checker would map shadow memory for the whole 2.3 GB buffer";
#endif
  // 2.3 GB of samples, only the last page of which is touched.
  TovuPixmap p = tryNewPixmap(70000, 11000, 3, 8);
  if (!p.data) GTEST_SKIP() << "the system does not lend 2.3 GB of address space";
  const TovuPixel colour = {1.0f, 0.0f, 0.2f, 1.0f};
  setPixelColour(p, 69999, 10999, colour);
  const size_t last = static_cast<size_t>(70000) * 11000 * 3 - 3;
  EXPECT_EQ(p.data[last], 255);
  EXPECT_EQ(p.data[last + 2], 51);
  TovuPixel back = getPixel(p, 69999, 10999);
  EXPECT_EQ(back.r, 1.0f);
  EXPECT_EQ(back.b, 0.2f);
  destroyPixmap(p);
}

namespace {

// Writes the picture in each of the named formats and runs the program on
// each, checking the processed pixels at kPoints.
void runTwentyThousandSquare(const std::vector<const char *> &names) {
  TempDir dir;
  testutil::writeCurveSet(dir.path());

  // What the program makes of each point's colour, from a small picture of
  // those colours alone.
  std::string small = ppmHeader(static_cast<int>(std::size(kPoints)), 1);
  for (const Point &pt : kPoints) {
    uint8_t rgb[3];
    blockColour(pt.x, pt.y, rgb);
    small.append(reinterpret_cast<char *>(rgb), 3);
  }
  testutil::writeFile(dir.file("points.ppm"), small);
  ASSERT_EQ(testutil::runMain({"points.ppm", "points_out.ppm"}, dir.path()).status, 0);

  {
    TovuPixmap picture = newPixmap(kSide, kSide, 3, 8);
    for (int y = 0; y < kSide; y++)
      for (int x = 0; x < kSide; x++)
        blockColour(x, y, picture.data + (static_cast<size_t>(y) * kSide + x) * 3);
    for (const char *name : names) ASSERT_TRUE(savePixmap(picture, dir.file(name).c_str())) << name;
    destroyPixmap(picture);
  }
  for (const char *name : names) {
    SCOPED_TRACE(name);
    testutil::RunResult r = testutil::runMain({name, "out.ppm"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const bool lossy = std::string(name) == "in.jpg";
    for (size_t i = 0; i < std::size(kPoints); i++) {
      const Point &pt = kPoints[i];
      std::string got = ppmPixel(dir.file("out.ppm"), kSide, kSide, pt.x, pt.y);
      std::string want = ppmPixel(dir.file("points_out.ppm"), std::size(kPoints), 1, i, 0);
      for (int c = 0; c < 3; c++) {
        const int g = static_cast<uint8_t>(got[c]), w = static_cast<uint8_t>(want[c]);
        if (lossy)
          EXPECT_NEAR(g, w, 4) << "at " << pt.x << "," << pt.y;
        else
          EXPECT_EQ(g, w) << "at " << pt.x << "," << pt.y;
      }
    }
    std::remove(dir.file(name).c_str());
  }
}

// The test holds the picture while it writes the inputs (1.2 GB); each run
// of the program holds one more.
constexpr long kNeedMb = 4096;

}  // namespace

#define SKIP_WITHOUT_THE_MEMORY()                                                    \
  if (availableMemoryMb() < kNeedMb)                                                 \
  GTEST_SKIP() << "needs " << kNeedMb << " MB of available memory, the machine has " \
               << availableMemoryMb()

TEST(HugeImage, TwentyThousandSquareLoadsAndIsProcessedUncompressed) {
#ifdef TOVU_ASAN
  GTEST_SKIP() << "the address checker multiplies the time and memory of a 1.2 GB picture";
#endif
  SKIP_WITHOUT_THE_MEMORY();
  runTwentyThousandSquare({"in.ppm", "in.pix", "in.tif"});
}

TEST(HugeImage, DISABLED_TwentyThousandSquareLoadsAndIsProcessedInEveryFormat) {
  SKIP_WITHOUT_THE_MEMORY();
  runTwentyThousandSquare({"in.ppm", "in.pix", "in.tif", "in.png", "in.jpg"});
}
