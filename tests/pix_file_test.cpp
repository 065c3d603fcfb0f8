// The PIX reader and writer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "PixFormats.h"
#include "image_file_test_util.h"
#include "test_preamble.h"

using imgtest::contains;
using imgtest::Owned;
using imgtest::patternPixmap;
using imgtest::rasterBytes;

namespace {

// Checks PIX files from both sides: saved pixmaps are read back or compared byte by byte, and
// hand-built headers feed the reader sizes, sample formats and lengths it must accept or refuse.
// Integers are laid out low byte first, through an unsigned copy so that negative offsets shift
// predictably: -2 becomes fe ff ff ff. Refused files must give an empty pixmap and a message on
// stderr.
std::string int32LE(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  std::string s;
  for (int i = 0; i < 4; i++) s += static_cast<char>((u >> (8 * i)) & 0xff);
  return s;
}

// A PIX header with the given fields and zero reserved bytes.
std::string pixHeader(int32_t w, int32_t h, int bps, int spp, int32_t xd, int32_t yd) {
  // Width is at byte 0, height at 4, bits per sample at 8, samples per pixel at 9, and the two
  // offsets at 10 and 14. That makes 18 bytes, and the resize fills the rest up to 256.
  std::string s = int32LE(w) + int32LE(h);
  s += static_cast<char>(bps);
  s += static_cast<char>(spp);
  s += int32LE(xd) + int32LE(yd);
  s.resize(256, '\0');
  return s;
}

}  // namespace

TEST(PixFile, RoundTripKeepsEverySampleFormatAndTheOffsets) {
  struct Case {
    int w, h, spp, bps, xd, yd;
  };
  // The offsets cover both signs, and -100000 does not fit in 16 bits, so a shortened field would
  // show.
  const Case cases[] = {{5, 3, 1, 8, 7, -9},        {4, 4, 2, 16, -2, -2}, {3, 2, 3, 8, 0, 0},
                        {2, 5, 4, 32, -100000, 12}, {1, 1, 3, 32, 1, 1},   {6, 1, 4, 16, -3, 0}};
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " spp " << c.spp << " bps " << c.bps);
    Owned in(patternPixmap(c.w, c.h, c.spp, c.bps));
    // Replaces the offsets patternPixmap chose, so that each case tests its own.
    in.p.xdisplace = c.xd;
    in.p.ydisplace = c.yd;
    std::string path = dir.file("img.pix");
    ASSERT_TRUE(imgtest::writeWith(savePIX, in.p, path.c_str(), path.c_str()));
    Owned out(loadPIX(path.c_str()));
    ASSERT_NE(out.p.data, nullptr);
    EXPECT_EQ(out.p.width, c.w);
    EXPECT_EQ(out.p.height, c.h);
    EXPECT_EQ(out.p.spp, c.spp);
    EXPECT_EQ(out.p.bps, c.bps);
    EXPECT_EQ(out.p.xdisplace, c.xd);
    EXPECT_EQ(out.p.ydisplace, c.yd);
    EXPECT_EQ(rasterBytes(out.p), rasterBytes(in.p));
  }
}

TEST(PixFile, WritesTheHeaderByteForByte) {
  TempDir dir;
  Owned in(patternPixmap(4, 2, 3, 8));
  // The expected bytes below spell out these two offsets, so a change in patternPixmap stops the
  // test here rather than at a confusing byte mismatch.
  ASSERT_EQ(in.p.xdisplace, -2);
  ASSERT_EQ(in.p.ydisplace, -1);
  std::string path = dir.file("a.pix");
  ASSERT_TRUE(imgtest::writeWith(savePIX, in.p, path.c_str(), path.c_str()));
  std::string bytes = readFile(path);
  // 256 header bytes and 4 x 2 pixels of 3 one-byte samples: 256 + 24 = 280.
  ASSERT_EQ(bytes.size(), 280u);
  const std::string start("\x04\0\0\0\x02\0\0\0\x08\x03\xfe\xff\xff\xff\xff\xff\xff\xff", 18);
  EXPECT_EQ(bytes.substr(0, 18), start);
  EXPECT_EQ(bytes.substr(18, 238), std::string(238, '\0'));
  EXPECT_EQ(bytes.substr(256), rasterBytes(in.p));
}

TEST(PixFile, IgnoresReservedBytesAndTrailingData) {
  TempDir dir;
  std::string header = pixHeader(2, 1, 8, 3, 5, 6);
  // Bytes 18 to 255 carry no field, so nonzero values there must not change the result.
  for (int i = 18; i < 256; i++) header[i] = static_cast<char>(0xA5);
  const std::string raster = "\x01\x02\x03\x04\x05\x06";
  std::string path = dir.file("r.pix");
  writeFile(path, header + raster + "trailing junk");
  Owned p(loadPIX(path.c_str()));
  ASSERT_NE(p.p.data, nullptr);
  EXPECT_EQ(p.p.width, 2);
  EXPECT_EQ(p.p.height, 1);
  EXPECT_EQ(p.p.xdisplace, 5);
  EXPECT_EQ(p.p.ydisplace, 6);
  EXPECT_EQ(rasterBytes(p.p), raster);
}

TEST(PixFile, RefusesHeadersThePixmapCannotHoldWithAMessage) {
  struct Case {
    const char *what;
    std::string bytes;
    const char *message;
  };
  // The 12-bit and five-sample cases carry their full raster (2 x 2 x 12 bits is 6 bytes), so only
  // the sample format can be at fault. In the too-large case the raster would need about 2^66
  // bytes. The last two reach the length check: 8192 x 8192 x 3 is 201326592, and 2 x 2 x 3 is 12
  // against the 11 supplied.
  const Case cases[] = {
      {"zero width", pixHeader(0, 2, 8, 3, 0, 0), "size of 0 x 2"},
      {"negative height", pixHeader(2, -1, 8, 3, 0, 0), "size of 2 x -1"},
      {"12-bit samples", pixHeader(2, 2, 12, 1, 0, 0) + std::string(6, 'x'),
       "12 bits, 1 per pixel"},
      {"five samples", pixHeader(1, 1, 8, 5, 0, 0) + "abcde", "8 bits, 5 per pixel"},
      {"no samples", pixHeader(1, 1, 8, 0, 0, 0), "8 bits, 0 per pixel"},
      // Past what 64-bit byte counts and sample indices can address.
      {"too large", pixHeader(INT32_MAX, INT32_MAX, 32, 4, 0, 0), "too large"},
      // A bare header announcing 200 MB must not be allocated for.
      {"raster missing", pixHeader(8192, 8192, 8, 3, 0, 0),
       "needs 201326592 bytes, the file holds 0"},
      {"raster one byte short", pixHeader(2, 2, 8, 3, 0, 0) + std::string(11, 'x'),
       "needs 12 bytes, the file holds 11"},
  };
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir.file("bad.pix");
    writeFile(path, c.bytes);
    testing::internal::CaptureStderr();
    TovuPixmap p = loadPIX(path.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    imgtest::expectEmpty(p);
    EXPECT_TRUE(contains(err, path + ": PIX"));
    EXPECT_TRUE(contains(err, c.message));
  }
}

// Every file that cannot give a whole picture is a failed load with one line
// saying why, never a stop of the program.
TEST(PixFile, UnreadableOrShortFilesAreFailedLoadsSayingWhy) {
  TempDir dir;
  writeFile(dir.file("short.pix"), std::string(255, '\0'));
  mkdir(dir.file("dir.pix").c_str(), 0700);
  // A pipe has no size to check beforehand, so only the read finds the
  // raster short.
  std::string fifo = dir.file("pipe.pix");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing waits until a reader opens it, so the write needs its own thread
  // while loadPIX reads in this one. Three bytes follow the header where 2 x 2 one-byte samples
  // need four.
  std::thread writer([&] { writeFile(fifo, pixHeader(2, 2, 8, 1, 0, 0) + "abc"); });
  const std::pair<std::string, std::string> cases[] = {
      {dir.file("none.pix"), "No such file or directory"},
      {dir.file("dir.pix"), "Is a directory"},
      {dir.file("short.pix"), "PIX header is cut short at 255 of 256 bytes"},
      {fifo, "PIX raster is cut short at 3 of 4 bytes"},
  };
  for (const auto &c : cases) {
    testing::internal::CaptureStderr();
    TovuPixmap p = loadPIX(c.first.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    imgtest::expectEmpty(p);
    // A result of 0 from rfind with position 0 means the message starts with the path and reason;
    // more text may follow on the line.
    EXPECT_EQ(err.rfind(c.first + ": " + c.second, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  // Must come after the loop: the writer cannot finish until the last case has opened the FIFO, so
  // an earlier join would wait forever.
  writer.join();
}

TEST(PixFile, FailedSavesReportAndReturnFalse) {
  TempDir dir;
  Owned p(patternPixmap(3, 3, 3, 8));
  std::string missing = dir.file("no/such/dir/out.pix");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(imgtest::writeWith(savePIX, p.p, missing.c_str(), "shown.pix"));
  EXPECT_FALSE(imgtest::writeWith(savePIX, p.p, nullptr, "shown.pix"));
  // Both the missing directory and the null path must give the same line, with the display name in
  // place of the path.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "File open error:shown.pix\nFile open error:shown.pix\n");
  EXPECT_FALSE(testutil::fileExists(missing));
  // Data that cannot be written out is a failed save too.
  EXPECT_FALSE(imgtest::writeWith(savePIX, p.p, "/dev/full", "full.pix"));
}
