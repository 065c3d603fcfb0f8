// The PIC writer.
#include <gtest/gtest.h>

#include "PixFormats.h"
#include "image_file_test_util.h"
#include "test_preamble.h"

using imgtest::Owned;
using imgtest::patternPixmap;
using imgtest::rasterBytes;

// Pins the PIC format from the writer's side: eight bytes of width and height as big-endian 32-bit
// integers, then the pixmap's buffer unchanged. The failure tests fix the return value, the
// wording and the stream of each message.
TEST(PicFile, WritesBigEndianSizeThenTheRawBuffer) {
  TempDir dir;
  struct Case {
    int w, h, spp, bps;
    std::string header;
  };
  // The explicit length 8 keeps the zero bytes, at which a plain literal would end. Height 70000
  // is 0x00011170, so a writer that kept only 16 bits would fail here.
  const Case cases[] = {
      {640, 480, 1, 8, std::string("\x00\x00\x02\x80\x00\x00\x01\xe0", 8)},
      {4, 2, 3, 8, std::string("\0\0\0\x04\0\0\0\x02", 8)},
      {3, 70000, 2, 16, std::string("\0\0\0\x03\x00\x01\x11\x70", 8)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    Owned p(patternPixmap(c.w, c.h, c.spp, c.bps));
    std::string path = dir.file("out.pic");
    ASSERT_TRUE(imgtest::writeWith(savePIC, p.p, path.c_str(), path.c_str()));
    std::string bytes = readFile(path);
    EXPECT_EQ(bytes.size(), 8 + imgtest::rasterSize(p.p));
    EXPECT_EQ(bytes.substr(0, 8), c.header);
    EXPECT_TRUE(bytes.substr(8) == rasterBytes(p.p));
  }
}

TEST(PicFile, FailedOpenIsReportedOnStderr) {
  TempDir dir;
  Owned p(patternPixmap(2, 2, 3, 8));
  std::string missing = dir.file("no/dir/out.pic");
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  // The message shows the last argument, not the path that was tried.
  EXPECT_FALSE(imgtest::writeWith(savePIC, p.p, missing.c_str(), "out.pic"));
  EXPECT_FALSE(imgtest::writeWith(savePIC, p.p, nullptr, "out.pic"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "File open error:out.pic\nFile open error:out.pic\n");
  EXPECT_FALSE(testutil::fileExists(missing));
}

TEST(PicFile, FailedCloseIsReportedOnStdout) {
  Owned p(patternPixmap(2, 2, 3, 8));
  testing::internal::CaptureStdout();
  // /dev/full opens normally but refuses written data, so the failure comes after the open.
  EXPECT_FALSE(imgtest::writeWith(savePIC, p.p, "/dev/full", "full.pic"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "File close error...\n");
}
