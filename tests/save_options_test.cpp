// How the writers follow the save options: JPEG quality and chroma
// subsampling, TIFF compression and predictor, PNG zlib level. Each file is
// read back by the project's own reader and looked at by an independent
// program (ImageMagick's identify, libtiff's tiffinfo), and the defaults
// give the files written before the options existed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "PixFileIO.h"
#include "image_file_test_util.h"
#include "test_preamble.h"

using imgtest::contains;
using imgtest::Owned;
using imgtest::putSample;
using imgtest::rasterBytes;
using imgtest::sampleAt;

namespace {

const std::string kFixtures = std::string(SOURCE_DIR) + "/tests/fixtures/";

std::string imagemagick(const char *tool) {
  const std::string real = std::string("/usr/bin/") + tool;
  return access(real.c_str(), X_OK) == 0 ? real : tool;
}

// Saturated blocks with sharp colour edges: where halved chroma shows most.
// 16 x 8 is the picture of the fixtures under tests/fixtures.
TovuPixmap colourEdges(int w, int h) {
  TovuPixmap p = newPixmap(w, h, 3, 8);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t *s = p.data + (static_cast<size_t>(y) * w + x) * 3;
      s[0] = x < w / 2 ? 230 : 20;
      s[1] = y < h / 2 ? 200 : 40;
      s[2] = (x / 2 + y / 2) % 2 ? 250 : 10;
    }
  return p;
}

// A smooth picture of any layout, every sample distinct enough that a lossy
// or wrongly predicted file shows.
TovuPixmap gradient(int w, int h, int spp, int bps) {
  TovuPixmap p = newPixmap(w, h, spp, bps);
  const double top = bps == 8 ? 255 : bps == 16 ? 65535 : 1.5;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < spp; c++) {
        double v = (x * (c + 1) + y * (3 - c)) / static_cast<double>(w * 4 + h * 3) * top;
        if (bps != 32) v = std::floor(v);
        putSample(p, (static_cast<size_t>(y) * w + x) * spp + c, v);
      }
  return p;
}

SaveOptions jpegOptions(int quality, int subsampling) {
  SaveOptions o;
  o.quality = quality;
  o.jpegSubsampling = subsampling;
  return o;
}

// The largest difference of a sample between two pixmaps of one layout.
double largestDifference(const TovuPixmap &a, const TovuPixmap &b) {
  double most = 0;
  const size_t n = static_cast<size_t>(a.width) * a.height * a.spp;
  for (size_t i = 0; i < n; i++) most = std::max(most, std::fabs(sampleAt(a, i) - sampleAt(b, i)));
  return most;
}

std::string identify(const std::string &format, const std::string &file) {
  return runShell(imagemagick("identify") + " -format '" + format + "' " + file, "/").out;
}

std::string tiffinfo(const std::string &file) { return runShell("tiffinfo " + file, "/").out; }

}  // namespace

TEST(SaveOptions, JpegQualityAndSubsamplingAsAsked) {
  TempDir dir;
  Owned picture(colourEdges(64, 48));
  const struct {
    int quality, subsampling;
    const char *seen;  // identify's quality estimate and sampling factors
  } cases[] = {
      {0, 0, "100 1x1,1x1,1x1"},  // the default: quality 100, no subsampling
      {90, 0, "90 1x1,1x1,1x1"},   {89, 0, "89 2x2,1x1,1x1"},   {50, 422, "50 2x1,1x1,1x1"},
      {95, 420, "95 2x2,1x1,1x1"}, {20, 444, "20 1x1,1x1,1x1"},
  };
  for (const auto &c : cases) {
    const std::string path =
        dir.file("q" + std::to_string(c.quality) + "_" + std::to_string(c.subsampling) + ".jpg");
    ASSERT_TRUE(savePixmap(picture.p, path.c_str(), jpegOptions(c.quality, c.subsampling)));
    EXPECT_EQ(identify("%Q %[jpeg:sampling-factor]", path), c.seen) << path;
    Owned back(loadPixmap(path.c_str()));
    ASSERT_NE(back.p.data, nullptr) << path;
    EXPECT_EQ(back.p.width, 64);
    EXPECT_EQ(back.p.height, 48);
    EXPECT_EQ(back.p.spp, 3);
  }
  // Lower quality, smaller file.
  auto size = [&](int q, int s) {
    return readFile(dir.file("q" + std::to_string(q) + "_" + std::to_string(s) + ".jpg")).size();
  };
  EXPECT_GT(size(0, 0), size(90, 0));
  EXPECT_GT(size(89, 0), size(50, 422));
}

// Written by the JPEG writer before the subsampling rule: quality 100 and
// 4:2:0, the picture of colourEdges(16, 8).
TEST(SaveOptions, JpegDefaultDiffersFromTodaysFileOnlyInSubsampling) {
  TempDir dir;
  Owned picture(colourEdges(16, 8));
  const std::string old = readFile(kFixtures + "jpg/edges_q100_420.jpg");
  ASSERT_FALSE(old.empty());
  const std::string halved = dir.file("420.jpg"), whole = dir.file("default.jpg");
  ASSERT_TRUE(savePixmap(picture.p, halved.c_str(), jpegOptions(0, 420)));
  ASSERT_TRUE(savePixmap(picture.p, whole.c_str()));
  EXPECT_TRUE(readFile(halved) == old);

  // The mend: the colour edges come back within a few levels, where the
  // old file is off by tens.
  Owned before(loadPixmap((kFixtures + "jpg/edges_q100_420.jpg").c_str()));
  Owned after(loadPixmap(whole.c_str()));
  ASSERT_NE(before.p.data, nullptr);
  ASSERT_NE(after.p.data, nullptr);
  EXPECT_GT(largestDifference(before.p, picture.p), 20);
  EXPECT_LE(largestDifference(after.p, picture.p), 4);
}

TEST(SaveOptions, TiffLosslessCompressionKeepsEverySampleWithItsPredictor) {
  TempDir dir;
  const struct {
    int spp, bps;
    const char *predictor;  // as tiffinfo names it
  } layouts[] = {
      {3, 8, "horizontal differencing 2"},
      {2, 16, "horizontal differencing 2"},
      {4, 32, "floating point predictor 3"},
  };
  const struct {
    TiffCompression compression;
    const char *scheme;
  } schemes[] = {{TiffCompression::lzw, "LZW"}, {TiffCompression::deflate, "AdobeDeflate"}};
  for (const auto &l : layouts) {
    Owned picture(gradient(300, 41, l.spp, l.bps));
    const std::string plain = dir.file("plain.tif");
    ASSERT_TRUE(savePixmap(picture.p, plain.c_str()));
    EXPECT_TRUE(contains(tiffinfo(plain), "Compression Scheme: None"));
    for (const auto &s : schemes) {
      SaveOptions o;
      o.tiffCompression = s.compression;
      const std::string path = dir.file(std::string(s.scheme) + std::to_string(l.bps) + ".tif");
      ASSERT_TRUE(savePixmap(picture.p, path.c_str(), o));
      const std::string info = tiffinfo(path);
      EXPECT_TRUE(contains(info, std::string("Compression Scheme: ") + s.scheme));
      EXPECT_TRUE(contains(info, std::string("Predictor: ") + l.predictor));
      EXPECT_LT(readFile(path).size(), readFile(plain).size() / 2) << path;
      Owned back(loadPixmap(path.c_str()));
      ASSERT_NE(back.p.data, nullptr) << path;
      EXPECT_EQ(back.p.spp, l.spp);
      EXPECT_EQ(back.p.bps, l.bps);
      EXPECT_TRUE(rasterBytes(back.p) == rasterBytes(picture.p)) << path;
      // An independent decoder sees the same picture as the uncompressed file.
      auto same =
          runShell(imagemagick("compare") + " -metric AE " + path + " " + plain + " null:", "/");
      EXPECT_EQ(same.err, "0") << path;
    }
  }
}

TEST(SaveOptions, TiffJpegCompressionForEightBitImages) {
  TempDir dir;
  const struct {
    int spp, subsampling;
    const char *photometric, *sampling;  // as tiffinfo names them ("": none)
  } cases[] = {
      {3, 0, "YCbCr", "YCbCr Subsampling: 1, 1"},
      {3, 420, "YCbCr", "YCbCr Subsampling: 2, 2"},
      {1, 0, "min-is-black", ""},
      {2, 0, "min-is-black", ""},
      {4, 0, "RGB color", ""},
  };
  for (const auto &c : cases) {
    Owned picture(gradient(64, 48, c.spp, 8));
    SaveOptions o = jpegOptions(0, c.subsampling);
    o.tiffCompression = TiffCompression::jpeg;
    const std::string path =
        dir.file("jpeg" + std::to_string(c.spp) + "_" + std::to_string(c.subsampling) + ".tif");
    ASSERT_TRUE(savePixmap(picture.p, path.c_str(), o));
    const std::string info = tiffinfo(path);
    EXPECT_TRUE(contains(info, "Compression Scheme: JPEG"));
    EXPECT_TRUE(contains(info, std::string("Photometric Interpretation: ") + c.photometric));
    if (*c.sampling) {
      EXPECT_TRUE(contains(info, c.sampling));
    }
    // The project's reader and libvips decode it to the picture, within what
    // quality 100 loses.
    const std::string png = dir.file("back.png");
    ASSERT_EQ(runShell("vips copy " + path + " " + png, "/").status, 0);
    for (const std::string &file : {path, png}) {
      Owned back(loadPixmap(file.c_str()));
      ASSERT_NE(back.p.data, nullptr) << file;
      ASSERT_EQ(back.p.spp, c.spp) << file;
      EXPECT_LE(largestDifference(back.p, picture.p), c.subsampling == 420 ? 12 : 4) << file;
    }
  }
}

TEST(SaveOptions, TiffJpegRefusesDeeperSamplesWithOneLine) {
  TempDir dir;
  SaveOptions o;
  o.tiffCompression = TiffCompression::jpeg;
  for (int bps : {16, 32}) {
    Owned picture(gradient(8, 8, 3, bps));
    const std::string path = dir.file("deep.tif");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(savePixmap(picture.p, path.c_str(), o));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(contains(err, path + ": TIFF JPEG compression takes 8-bit images only"));
    EXPECT_FALSE(testutil::fileExists(path));
  }
}

// Written by the TIFF writer before the compression options: the picture
// of colourEdges(16, 8), uncompressed.
TEST(SaveOptions, TiffDefaultIsTodaysFile) {
  TempDir dir;
  Owned picture(colourEdges(16, 8));
  const std::string path = dir.file("default.tif");
  ASSERT_TRUE(savePixmap(picture.p, path.c_str()));
  const std::string old = readFile(kFixtures + "tif/edges_uncompressed.tif");
  ASSERT_FALSE(old.empty());
  EXPECT_TRUE(readFile(path) == old);
}

// The zlib stream's header records the level class it was made with
// (RFC 1950, FLEVEL): 0 for levels 0 and 1, 1 for 2 to 5, 2 for 6, 3 for 7
// to 9.
int zlibLevelClass(const std::string &png) {
  const size_t idat = png.find("IDAT");
  return idat == std::string::npos || idat + 6 > png.size()
             ? -1
             : static_cast<unsigned char>(png[idat + 5]) >> 6;
}

TEST(SaveOptions, PngLevelAsAsked) {
  TempDir dir;
  Owned picture(gradient(300, 200, 3, 16));
  auto save = [&](int level) {
    SaveOptions o;
    o.pngLevel = level;
    const std::string path = dir.file("level" + std::to_string(level) + ".png");
    EXPECT_TRUE(savePixmap(picture.p, path.c_str(), o));
    Owned back(loadPixmap(path.c_str()));
    EXPECT_TRUE(back.p.data && rasterBytes(back.p) == rasterBytes(picture.p)) << path;
    return readFile(path);
  };
  const std::string none = save(0), fast = save(1), usual = save(6), best = save(9);
  EXPECT_EQ(zlibLevelClass(none), 0);
  EXPECT_EQ(zlibLevelClass(usual), 2);
  EXPECT_EQ(zlibLevelClass(best), 3);
  EXPECT_GT(none.size(), fast.size());
  EXPECT_GT(fast.size(), best.size());
  // Level 0 stores the rows: at least the raster's size.
  EXPECT_GE(none.size(), rasterBytes(picture.p).size());
  // The default is level 6, the file written before the option.
  EXPECT_TRUE(save(-1) == usual);
}
