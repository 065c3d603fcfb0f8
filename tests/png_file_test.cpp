// The PNG reader and writer, with fixtures written through libpng itself.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "PixFormats.h"
#include "image_file_test_util.h"
#include "png_fixture.h"
#include "test_preamble.h"

using imgtest::contains;
using imgtest::Owned;
using imgtest::patternPixmap;
using imgtest::putSample;
using imgtest::rasterBytes;
using imgtest::rasterSize;
using imgtest::sampleAt;

namespace {

// Runs the load with stderr captured, so that a message it prints can be checked or shown. The
// text is written to err only after the load returns, and the pixmap comes back unowned: the
// caller wraps it in Owned or expects it to be empty.
TovuPixmap loadQuietly(const std::string &path, std::string *err) {
  testing::internal::CaptureStderr();
  TovuPixmap p = loadPNG(path.c_str());
  *err = testing::internal::GetCapturedStderr();
  return p;
}

}  // namespace

TEST(PngFile, RoundTripKeeps8And16BitSamplesOfEveryLayout) {
  TempDir dir;
  for (int bps : {8, 16}) {
    for (int spp = 1; spp <= 4; spp++) {
      SCOPED_TRACE(testing::Message() << "spp " << spp << " bps " << bps);
      Owned in(patternPixmap(9, 5, spp, bps));
      std::string path = dir.file("out.png");
      // writeWith takes the path to write and, after it, the name used in messages; here they are
      // the same.
      ASSERT_TRUE(imgtest::writeWith(savePNG, in.p, path.c_str(), path.c_str()));
      Owned out(loadPNG(path.c_str()));
      ASSERT_NE(out.p.data, nullptr);
      EXPECT_EQ(out.p.width, 9);
      EXPECT_EQ(out.p.height, 5);
      EXPECT_EQ(out.p.spp, spp);
      EXPECT_EQ(out.p.bps, bps);
      // The loader puts the origin at the middle of the picture: minus half of each size in whole
      // numbers, so 9 gives -4 and 5 gives -2.
      EXPECT_EQ(out.p.xdisplace, -4);
      EXPECT_EQ(out.p.ydisplace, -2);
      EXPECT_TRUE(rasterBytes(out.p) == rasterBytes(in.p));
    }
  }
}

TEST(PngFile, FloatsAreWrittenAs16BitClampedToTheUnitRange) {
  TempDir dir;
  // Three by two pixels of two samples make 12 values, and the second sample of each pixel is
  // converted just like the first.
  Owned in(newPixmap(3, 2, 2, 32));
  const double values[] = {-0.5, 0.0, 0.25, 0.5, 1.0, 1.5, 1e-6, 0.999, 2.0, -3.0, 0.1, 0.75};
  for (size_t i = 0; i < 12; i++) putSample(in.p, i, values[i]);
  std::string path = dir.file("float.png");
  ASSERT_TRUE(imgtest::writeWith(savePNG, in.p, path.c_str(), path.c_str()));
  Owned out(loadPNG(path.c_str()));
  ASSERT_NE(out.p.data, nullptr);
  EXPECT_EQ(out.p.bps, 16);
  EXPECT_EQ(out.p.spp, 2);
  // Each value is limited to 0..1, multiplied by 65535 and rounded to nearest: 0.25 gives 16383.75
  // and so 16384, 0.5 gives 32767.5 and so 32768, 0.999 gives 65469. The tiny 1e-6 comes to 0.07
  // and so 0.
  const double expected[] = {0, 0, 16384, 32768, 65535, 65535, 0, 65469, 65535, 0, 6554, 49151};
  for (size_t i = 0; i < 12; i++) EXPECT_EQ(sampleAt(out.p, i), expected[i]) << "sample " << i;
}

TEST(PngFile, ExpandsPaletteLowBitDepthAndInterlacedFiles) {
  struct Case {
    const char *what;
    PngFixture f;
    int spp;
    std::string raster;
  };
  const std::vector<png_color> palette = {{10, 20, 30}, {200, 100, 0}, {0, 0, 255}, {1, 2, 3}};
  // Packed bytes are read from the high bits down. 0x1b is 00 01 10 11, palette entries 0 to 3;
  // only the first two have an alpha, so the others become 255. Grey is stretched to the full
  // range: a 4-bit 1 gives 17 and 8 gives 136. The last four bits of 0x80 are padding, since the
  // row has three pixels.
  const Case cases[] = {
      {"8-bit palette",
       {3, 1, 8, PNG_COLOR_TYPE_PALETTE, {bytes({2, 0, 1})}, palette},
       3,
       bytes({0, 0, 255, 10, 20, 30, 200, 100, 0})},
      {"2-bit palette with transparency",
       {4, 1, 2, PNG_COLOR_TYPE_PALETTE, {bytes({0x1b})}, palette, bytes({0, 128})},
       4,
       bytes({10, 20, 30, 0, 200, 100, 0, 128, 0, 0, 255, 255, 1, 2, 3, 255})},
      {"1-bit grey",
       {8, 2, 1, PNG_COLOR_TYPE_GRAY, {bytes({0xa5}), bytes({0x0f})}},
       1,
       bytes({255, 0, 255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 255, 255, 255})},
      {"4-bit grey",
       {3, 1, 4, PNG_COLOR_TYPE_GRAY, {bytes({0x1f, 0x80})}},
       1,
       bytes({17, 255, 136})},
      {"interlaced RGB",
       {3,
        3,
        8,
        PNG_COLOR_TYPE_RGB,
        {bytes({1, 2, 3, 4, 5, 6, 7, 8, 9}), bytes({10, 11, 12, 13, 14, 15, 16, 17, 18}),
         bytes({19, 20, 21, 22, 23, 24, 25, 26, 27})},
        {},
        "",
        true},
       3,
       bytes({1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
              15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27})},
  };
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir.file("in.png");
    writePngFixture(path, c.f);
    std::string err;
    Owned p(loadQuietly(path, &err));
    ASSERT_NE(p.p.data, nullptr) << err;
    EXPECT_EQ(p.p.width, static_cast<int>(c.f.w));
    EXPECT_EQ(p.p.height, static_cast<int>(c.f.h));
    // Whatever the depth in the file, these cases all arrive as 8-bit samples, so the expected
    // rasters hold one byte a sample.
    EXPECT_EQ(p.p.bps, 8);
    EXPECT_EQ(p.p.spp, c.spp);
    EXPECT_EQ(rasterBytes(p.p), c.raster);
  }
}

TEST(PngFile, Reads16BitFilesInHostOrder) {
  TempDir dir;
  std::string path = dir.file("grey16.png");
  // The fixture bytes are in file order, high byte first. A reader that left them unswapped on a
  // little-endian machine would give 0x3412 for the first sample.
  writePngFixture(path, {2, 1, 16, PNG_COLOR_TYPE_GRAY, {bytes({0x12, 0x34, 0xff, 0x01})}});
  Owned p(loadPNG(path.c_str()));
  ASSERT_NE(p.p.data, nullptr);
  EXPECT_EQ(sampleAt(p.p, 0), 0x1234);
  EXPECT_EQ(sampleAt(p.p, 1), 0xff01);
}

TEST(PngFile, DamagedFilesAreFailedLoadsWithAMessage) {
  TempDir dir;
  std::string good = dir.file("good.png");
  Owned img(patternPixmap(40, 30, 3, 8));
  ASSERT_TRUE(imgtest::writeWith(savePNG, img.p, good.c_str(), good.c_str()));
  const std::string file = testutil::readFile(good);
  std::string corrupt = file;
  // The data begins four bytes after the start of the chunk name, so offset 20 falls inside the
  // compressed stream and leaves the chunk's length and name intact.
  corrupt[file.find("IDAT") + 20] ^= 0x55;  // the chunk's checksum no longer matches
  struct Case {
    const char *what;
    std::string bytes;
    const char *message;
  };
  // The first 8 bytes are the whole PNG signature, so that case gets past the file type check and
  // fails later. For the libpng errors only the prefix is compared, which leaves the wording after
  // it free.
  const Case cases[] = {
      {"not a PNG", "GIF89a and then some bytes", "not a PNG file"},
      {"signature only", file.substr(0, 8), "PNG: "},
      {"cut in the middle", file.substr(0, file.size() / 2), "PNG: "},
      {"corrupt image data", corrupt, "PNG: "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir.file("bad.png");
    testutil::writeFile(path, c.bytes);
    std::string err;
    TovuPixmap p = loadQuietly(path, &err);
    imgtest::expectEmpty(p);
    EXPECT_TRUE(contains(err, path + ": " + c.message));
  }
  std::string err;
  imgtest::expectEmpty(loadQuietly(dir.file("none.png"), &err));
  // Comparing the whole output, not just a part, also proves that nothing else was printed.
  EXPECT_EQ(err, dir.file("none.png") + ": No such file or directory\n");
}

TEST(PngFile, FailedSavesReportAndReturnFalse) {
  TempDir dir;
  Owned p(patternPixmap(64, 64, 3, 8));
  std::string missing = dir.file("no/dir/out.png");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(imgtest::writeWith(savePNG, p.p, missing.c_str(), "shown.png"));
  // A null path is reported with the same line as a directory that does not exist, and both lines
  // carry the display name rather than the real path.
  EXPECT_FALSE(imgtest::writeWith(savePNG, p.p, nullptr, "shown.png"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "File open error:shown.png\nFile open error:shown.png\n");
  EXPECT_FALSE(testutil::fileExists(missing));
  testing::internal::CaptureStderr();
  // /dev/full opens normally and refuses the data, so this reaches the write error instead of the
  // open error above.
  EXPECT_FALSE(imgtest::writeWith(savePNG, p.p, "/dev/full", "full.png"));
  EXPECT_TRUE(contains(testing::internal::GetCapturedStderr(), "full.png: PNG: Write Error"));
}

namespace {

// A smooth gradient with a little noise, like a scanned photograph: the
// filters of every kind win on some rows.
TovuPixmap photoLike(int w, int h, int spp, int bps) {
  TovuPixmap p = newPixmap(w, h, spp, bps);
  const double top = bps == 8 ? 255 : 65535;
  // The fixed seed makes the noise, and so the file sizes compared below, the same on every run.
  unsigned noise = 12345;
  size_t i = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < spp; c++) {
        // The unsigned arithmetic wraps by definition, which the generator relies on. Bits 16 to
        // 23 are used because the lowest bits of such a generator repeat after very few steps.
        noise = noise * 1103515245u + 12345u;
        const double n = ((noise >> 16) & 0xff) / 255.0 * 0.02;
        // The fourth sample repeats every 7 columns between 0.5 and about 0.93. The others are
        // slopes that stay below 1, since x + 3y is less than 3(w + h); the noise can still pass
        // 1, hence the limit in the next line.
        const double v = c == 3 ? 0.5 + 0.5 * (x % 7) / 7.0 : (x + y * (c + 1)) / (3.0 * (w + h));
        putSample(p, i++, std::min(1.0, v + n) * top);
      }
  return p;
}

// The stream is closed even when the save failed, because fclose is evaluated before ok. Its
// result counts too: buffered bytes may reach the disk only then. If the open failed, savePNG is
// handed a null stream and the result is false.
bool saveWith(TovuPixmap p, const std::string &path, const SaveOptions &opts) {
  FILE *out = std::fopen(path.c_str(), "wb");
  bool ok = savePNG(p, out, path.c_str(), opts);
  return out && std::fclose(out) == 0 && ok;
}

}  // namespace

// Images of many bands, compressed on several threads at several levels,
// decode to the samples written, by libpng, ImageMagick and libvips alike.
TEST(PngFile, BandsWrittenOnSeveralThreadsDecodeAlikeInEveryReader) {
  struct Case {
    int spp, bps, level, threads;
  };
  // Each case pairs a different sample layout with its own level and thread count, 0 threads
  // included.
  const Case cases[] = {{3, 8, -1, 4}, {4, 16, 9, 3}, {1, 16, 0, 2}, {2, 8, 1, 1}, {3, 16, 6, 0}};
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "spp " << c.spp << " bps " << c.bps << " level " << c.level
                                    << " threads " << c.threads);
    Owned in(photoLike(301, 467, c.spp, c.bps));
    SaveOptions opts;
    opts.pngLevel = c.level;
    opts.threads = c.threads;
    ASSERT_TRUE(saveWith(in.p, dir.file("out.png"), opts));
    // Each band goes out in image data chunks of its own.
    const std::string file = testutil::readFile(dir.file("out.png"));
    size_t chunks = 0;
    for (size_t at = file.find("IDAT"); at != std::string::npos; at = file.find("IDAT", at + 4))
      chunks++;
    // Only a setting of one thread is excused from splitting the data; 0 threads must give several
    // chunks as well.
    if (c.threads != 1) {
      EXPECT_GT(chunks, 1u);
    }
    Owned back(loadPNG(dir.file("out.png").c_str()));
    ASSERT_NE(back.p.data, nullptr);
    EXPECT_EQ(back.p.spp, c.spp);
    EXPECT_EQ(back.p.bps, c.bps);
    EXPECT_TRUE(rasterBytes(back.p) == rasterBytes(in.p));

    // The commands are joined with &&, so the one status covers both programs. The vips output is
    // bare samples without a header and can be compared with the raster directly.
    auto r = testutil::runShell(
        "/usr/bin/convert out.png magick.pam && vips rawsave out.png vips.raw", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    Owned magick(loadPAM(dir.file("magick.pam").c_str()));
    ASSERT_NE(magick.p.data, nullptr);
    EXPECT_TRUE(rasterBytes(magick.p) == rasterBytes(in.p));
    EXPECT_TRUE(testutil::readFile(dir.file("vips.raw")) == rasterBytes(in.p));
  }
}

// The filters are chosen per row as well as libpng's default writer
// chooses them: files at most 2 % larger than its own, for a photograph-like
// picture and a flat one.
TEST(PngFile, FilesAreNoLargerThanLibpngWrites) {
  TempDir dir;
  Owned photo(photoLike(640, 480, 3, 8));
  Owned flat(newPixmap(640, 480, 3, 8));
  // i / 3 / 640 is the row, so the colour changes every 40 rows. The cast wraps large sums: stripe
  // 5 holds 250, 14 and 34, the last two from 270 and 290.
  for (size_t i = 0; i < rasterSize(flat.p); i++)
    flat.p.data[i] = static_cast<uint8_t>((i / 3 / 640 / 40) * 50 + (i % 3) * 20);
  for (const TovuPixmap *p : {&photo.p, &flat.p}) {
    PngFixture f{640, 480, 8, PNG_COLOR_TYPE_RGB, {}};
    for (int y = 0; y < 480; y++)
      f.rows.push_back(std::string(reinterpret_cast<const char *>(p->data) + y * 640 * 3, 640 * 3));
    writePngFixture(dir.file("libpng.png"), f);
    ASSERT_TRUE(saveWith(*p, dir.file("ours.png"), SaveOptions()));
    const double ours = testutil::readFile(dir.file("ours.png")).size();
    const double theirs = testutil::readFile(dir.file("libpng.png")).size();
    // The factor is the 2 % allowance: if libpng needs 100000 bytes, up to 102000 pass.
    EXPECT_LE(ours, theirs * 1.02) << "libpng writes " << theirs << " bytes";
  }
}

// A write that fails in the middle of the image data stops every thread and
// is reported once.
TEST(PngFile, AFailedWriteOfManyBandsIsReportedOnce) {
  // This makes 4.2 million raw bytes, enough for many bands to be in work when the write fails.
  Owned p(photoLike(700, 500, 3, 16));
  SaveOptions opts;
  opts.threads = 4;
  FILE *full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(savePNG(p.p, full, "full.png", opts));
  const std::string err = testing::internal::GetCapturedStderr();
  // savePNG leaves the stream open even on failure, so it is closed here. The result is ignored
  // because the device refuses any bytes still buffered.
  std::fclose(full);
  EXPECT_EQ(err, "full.png: PNG: Write Error: No space left on device\n");
}
