// Images of every format saved and loaded through savePixmap and
// loadPixmap, and through the program.
#include <gtest/gtest.h>

#include "PixFileIO.h"
#include "PixFormats.h"
#include "image_file_test_util.h"
#include "test_preamble.h"

using imgtest::contains;
using imgtest::Owned;
using imgtest::patternPixmap;
using imgtest::rasterBytes;

// Each format has its own wording for a file that won't open, and a failed save must return false
// as well as print it with the full target path.
TEST(ImageFormatSave, MissingDirectoryFailsWithEachWritersMessage) {
  TempDir dir;
  Owned p(patternPixmap(8, 8, 3, 8));
  struct Case {
    const char *name;
    const char *message;
  };
  const Case cases[] = {
      {"out.pix", "File open error:%s\n"}, {"out.pic", "File open error:%s\n"},
      {"out.tif", "%s: Cannot open"},      {"out.png", "File open error:%s\n"},
      {"out.jpg", "can't open %s\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing creates `missing`, so the open fails for each name whatever the extension.
    std::string target = dir.file(std::string("missing/") + c.name);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(savePixmap(p.p, target.c_str()));
    std::string err = testing::internal::GetCapturedStderr();
    std::string message = c.message;
    // The two characters "%s" give way to the target, so the path itself is checked along with the
    // words around it.
    message.replace(message.find("%s"), 2, target);
    EXPECT_TRUE(contains(err, message));
  }
}

TEST(ImageFormatSave, EveryFormatRoundTripsThroughTheDispatcher) {
  TempDir dir;
  // The pattern gives neighbouring bytes different values, so swapped or dropped bytes in the
  // 16-bit samples would show in the comparison below.
  Owned in(patternPixmap(12, 10, 3, 16));
  // The lossless formats keep 16-bit samples; JPEG comes back as 8-bit.
  for (const char *name : {"a.pix", "a.tif", "a.png", "a.jpg"}) {
    SCOPED_TRACE(name);
    std::string path = dir.file(name);
    ASSERT_TRUE(savePixmap(in.p, path.c_str()));
    Owned out(loadPixmap(path.c_str()));
    ASSERT_NE(out.p.data, nullptr);
    EXPECT_EQ(out.p.width, 12);
    EXPECT_EQ(out.p.height, 10);
    EXPECT_EQ(out.p.spp, 3);
    if (std::string(name) == "a.jpg") {
      EXPECT_EQ(out.p.bps, 8);
    } else {
      EXPECT_EQ(out.p.bps, 16);
      // Comparing inside EXPECT_TRUE keeps a failure from printing both rasters, 12 * 10 * 3 * 2 =
      // 720 bytes each.
      EXPECT_TRUE(rasterBytes(out.p) == rasterBytes(in.p));
    }
  }
}

TEST(ImageFormatSave, ProgramConvertsA16BitTiffToJpegAndPng) {
  TempDir dir;
  testutil::writeCurveSet(dir.path());
  Owned in(patternPixmap(16, 8, 3, 16));
  std::string tif = dir.file("photo16.tif");
  // The input comes straight from the TIFF writer, and the program then finds it by its bare name
  // because it runs in the same directory.
  ASSERT_TRUE(imgtest::writeWith(saveTIFF, in.p, tif.c_str(), tif.c_str()));
  for (const char *out : {"out.jpg", "out.png"}) {
    SCOPED_TRACE(out);
    auto r = testutil::runMain({"photo16.tif", out}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    Owned result(loadPixmap(dir.file(out).c_str()));
    ASSERT_NE(result.p.data, nullptr);
    EXPECT_EQ(result.p.width, 16);
    EXPECT_EQ(result.p.height, 8);
    EXPECT_EQ(result.p.spp, 3);
  }
}
