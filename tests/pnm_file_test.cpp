// Binary PNM readers and writer: headers as other programs write them, the
// maxval rescaling, failed loads, the magic-token stops, and valid output for
// every sample format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "PixFormats.h"
#include "TovuPixmap.h"
#include "image_file_test_util.h"
#include "owned_pixmaps.h"
#include "test_preamble.h"

namespace {

// Valid only for 8-bit pixmaps. Widening to int makes gtest print numbers, and the cast on the
// first factor carries the whole product out in size_t.
std::vector<int> samples8(TovuPixmap p) {
  size_t n = (size_t)p.width * p.height * p.spp;
  return std::vector<int>(p.data, p.data + n);
}

// Reads the samples in host order, as the loaders store them, so the file's byte order must
// already have been undone.
std::vector<int> samples16(TovuPixmap p) {
  const uint16_t *s = reinterpret_cast<const uint16_t *>(p.data);
  return std::vector<int>(s, s + (size_t)p.width * p.height * p.spp);
}

TEST(PnmRead, HeaderLayouts) {
  OwnedPixmaps own;
  TempDir dir;
  // The first four bytes are newline, space, tab and carriage return. A reader that skipped more
  // than the single whitespace byte after maxval would swallow pixels and come up short of the 12
  // bytes.
  const std::string raster = bytes({10, 32, 9, 13, 0, 255, 1, 2, 3, 4, 5, 6});
  // Comments may follow the magic, follow a number on its line, or start without a space after the
  // sign. The header may end in any one whitespace byte, a carriage return included.
  const std::string headers[] = {
      "P6\n2\n2\n255\n",
      "P6 2 2 255 ",
      "P6\n# written by a scanner\n2 # width\n\t2\n#maxval follows\n255\r",
      "P6\r\n2 2\r\n255\n",
  };
  for (const std::string &h : headers) {
    writeFile(dir.file("a.ppm"), h + raster);
    TovuPixmap p = own(loadPPM(dir.file("a.ppm").c_str()));
    ASSERT_NE(p.data, nullptr) << h;
    EXPECT_EQ(p.width, 2);
    EXPECT_EQ(p.height, 2);
    EXPECT_EQ(p.spp, 3);
    EXPECT_EQ(p.bps, 8);
    EXPECT_EQ(p.xdisplace, -1);
    // Raster bytes with whitespace values are pixel data.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(p.data), 12), raster) << h;
  }
}

TEST(PnmRead, SmallMaxvalsStretchToFullRange) {
  OwnedPixmaps own;
  TempDir dir;
  // The expected values agree with v * 256 / maxval cut to a whole number and limited to 255. For
  // maxval 100, 1 gives 2.56 and so 2, 50 gives 128, and 100 gives 256 and so 255. Rounding v *
  // 255 / maxval instead would turn the 1 into 3. Samples above maxval, such as 201 of 200, become
  // 255.
  struct Case {
    int maxval;
    std::vector<int> in, out;
  } cases[] = {
      {15, {0, 1, 8, 15}, {0, 17, 136, 255}},
      {100, {1, 50, 100, 0}, {2, 128, 255, 0}},
      {1, {0, 1, 1, 0}, {0, 255, 255, 0}},
      {255, {0, 1, 254, 255}, {0, 1, 254, 255}},
      {200, {201, 250, 255, 199}, {255, 255, 255, 254}},
  };
  for (const Case &c : cases) {
    std::string file = "P5\n4 1\n" + std::to_string(c.maxval) + "\n";
    for (int v : c.in) file += (char)v;
    writeFile(dir.file("g.pgm"), file);
    TovuPixmap p = own(loadPGM(dir.file("g.pgm").c_str()));
    ASSERT_NE(p.data, nullptr) << c.maxval;
    EXPECT_EQ(p.spp, 1);
    EXPECT_EQ(p.bps, 8);
    EXPECT_EQ(samples8(p), c.out) << "maxval " << c.maxval;
  }
}

TEST(PnmRead, TwoByteSamplesLoadAs16Bit) {
  OwnedPixmaps own;
  TempDir dir;
  // A maxval above 255 means two bytes a sample, high byte first, so 0x12 0x34 must load as
  // 0x1234.
  writeFile(dir.file("w.pgm"), "P5 3 1 65535\n" + bytes({0x00, 0x00, 0x12, 0x34, 0xff, 0xff}));
  TovuPixmap p = own(loadPGM(dir.file("w.pgm").c_str()));
  ASSERT_NE(p.data, nullptr);
  EXPECT_EQ(p.bps, 16);
  EXPECT_EQ(samples16(p), (std::vector<int>{0, 0x1234, 65535}));

  // maxval 1000: scaled so that 1000 is 65535, rounded; above maxval limited.
  writeFile(dir.file("k.ppm"),
            "P6 2 1 1000\n" + bytes({0, 0, 0, 1, 0x01, 0xf4, 0x03, 0xe8, 0x03, 0xe9, 0xff, 0xff}));
  p = own(loadPPM(dir.file("k.ppm").c_str()));
  ASSERT_NE(p.data, nullptr);
  EXPECT_EQ(p.bps, 16);
  EXPECT_EQ(p.spp, 3);
  // With maxval 1000, 1 gives 65.535 and so 66, and 500 (0x01f4) gives 32767.5 and so 32768. 1001
  // and 65535 both exceed maxval and end at 65535.
  EXPECT_EQ(samples16(p), (std::vector<int>{0, 66, 32768, 65535, 65535, 65535}));
}

TEST(PnmRead, UnusableFilesFailWithOneLineNamingTheFile) {
  OwnedPixmaps own;
  TempDir dir;
  const std::string name = dir.file("bad.ppm");
  // A 2 x 2 colour raster takes 12 bytes, or 24 at two bytes a sample. The cases with a bad number
  // in the header mostly carry a raster of full length, so that the header alone is the reason to
  // fail.
  const std::string cases[] = {
      "P6\n2 2\n0\n" + std::string(12, 'x'),       // maxval 0
      "P6\n2 2\n70000\n" + std::string(24, 'x'),   // maxval above 65535
      "P6\nwide 2\n255\n" + std::string(12, 'x'),  // width not a number
      "P6\n2 -2\n255\n" + std::string(12, 'x'),    // negative height
      "P6\n2 2\n",                                 // no maxval
      "P6\n2 2\n255",                              // nothing after maxval
      "P6\n0 2\n255\n",                            // no pixels
      "P6\n99999999999 2\n255\n",                  // number too large to hold
      "P6\n2147483647 2147483647\n255\n",          // byte count too large
      "P6\n2 2\n255\n" + std::string(11, 'x'),     // raster one byte short
      "P6\n2 2\n65535\n" + std::string(23, 'x'),   // 16-bit raster one byte short
  };
  for (const std::string &file : cases) {
    writeFile(name, file);
    testing::internal::CaptureStderr();
    TovuPixmap p = own(loadPNM(name.c_str()));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.data, nullptr) << file;
    EXPECT_EQ(p.width, 0);
    EXPECT_EQ(p.bps, 0);
    // rfind with position 0 can match only at the very start, so this tests that the message
    // begins with the file name.
    EXPECT_EQ(err.rfind(name + ": ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  // A directory under an image name opens but cannot be read.
  std::filesystem::create_directory(dir.file("d.ppm"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(own(loadPPM(dir.file("d.ppm").c_str())).data, nullptr);
  // Only the file name prefix is checked here, not the reason that follows it.
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind(dir.file("d.ppm") + ": ", 0), 0u);
  // A file that cannot be opened: the system's reason.
  testing::internal::CaptureStderr();
  EXPECT_EQ(own(loadPPM(dir.file("missing.ppm").c_str())).data, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            dir.file("missing.ppm") + ": No such file or directory\n");
}

// A magic token of no PNM kind is a failed load with one line naming the
// file and what stands there; any kind loads under any PNM name.
TEST(PnmRead, WrongMagicIsAFailedLoad) {
  OwnedPixmaps own;
  TempDir dir;
  // The whole token is compared, so P66 does not pass as P6. A byte that cannot be printed, such
  // as 0x89, appears as a question mark, and a file of whitespace alone counts as empty.
  const struct {
    std::string bytes, reason;
  } bad[] = {
      {"Q6\n1 1\n255\n" + bytes({1, 2, 3}),
       "not a PNM image (magic \"Q6\"; P1 to P7, PF or Pf expected)"},
      {"P66\n1 1\n255\n" + bytes({1, 2, 3}),
       "not a PNM image (magic \"P66\"; P1 to P7, PF or Pf expected)"},
      {"P8\n1 1\n255\n1 2 3\n", "not a PNM image (magic \"P8\"; P1 to P7, PF or Pf expected)"},
      {"\x89PNG\r\n\x1a\n", "not a PNM image (magic \"?PNG\"; P1 to P7, PF or Pf expected)"},
      {"", "holds no PNM image (it is empty)"},
      {"\n \n", "holds no PNM image (it is empty)"},
  };
  const std::string name = dir.file("bad.ppm");
  for (const auto &c : bad) {
    writeFile(name, c.bytes);
    testing::internal::CaptureStderr();
    EXPECT_EQ(own(loadPPM(name.c_str())).data, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), name + ": " + c.reason + "\n");
  }
  // The content decides the layout, not the name or the loader: P5 read through loadPPM stays at
  // one sample a pixel, and P6 read through loadPGM keeps its three.
  writeFile(dir.file("grey.ppm"), "P5\n1 1\n255\n" + bytes({7}));
  writeFile(dir.file("colour.pgm"), "P6\n1 1\n255\n" + bytes({1, 2, 3}));
  TovuPixmap grey = own(loadPPM(dir.file("grey.ppm").c_str()));
  ASSERT_NE(grey.data, nullptr);
  EXPECT_EQ(grey.spp, 1);
  EXPECT_EQ(samples8(grey), std::vector<int>{7});
  TovuPixmap colour = own(loadPGM(dir.file("colour.pgm").c_str()));
  ASSERT_NE(colour.data, nullptr);
  EXPECT_EQ(samples8(colour), (std::vector<int>{1, 2, 3}));
}

// ---- writing ----------------------------------------------------------------

std::string saved(TovuPixmap p, const TempDir &dir) {
  std::string path = dir.file("out.pnm");
  // EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
  // function that returns a string.
  EXPECT_TRUE(imgtest::writeWith(savePGM, p, path.c_str(), path.c_str()));
  return readFile(path);
}

TEST(PnmWrite, EightBitColourIsHeaderAndBuffer) {
  OwnedPixmaps own;
  TempDir dir;
  TovuPixmap p = own(newPixmap(2, 1, 3, 8));
  const std::string raster = bytes({1, 2, 3, 250, 10, 32});
  std::memcpy(p.data, raster.data(), 6);
  // savePGM picks the kind from the pixmap, here P6 for three samples, and puts width and height
  // on lines of their own. The 10 and 32 in the raster go out unchanged although they are
  // whitespace values.
  EXPECT_EQ(saved(p, dir), "P6\n2\n1\n255\n" + raster);
}

TEST(PnmWrite, EveryFormatGivesValidPnm) {
  OwnedPixmaps own;
  TempDir dir;
  TovuPixmap grey = own(newPixmap(3, 1, 1, 8));
  grey.data[0] = 0;
  grey.data[1] = 128;
  grey.data[2] = 255;
  EXPECT_EQ(saved(grey, dir), "P5\n3\n1\n255\n" + bytes({0, 128, 255}));

  TovuPixmap rgba = own(newPixmap(1, 1, 4, 8));
  std::memcpy(rgba.data, "\x01\x02\x03\x04", 4);
  // PNM of this kind has no alpha, so the fourth sample is dropped.
  EXPECT_EQ(saved(rgba, dir), "P6\n1\n1\n255\n" + bytes({1, 2, 3}));

  TovuPixmap ga16 = own(newPixmap(2, 1, 2, 16));
  // Grey with alpha: 7 and 9 are the alpha values and must not appear in the output, while the
  // grey samples are written high byte first.
  uint16_t s16[] = {0x1234, 7, 0xfffe, 9};
  std::memcpy(ga16.data, s16, sizeof s16);
  EXPECT_EQ(saved(ga16, dir), "P5\n2\n1\n65535\n" + bytes({0x12, 0x34, 0xff, 0xfe}));

  const float nan = std::numeric_limits<float>::quiet_NaN();
  TovuPixmap f = own(newPixmap(2, 1, 3, 32));
  // Floats are written as 16 bits, limited to 0..1: 0.5 gives 32768 (0x8000) and 0.25 gives 16384
  // (0x4000). NaN needs care, since every ordered comparison with it is false; it must come out as
  // 0.
  float fs[] = {-0.5f, 0.5f, 1.0f, 2.0f, nan, 0.25f};
  std::memcpy(f.data, fs, sizeof fs);
  EXPECT_EQ(saved(f, dir), "P6\n2\n1\n65535\n" +
                               bytes({0, 0, 0x80, 0x00, 0xff, 0xff, 0xff, 0xff, 0, 0, 0x40, 0x00}));
}

TEST(PnmWrite, SixteenBitRoundTrip) {
  OwnedPixmaps own;
  TempDir dir;
  TovuPixmap p = own(newPixmap(3, 2, 3, 16));
  uint16_t *s = reinterpret_cast<uint16_t *>(p.data);
  // The two bytes of a sample differ, as in 0x0001 and 0x0f10, so a swap on only one side would
  // show. The last sum is 65536, which the cast wraps to 0.
  for (int i = 0; i < 18; ++i) s[i] = (uint16_t)(i * 3855 + 1);
  std::string path = dir.file("w.ppm");
  ASSERT_TRUE(imgtest::writeWith(savePGM, p, path.c_str(), path.c_str()));
  TovuPixmap back = own(loadPPM(path.c_str()));
  ASSERT_NE(back.data, nullptr);
  EXPECT_EQ(back.bps, 16);
  EXPECT_EQ(samples16(back), samples16(p));
}

TEST(PnmWrite, FailuresAreReported) {
  OwnedPixmaps own;
  TovuPixmap p = own(newPixmap(64, 64, 3, 8));
  EXPECT_FALSE(imgtest::writeWith(savePGM, p, nullptr, "out.ppm"));
  EXPECT_FALSE(imgtest::writeWith(savePGM, p, "/nonexistent-dir/out.ppm", "out.ppm"));
  EXPECT_FALSE(imgtest::writeWith(savePGM, p, "/dev/full", "out.ppm"));  // every write fails
  // The copy shares its raster with p, and only p is registered with own, so the buffer has a
  // single owner.
  TovuPixmap bad = p;
  bad.bps = 12;
  testing::internal::CaptureStderr();
  // /dev/null accepts every write, so the failure can come only from the depth of 12 bits.
  EXPECT_FALSE(imgtest::writeWith(savePGM, bad, "/dev/null", "out.ppm"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("out.ppm"), std::string::npos);
}

}  // namespace
