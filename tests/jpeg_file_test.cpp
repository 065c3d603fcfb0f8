// The JPEG reader and writer.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "PixFileIO.h"
#include "PixFormats.h"
#include "image_file_test_util.h"
#include "test_util.h"

using imgtest::Owned;
using imgtest::patternPixmap;
using imgtest::putSample;
using imgtest::sampleAt;
using testutil::TempDir;

namespace {

// Four flat 16x16 quadrants, each lying on whole compression blocks, so that
// their inner pixels come back within a few levels at quality 100. The
// float quadrant lies outside 0..1 on two channels.
const double kQuadrants[4][4] = {
    {0.8, 0.1, 0.35, 0.3}, {0.05, 0.95, 0.5, 0.6}, {0.5, 0.5, 0.5, 1.0}, {-0.5, 1.5, 0.25, 0.0}};

int quadrantOf(int x, int y) { return (y / 16) * 2 + x / 16; }

// A 32x32 pixmap of the quadrants; grey pixmaps take the first channel,
// alpha the fourth.
TovuPixmap quadrantPixmap(int spp, int bps) {
  TovuPixmap p = newPixmap(32, 32, spp, bps);
  const double scale = bps == 8 ? 255 : bps == 16 ? 65535 : 1;
  for (int y = 0; y < 32; y++) {
    for (int x = 0; x < 32; x++) {
      const double *q = kQuadrants[quadrantOf(x, y)];
      for (int c = 0; c < spp; c++) {
        int channel = spp < 3 ? (c == 0 ? 0 : 3) : c;
        double v = q[channel];
        if (bps != 32) v = std::round(std::fmin(1.0, std::fmax(0.0, v)) * scale);
        putSample(p, (static_cast<size_t>(y) * 32 + x) * spp + c, v);
      }
    }
  }
  return p;
}

// The 8-bit level a channel of a quadrant should come back as.
double expectedLevel(int quadrant, int channel) {
  double v = std::fmin(1.0, std::fmax(0.0, kQuadrants[quadrant][channel]));
  return std::floor(v * 255 + 0.5);
}

}  // namespace

TEST(JpegFile, RoundTripOfEverySampleFormatKeepsColourAndDropsAlpha) {
  struct Case { int spp, bps; };
  const Case cases[] = {{1, 8}, {2, 8}, {3, 8}, {4, 8}, {1, 16}, {3, 16}, {4, 16}, {2, 32}, {3, 32}};
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "spp " << c.spp << " bps " << c.bps);
    Owned in(quadrantPixmap(c.spp, c.bps));
    std::string path = dir.file("out.jpg");
    ASSERT_TRUE(imgtest::writeWith(saveJPG, in.p, path.c_str(), path.c_str()));
    Owned out(loadJPG(path.c_str()));
    ASSERT_NE(out.p.data, nullptr);
    const int components = c.spp >= 3 ? 3 : 1;
    EXPECT_EQ(out.p.spp, components);
    EXPECT_EQ(out.p.bps, 8);
    EXPECT_EQ(out.p.width, 32);
    EXPECT_EQ(out.p.height, 32);
    EXPECT_EQ(out.p.xdisplace, -16);
    EXPECT_EQ(out.p.ydisplace, -16);
    for (int y = 0; y < 32; y++) {
      for (int x = 0; x < 32; x++) {
        if (x % 16 < 4 || x % 16 > 11 || y % 16 < 4 || y % 16 > 11) continue;  // block edges
        for (int ch = 0; ch < components; ch++) {
          double got = sampleAt(out.p, (static_cast<size_t>(y) * 32 + x) * components + ch);
          ASSERT_NEAR(got, expectedLevel(quadrantOf(x, y), ch), 3) << "at " << x << "," << y;
        }
      }
    }
  }
}

TEST(JpegFile, KeepsOddSizesAndRowOrder) {
  TempDir dir;
  // Top half dark, bottom half light: a flipped or shifted image shows.
  Owned in(newPixmap(37, 19, 1, 8));
  for (int y = 0; y < 19; y++)
    for (int x = 0; x < 37; x++) in.p.data[y * 37 + x] = y < 8 ? 20 : 230;
  std::string path = dir.file("odd.jpeg");
  ASSERT_TRUE(imgtest::writeWith(saveJPG, in.p, path.c_str(), path.c_str()));
  Owned out(loadJPG(path.c_str()));
  ASSERT_NE(out.p.data, nullptr);
  EXPECT_EQ(out.p.width, 37);
  EXPECT_EQ(out.p.height, 19);
  EXPECT_NEAR(out.p.data[2 * 37 + 5], 20, 3);
  EXPECT_NEAR(out.p.data[17 * 37 + 30], 230, 3);
}

TEST(JpegFile, MissingFileIsASilentFailedLoad) {
  TempDir dir;
  testing::internal::CaptureStderr();
  TovuPixmap p = loadJPG(dir.file("none.jpg").c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  imgtest::expectEmpty(p);
}

TEST(JpegFileDeathTest, DamagedFileEndsTheProgramWithTheLibrarysMessage) {
  TempDir dir;
  std::string path = dir.file("bad.jpg");
  testutil::writeFile(path, "not a JPEG at all, just some text\n");
  EXPECT_EXIT(loadJPG(path.c_str()), testing::ExitedWithCode(1), "Not a JPEG file");
}

TEST(JpegFile, OutputThatCannotBeOpenedIsAFailedSave) {
  TempDir dir;
  Owned p(patternPixmap(4, 4, 3, 8));
  std::string missing = dir.file("no/dir/out.jpg");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(imgtest::writeWith(saveJPG, p.p, missing.c_str(), "shown.jpg"));
  EXPECT_FALSE(imgtest::writeWith(saveJPG, p.p, nullptr, "shown.jpg"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "can't open shown.jpg\ncan't open shown.jpg\n");
}

// Runs over many images turn the library's fatal errors into failed loads,
// each message a line naming the file.
TEST(JpegFile, RecoverableErrorsFailOnlyTheLoad) {
  TempDir dir;
  Owned p(patternPixmap(16, 16, 3, 8));
  std::string good = dir.file("good.jpg"), cut = dir.file("cut.jpg");
  ASSERT_TRUE(savePixmap(p.p, good.c_str()));
  std::string bytes = testutil::readFile(good);
  testutil::writeFile(cut, bytes.substr(0, bytes.size() / 3));
  testutil::writeFile(dir.file("text.jpg"), "not a JPEG at all, just some text\n");
  setJpegErrorsRecoverable(true);
  for (const std::string &path : {dir.file("text.jpg"), cut}) {
    testing::internal::CaptureStderr();
    TovuPixmap loaded = loadJPG(path.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    imgtest::expectEmpty(loaded);
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
      EXPECT_EQ(line.rfind(path + ": JPEG: ", 0), 0u) << line;
    EXPECT_NE(err, "");
  }
  setJpegErrorsRecoverable(false);
  Owned again(loadJPG(good.c_str()));
  EXPECT_EQ(again.p.width, 16);
}
