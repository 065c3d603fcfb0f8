// Four-ink JPEG files (CMYK and YCCK) load as the RGB picture other programs
// see in them without a profile.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "PixFileIO.h"
#include "image_file_test_util.h"
#include "owned_pixmaps.h"
#include "test_preamble.h"

namespace {

const char kConvert[] = "/usr/bin/convert";

// A shell command with redirections of its own (runShell adds its own).
testutil::RunResult shell(const std::string &command, const std::string &cwd) {
  return runShell("{ " + command + "; }", cwd);
}

// The largest difference between two 8-bit pictures of the same layout.
int largestDifference(const TovuPixmap &a, const TovuPixmap &b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.spp, b.spp);
  EXPECT_EQ(a.bps, 8);
  EXPECT_EQ(b.bps, 8);
  if (a.width != b.width || a.height != b.height || a.spp != b.spp) return 256;
  int most = 0;
  for (size_t i = 0; i < imgtest::rasterSize(a); ++i)
    most = std::max(most, std::abs(a.data[i] - b.data[i]));
  return most;
}

// Writes `inks` (four samples a pixel) as a JPEG stored in `space` (CMYK or
// YCCK), with or without the Adobe marker.
void writeInks(const std::string &path, int w, int h, const std::vector<JSAMPLE> &inks,
               J_COLOR_SPACE space, bool adobe) {
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, space);
  cinfo.write_Adobe_marker = adobe ? TRUE : FALSE;
  jpeg_set_quality(&cinfo, 100, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  for (int y = 0; y < h; ++y) {
    JSAMPROW row = const_cast<JSAMPLE *>(&inks[static_cast<size_t>(y) * w * 4]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(f);
}

// Every ink level across the picture, K growing downwards.
std::vector<JSAMPLE> inkPattern(int w, int h) {
  std::vector<JSAMPLE> inks;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c : {x * 255 / (w - 1), (w - 1 - x) * 255 / (w - 1), (x * 7 + y * 3) % 256,
                    y * 255 / (h - 1)})
        inks.push_back(static_cast<JSAMPLE>(c));
  return inks;
}

// ImageMagick's CMYK JPEG (inverted inks, Adobe marker), and YCCK written
// by libjpeg: both load as ImageMagick reads them to RGB.
TEST(JpegInks, LoadAsImageMagickSeesThem) {
  ASSERT_EQ(access(kConvert, X_OK), 0) << "ImageMagick is missing: run tools/setup.sh --test";
  OwnedPixmaps own;
  TempDir dir;
  auto r = shell(std::string(kConvert) +
                     " -size 24x16 gradient:yellow-navy -colorspace CMYK -quality 100 cmyk.jpg",
                 dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  writeInks(dir.file("ycck.jpg"), 24, 16, inkPattern(24, 16), JCS_YCCK, true);
  writeInks(dir.file("adobe.jpg"), 24, 16, inkPattern(24, 16), JCS_CMYK, true);
  for (const char *name : {"cmyk.jpg", "ycck.jpg", "adobe.jpg"}) {
    const std::string ref = std::string(name) + ".ppm";
    r = shell(std::string(kConvert) + " " + name + " -colorspace sRGB -depth 8 " + ref, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    TovuPixmap want = own(loadPixmap(dir.file(ref).c_str()));
    TovuPixmap got = own(loadPixmap(dir.file(name).c_str()));
    ASSERT_NE(got.data, nullptr) << name;
    ASSERT_NE(want.data, nullptr) << ref;
    EXPECT_LE(largestDifference(got, want), 1) << name;
  }
}

// Without the Adobe marker the inks are stored as they are: 0 is no ink.
TEST(JpegInks, PlainCmykIsNotInverted) {
  OwnedPixmaps own;
  TempDir dir;
  const int w = 16, h = 8;
  std::vector<JSAMPLE> inks = inkPattern(w, h);
  writeInks(dir.file("plain.jpg"), w, h, inks, JCS_CMYK, false);
  TovuPixmap got = own(loadPixmap(dir.file("plain.jpg").c_str()));
  ASSERT_NE(got.data, nullptr);
  ASSERT_EQ(got.spp, 3);
  // Quality 100 keeps every ink within a few levels.
  int most = 0;
  for (size_t p = 0; p < static_cast<size_t>(w) * h; ++p)
    for (int c = 0; c < 3; ++c) {
      const double want = (255.0 - inks[4 * p + c]) * (255.0 - inks[4 * p + 3]) / 255.0;
      most = std::max(most, static_cast<int>(std::abs(got.data[3 * p + c] - want) + 0.5));
    }
  EXPECT_LE(most, 4);
}

}  // namespace
