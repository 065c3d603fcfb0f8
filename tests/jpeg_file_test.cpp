// The JPEG reader and writer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "PixFileIO.h"
#include "PixFormats.h"
#include "image_file_test_util.h"
#include "test_preamble.h"

using imgtest::Owned;
using imgtest::patternPixmap;
using imgtest::putSample;
using imgtest::sampleAt;

namespace {

// Four flat 16x16 quadrants, each lying on whole compression blocks, so that
// their inner pixels come back within a few levels at quality 100. The
// float quadrant lies outside 0..1 on two channels.
const double kQuadrants[4][4] = {
    {0.8, 0.1, 0.35, 0.3}, {0.05, 0.95, 0.5, 0.6}, {0.5, 0.5, 0.5, 1.0}, {-0.5, 1.5, 0.25, 0.0}};

// Integer division picks the quadrant, row first: (20, 5) gives 0 * 2 + 1 = 1 and (5, 20) gives 1
// * 2 + 0 = 2. Both coordinates must lie in 0..31, or the index leaves the table.
int quadrantOf(int x, int y) { return (y / 16) * 2 + x / 16; }

// A 32x32 pixmap of the quadrants; grey pixmaps take the first channel,
// alpha the fourth.
TovuPixmap quadrantPixmap(int spp, int bps) {
  // The caller owns the returned buffer; the test below hands it to Owned.
  TovuPixmap p = newPixmap(32, 32, spp, bps);
  const double scale = bps == 8 ? 255 : bps == 16 ? 65535 : 1;
  for (int y = 0; y < 32; y++) {
    for (int x = 0; x < 32; x++) {
      const double *q = kQuadrants[quadrantOf(x, y)];
      for (int c = 0; c < spp; c++) {
        // With one or two samples a pixel, the first is grey from channel 0 and the second is
        // alpha from channel 3. With three or four, sample and channel numbers agree.
        int channel = spp < 3 ? (c == 0 ? 0 : 3) : c;
        double v = q[channel];
        // Integer samples are clamped before scaling, as -0.5 or 1.5 would not fit the unsigned
        // types putSample casts to. Float samples keep such values, which leaves the clamping to
        // the writer under test.
        if (bps != 32) v = std::round(std::fmin(1.0, std::fmax(0.0, v)) * scale);
        putSample(p, (static_cast<size_t>(y) * 32 + x) * spp + c, v);
      }
    }
  }
  return p;
}

// The 8-bit level a channel of a quadrant should come back as.
double expectedLevel(int quadrant, int channel) {
  // The level is worked out from the table and not from the stored samples, so 8-bit, 16-bit and
  // float inputs share one expectation: 0.35 gives floor(89.25 + 0.5) = 89, and 1.5 is clamped to
  // give 255.
  double v = std::fmin(1.0, std::fmax(0.0, kQuadrants[quadrant][channel]));
  return std::floor(v * 255 + 0.5);
}

}  // namespace

TEST(JpegFile, RoundTripOfEverySampleFormatKeepsColourAndDropsAlpha) {
  struct Case {
    int spp, bps;
  };
  const Case cases[] = {{1, 8},  {2, 8},  {3, 8},  {4, 8}, {1, 16},
                        {3, 16}, {4, 16}, {2, 32}, {3, 32}};
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "spp " << c.spp << " bps " << c.bps);
    Owned in(quadrantPixmap(c.spp, c.bps));
    std::string path = dir.file("out.jpg");
    ASSERT_TRUE(imgtest::writeWith(saveJPG, in.p, path.c_str(), path.c_str()));
    Owned out(loadJPG(path.c_str()));
    ASSERT_NE(out.p.data, nullptr);
    // Two-sample input comes back as grey alone and four-sample input as RGB alone, which is how
    // the dropped alpha is checked.
    const int components = c.spp >= 3 ? 3 : 1;
    EXPECT_EQ(out.p.spp, components);
    EXPECT_EQ(out.p.bps, 8);
    EXPECT_EQ(out.p.width, 32);
    EXPECT_EQ(out.p.height, 32);
    // The loader is expected to set the displacement to minus half the size, here -32 / 2.
    EXPECT_EQ(out.p.xdisplace, -16);
    EXPECT_EQ(out.p.ydisplace, -16);
    for (int y = 0; y < 32; y++) {
      for (int x = 0; x < 32; x++) {
        // What remains is 4..11 in each direction, the middle 8x8 pixels of each quadrant, away
        // from the borders where a neighbour's colour can mix in.
        if (x % 16 < 4 || x % 16 > 11 || y % 16 < 4 || y % 16 > 11) continue;  // block edges
        for (int ch = 0; ch < components; ch++) {
          double got = sampleAt(out.p, (static_cast<size_t>(y) * 32 + x) * components + ch);
          // Three levels of slack allow for the rounding of a lossy format; ASSERT stops at the
          // first bad pixel instead of reporting hundreds.
          ASSERT_NEAR(got, expectedLevel(quadrantOf(x, y), ch), 3) << "at " << x << "," << y;
        }
      }
    }
  }
}

// Neither 37 nor 19 is a multiple of 8, so the last blocks in both directions are only partly
// filled and the true size has to survive the padding.
TEST(JpegFile, KeepsOddSizesAndRowOrder) {
  TempDir dir;
  // Top half dark, bottom half light: a flipped or shifted image shows.
  Owned in(newPixmap(37, 19, 1, 8));
  // The change from 20 to 230 falls at row 8, a block boundary, so no 8x8 block holds both levels
  // and each stays flat.
  for (int y = 0; y < 19; y++)
    for (int x = 0; x < 37; x++) in.p.data[y * 37 + x] = y < 8 ? 20 : 230;
  std::string path = dir.file("odd.jpeg");
  ASSERT_TRUE(imgtest::writeWith(saveJPG, in.p, path.c_str(), path.c_str()));
  Owned out(loadJPG(path.c_str()));
  ASSERT_NE(out.p.data, nullptr);
  EXPECT_EQ(out.p.width, 37);
  EXPECT_EQ(out.p.height, 19);
  // Row 2 is in the dark part and row 17 in the light part; in a picture turned upside down the
  // two values would be exchanged.
  EXPECT_NEAR(out.p.data[2 * 37 + 5], 20, 3);
  EXPECT_NEAR(out.p.data[17 * 37 + 30], 230, 3);
}

namespace {

// The caller owns the returned pixmap. Standard error is captured around the load alone, so `err`
// holds only what the loader printed.
TovuPixmap loadQuietly(const std::string &path, std::string *err) {
  testing::internal::CaptureStderr();
  TovuPixmap p = loadJPG(path.c_str());
  *err = testing::internal::GetCapturedStderr();
  return p;
}

// A photo-like picture (every byte different from its neighbours) as a
// baseline JPEG file, and the same as a progressive one written by
// ImageMagick.
std::string writePhoto(const TempDir &dir, bool progressive) {
  Owned picture(patternPixmap(240, 160, 3, 8));
  std::string path = dir.file("photo.jpg");
  // ASSERT cannot be used in a function that returns a value, so failures here are EXPECTs and the
  // path is returned regardless.
  EXPECT_TRUE(imgtest::writeWith(saveJPG, picture.p, path.c_str(), path.c_str()));
  if (!progressive) return path;
  std::string out = dir.file("progressive.jpg");
  // The progressive file is made from the baseline one just written, so both show the same
  // picture.
  testutil::RunResult r =
      testutil::runShell("/usr/bin/convert " + path + " -interlace JPEG " + out, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  return out;
}

}  // namespace

TEST(JpegFile, DamagedOrMissingDataIsAFailedLoadWithOneLine) {
  TempDir dir;
  struct Case {
    const char *what;
    std::string bytes;
    const char *message;
  };
  std::vector<Case> cases = {
      {"not a JPEG", "not a JPEG at all, just some text\n", "Not a JPEG file"}};
  for (bool progressive : {false, true}) {
    // Both rounds write to the same photo.jpg, so the bytes are read into memory before the next
    // round replaces the file.
    const std::string photo = testutil::readFile(writePhoto(dir, progressive));
    // The first tenth of the file: the rest of the picture is missing.
    cases.push_back({progressive ? "progressive, first 10 %" : "baseline, first 10 %",
                     photo.substr(0, photo.size() / 10), "Premature end of JPEG file"});
    // Image data cut short by a marker.
    std::string cut = photo.substr(0, photo.size() / 3) + "\xff\xd9";
    // This file keeps a third of the data but closes with the end marker FF D9. The reader
    // therefore meets a marker where picture data should go on, not the end of the file, and the
    // expected message differs from the one above.
    cases.push_back(
        {progressive ? "progressive, cut by its end marker" : "baseline, cut by its end marker",
         cut, "Corrupt JPEG data"});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir.file("bad.jpg");
    testutil::writeFile(path, c.bytes);
    std::string err;
    imgtest::expectEmpty(loadQuietly(path, &err));
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // output begins with the path and message.
    EXPECT_EQ(err.rfind(path + ": JPEG: " + c.message, 0), 0u) << err;
    // Exactly one newline means one line for the whole failure, even if the damage could be
    // reported many times.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

TEST(JpegFile, HarmlessOdditiesStayWarnings) {
  TempDir dir;
  const std::string photo = testutil::readFile(writePhoto(dir, false));
  // The cases below take the last two bytes to be the end marker and cut them off or insert before
  // them.
  ASSERT_EQ(photo.substr(photo.size() - 2), "\xff\xd9");
  struct Case {
    const char *what;
    std::string bytes;
    const char *warning;
  };
  const Case cases[] = {
      {"bytes after the end marker", photo + "trailing bytes", nullptr},
      {"bytes before the end marker",
       photo.substr(0, photo.size() - 2) + std::string(64, '\0') + "\xff\xd9", "extraneous bytes"},
      {"no end marker after the last row", photo.substr(0, photo.size() - 2), nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir.file("odd.jpg");
    testutil::writeFile(path, c.bytes);
    std::string err;
    Owned p(loadQuietly(path, &err));
    ASSERT_NE(p.p.data, nullptr) << err;
    EXPECT_EQ(p.p.width, 240);
    // A null warning stands for a load that must print nothing at all.
    if (!c.warning) {
      EXPECT_EQ(err, "");
      continue;
    }
    // A warning has the prefix "JPEG warning: ", while a failed load has "JPEG: ", so the two can
    // be told apart in the output.
    EXPECT_EQ(err.rfind(path + ": JPEG warning: ", 0), 0u) << err;
    EXPECT_TRUE(imgtest::contains(err, c.warning));
  }
}

TEST(JpegFile, MissingFileOrDirectoryIsAFailedLoadSayingWhy) {
  TempDir dir;
  // The directory has a .jpg name, so only its kind can make the load fail.
  mkdir(dir.file("dir.jpg").c_str(), 0700);
  for (const auto &c : {std::make_pair(dir.file("none.jpg"), "No such file or directory"),
                        std::make_pair(dir.file("dir.jpg"), "Is a directory")}) {
    std::string err;
    imgtest::expectEmpty(loadQuietly(c.first, &err));
    // The whole output is compared: the system's reason follows the path directly, without the
    // "JPEG: " prefix of damaged data.
    EXPECT_EQ(err, c.first + ": " + c.second + "\n");
  }
}

// Endless data from a FIFO: the reader gives up after a bounded amount
// instead of reading for ever.
TEST(JpegFileDeathTest, EndlessInputFromAFifoEnds) {
  TempDir dir;
  std::string fifo = dir.file("endless.jpg");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string &start : {std::string("\xff\xd8"), std::string()}) {
    SCOPED_TRACE(start.empty() ? "only 0xFF bytes" : "a start marker, then 0xFF bytes");
    // The block runs in a child process of its own, so the alarm, the fork and the exit leave the
    // test runner alone. Status 0 means the load came back empty, and the last argument must match
    // what was printed on standard error.
    EXPECT_EXIT(
        {
          alarm(60);  // a reader that never ends fails here instead of hanging
          pid_t writer = fork();
          if (writer == 0) {
            // Opening a FIFO for writing waits until loadJPG opens the other end, so the two
            // processes need no further synchronisation.
            int fd = open(fifo.c_str(), O_WRONLY);
            // With an empty start this writes 0 bytes, which is not an error, and the 0xFF bytes
            // follow at once.
            if (write(fd, start.data(), start.size()) < 0) _exit(1);
            const std::string ff(65536, '\xff');
            while (write(fd, ff.data(), ff.size()) > 0) {
            }
            // _exit skips the cleanup inherited from the parent, so buffered output copied by the
            // fork isn't written twice.
            _exit(0);
          }
          TovuPixmap p = loadJPG(fifo.c_str());
          kill(writer, SIGKILL);
          std::_Exit(p.data ? 1 : 0);
        },
        testing::ExitedWithCode(0), "endless.jpg: JPEG: ");
  }
}

TEST(JpegFile, OutputThatCannotBeOpenedIsAFailedSave) {
  TempDir dir;
  Owned p(patternPixmap(4, 4, 3, 8));
  std::string missing = dir.file("no/dir/out.jpg");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(imgtest::writeWith(saveJPG, p.p, missing.c_str(), "shown.jpg"));
  EXPECT_FALSE(imgtest::writeWith(saveJPG, p.p, nullptr, "shown.jpg"));
  // Both the unopenable path and the null path reach the writer as a null stream, and the message
  // uses the shown name, not the real path.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "can't open shown.jpg\ncan't open shown.jpg\n");
}

// The library's fatal errors are failed loads, each message a line naming
// the file, and the next load goes on as usual.
TEST(JpegFile, LibraryErrorsFailOnlyTheLoad) {
  TempDir dir;
  Owned p(patternPixmap(16, 16, 3, 8));
  std::string good = dir.file("good.jpg"), cut = dir.file("cut.jpg");
  ASSERT_TRUE(savePixmap(p.p, good.c_str()));
  std::string bytes = testutil::readFile(good);
  // This cut has no end marker, so the data simply stops.
  testutil::writeFile(cut, bytes.substr(0, bytes.size() / 3));
  testutil::writeFile(dir.file("text.jpg"), "not a JPEG at all, just some text\n");
  for (const std::string &path : {dir.file("text.jpg"), cut}) {
    testing::internal::CaptureStderr();
    TovuPixmap loaded = loadJPG(path.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    imgtest::expectEmpty(loaded);
    // Each printed line must carry the file's name, however many there are. The loop passes on
    // empty output, so the check after it demands that something was printed.
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
      EXPECT_EQ(line.rfind(path + ": JPEG: ", 0), 0u) << line;
    EXPECT_NE(err, "");
  }
  // Loading the good file last, in the same process, shows that the failures before it left
  // nothing behind in the loader.
  Owned again(loadJPG(good.c_str()));
  EXPECT_EQ(again.p.width, 16);
}
