// PNM and TIFF read in bands and written row by row: the band readers give
// the rows and metadata of loadPixmap, whatever the band size, or nothing at
// all; the row writers give the bytes of the pixmap writers, with the rows
// handed over from another thread.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BandReader.h"
#include "FailureReport.h"
#include "PixFileIO.h"
#include "PixFormats.h"
#include "band_test_util.h"
#include "icc_test_profile.h"
#include "image_file_test_util.h"
#include "test_preamble.h"

using bandtest::expectBandsMatchWholeLoad;
using bandtest::expectNotStreamed;
using bandtest::readInBands;
using bandtest::Reading;
using bandtest::readWhole;
using imgtest::contains;
using imgtest::Owned;
using imgtest::patternPixmap;
using imgtest::rasterBytes;

namespace {

// ---- reading --------------------------------------------------------------

// The command runs in a subshell, so that runShell's redirections apply to
// the whole of it.
testutil::RunResult shell(const std::string &command, const TempDir &dir) {
  return testutil::runShell("(" + command + ")", dir.path());
}

void requireProgram(const char *path) {
  ASSERT_EQ(access(path, X_OK), 0) << path << " is needed (tools/setup.sh --test installs it)";
}

// ---- writing --------------------------------------------------------------

// The rows of a pixmap made ready one at a time by a thread of their own,
// with a pause now and then, as a pipeline hands over processed bands. With
// `stopAt` the rows stop coming there (the producer failed). Notes a writer
// that asks again for a row it said it was done with.
class HandedOverRows : public PixmapRowSource {
public:
  explicit HandedOverRows(TovuPixmap p, int stopAt = -1) : p_(p), stopAt_(stopAt) {
    producer_ = std::thread([this] { produce(); });
  }
  ~HandedOverRows() override { producer_.join(); }

  TovuPixmap shape() const override { return p_; }

  const uint8_t *row(int y) override {
    std::unique_lock<std::mutex> lock(m_);
    if (y < done_) askedAfterDone_ = true;
    ready_changed_.wait(lock, [&] { return ready_ > y || stopped_; });
    if (ready_ <= y) return nullptr;
    return p_.data + static_cast<size_t>(y) * pixmapRowBytes(p_);
  }

  void rowsDone(int y) override {
    std::lock_guard<std::mutex> lock(m_);
    if (y > done_) done_ = y;
  }

  bool askedAfterDone() {
    std::lock_guard<std::mutex> lock(m_);
    return askedAfterDone_;
  }

private:
  void produce() {
    for (int y = 0; y < p_.height; ++y) {
      if (y % 5 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
      std::lock_guard<std::mutex> lock(m_);
      if (y == stopAt_) {
        stopped_ = true;
        break;
      }
      ready_ = y + 1;
      ready_changed_.notify_all();
    }
    std::lock_guard<std::mutex> lock(m_);
    stopped_ = true;
    ready_changed_.notify_all();
  }

  TovuPixmap p_;
  int stopAt_;
  std::mutex m_;
  std::condition_variable ready_changed_;
  int ready_ = 0;
  int done_ = 0;
  bool stopped_ = false;
  bool askedAfterDone_ = false;
  std::thread producer_;
};

std::string writtenBy(PixWriter writer, TovuPixmap p, const std::string &path,
                      const SaveOptions &opts = SaveOptions()) {
  FILE *out = std::fopen(path.c_str(), "wb");
  EXPECT_TRUE(writer(p, out, path.c_str(), opts));
  std::fclose(out);
  return testutil::readFile(path);
}

// What a row writer writes from rows handed over by another thread; the
// writer's result in `ok`.
std::string writtenByRows(PixRowWriter writer, TovuPixmap p, const std::string &path, bool *ok,
                          const SaveOptions &opts = SaveOptions(), int stopAt = -1) {
  FILE *out = std::fopen(path.c_str(), "wb");
  HandedOverRows rows(p, stopAt);
  *ok = writer(rows, out, path.c_str(), opts);
  std::fclose(out);
  EXPECT_FALSE(rows.askedAfterDone());
  return testutil::readFile(path);
}

struct Shape {
  int w, h, spp, bps;
};

// 8- and 16-bit grey, grey and alpha, RGB and RGBA, and float RGB.
const Shape kShapes[] = {{5, 4, 1, 8},  {7, 9, 2, 8},  {6, 5, 3, 8},  {3, 11, 4, 8},
                         {5, 6, 1, 16}, {4, 7, 3, 16}, {9, 3, 4, 16}, {4, 5, 3, 32}};

std::string shapeName(const Shape &s) {
  return std::to_string(s.w) + "x" + std::to_string(s.h) + ", " + std::to_string(s.spp) + " x " +
         std::to_string(s.bps) + " bits";
}

// A float pixmap of values inside and outside 0..1, whose pattern bytes
// would be NaNs and the like.
TovuPixmap testPixmap(const Shape &s) {
  TovuPixmap p = patternPixmap(s.w, s.h, s.spp, s.bps);
  if (s.bps == 32)
    for (size_t i = 0; i < static_cast<size_t>(s.w) * s.h * s.spp; ++i)
      imgtest::putSample(p, i, static_cast<double>(i % 13) / 10 - 0.1);
  return p;
}

// ---- PNM ------------------------------------------------------------------

// A PNM file of the header and `samples` raster bytes following a pattern.
std::string pnmFile(const std::string &header, size_t rasterBytes) {
  std::string f = header;
  for (size_t i = 0; i < rasterBytes; ++i) f += static_cast<char>(i * 41 + 7);
  return f;
}

}  // namespace

TEST(PnmBands, EveryBinaryLayoutReadsAsTheWholeLoad) {
  struct Case {
    const char *what, *header;
    size_t raster;
  };
  const Case cases[] = {
      {"P5 maxval 255", "P5\n7 5\n255\n", 35},
      {"P5 maxval 100, stretched", "P5 7 5 100\n", 35},
      {"P6 with comments", "P6\n# made by hand\n4 #w\n3\n255\r", 36},
      {"P6 16-bit", "P6\n4 3\n65535\n", 72},
      {"P6 16-bit maxval 1000", "P6\n4 3\n1000\n", 72},
      {"P5 16-bit maxval 256", "P5\n6 2\n256\n", 24},
      {"PAM GRAYSCALE_ALPHA",
       "P7\nWIDTH 5\nHEIGHT 3\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n", 30},
      {"PAM RGB_ALPHA 16-bit",
       "P7\nWIDTH 3\nHEIGHT 5\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n", 120},
      {"PAM BLACKANDWHITE",
       "P7\nWIDTH 3\nHEIGHT 4\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n", 12},
      {"PAM without tuple type", "P7\nWIDTH 3\nHEIGHT 4\nDEPTH 3\nMAXVAL 7\nENDHDR\n", 36},
  };
  TempDir dir;
  for (const Case &c : cases) {
    const std::string path = dir.file("in.pnm");
    testutil::writeFile(path, pnmFile(c.header, c.raster));
    expectBandsMatchWholeLoad(path, c.what);
  }
  // A second image after the first is left unread, by both.
  const std::string two = dir.file("two.ppm");
  testutil::writeFile(two, pnmFile("P6 2 2 255\n", 12) + pnmFile("P5 1 1 255\n", 1));
  expectBandsMatchWholeLoad(two, "two images");
}

TEST(PnmBands, FilesOfOtherProgramsReadAsTheWholeLoad) {
  requireProgram("/usr/bin/convert");
  requireProgram("/usr/bin/pamdepth");
  TempDir dir;
  const testutil::RunResult made =
      shell("/usr/bin/convert -size 33x17 gradient:red-blue -depth 16 magick16.ppm && "
            "/usr/bin/convert -size 21x13 plasma:fractal -seed 3 -alpha set -channel A "
            "-evaluate set 40% +channel -depth 8 magick.pam && "
            "pgmramp -lr 19 7 | pamdepth 1000 > ramp1000.pgm && "
            "ppmpat -g2 15 9 | pamdepth 31 > pat31.ppm",
            dir);
  ASSERT_EQ(made.status, 0) << made.err;
  for (const char *name : {"magick16.ppm", "magick.pam", "ramp1000.pgm", "pat31.ppm"})
    expectBandsMatchWholeLoad(dir.file(name), name);
}

TEST(PnmBands, LayoutsLeftToTheWholeReaderGiveNoReaderAndNoWord) {
  TempDir dir;
  using namespace std::string_literals;
  const std::string files[] = {
      "P2\n2 2\n255\n1 2 3 4\n"s,      // plain grey
      "P3\n1 1\n255\n1 2 3\n"s,        // plain colour
      "P1\n2 1\n0 1\n"s,               // plain bitmap
      "P4\n8 2\n\x0f\xf0"s,            // bitmap
      "Pf\n1 1\n-1.0\n\0\0\x80\x3f"s,  // float
      "P5\n2 2\n0\n\1\2\3\4"s,         // maxval refused
      "P5\n2 2\n70000\n\1\2\3\4"s,     // maxval refused
      "P6\n0 2\n255\n"s,               // no pixels
      "P5\n3 3\n255\n\1\2\3"s,         // shorter than its raster
      "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n\1\2\3\4"s,
      "P6\n999999 999999\n255\n\1\2\3"s,  // beyond the pixmap limit
  };
  for (const std::string &f : files) {
    const std::string path = dir.file("in.pnm");
    testutil::writeFile(path, f);
    expectNotStreamed(path, f);
  }
  // The pixmap limit, lowered below a small picture.
  const std::string path = dir.file("limited.ppm");
  testutil::writeFile(path, pnmFile("P6 20 20 255\n", 1200));
  setPixmapByteLimit(1000);
  expectNotStreamed(path, "over a lowered limit");
  setPixmapByteLimit(0);
  EXPECT_TRUE(readInBands(path, 7).finished);
}

TEST(PnmBands, ARasterCutShortWhileReadFailsWithTheWholeReadersLine) {
  TempDir dir;
  const std::string path = dir.file("cut.ppm");
  testutil::writeFile(path, pnmFile("P6\n1000 10\n255\n", 30000));
  testing::internal::CaptureStderr();
  std::unique_ptr<PixmapBandReader> reader = openBandReader(path.c_str(), nullptr);
  ASSERT_NE(reader, nullptr);
  std::vector<uint8_t> band(4 * 3000);
  EXPECT_TRUE(reader->readRows(band.data(), 4));
  // The file loses its last rows after the open.
  ASSERT_EQ(truncate(path.c_str(), 15 + 20000), 0);
  EXPECT_FALSE(reader->readRows(band.data(), 4));
  EXPECT_FALSE(reader->readRows(band.data(), 2));
  EXPECT_FALSE(reader->finish());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, path + ": PNM raster is truncated (20000 of 30000 bytes)\n");
  // The whole reader's line for the file as it is now.
  EXPECT_EQ(err, readWhole(path).err);
}

TEST(PnmRows, RowsHandedOverGiveThePixmapWritersBytes) {
  TempDir dir;
  for (const Shape &s : kShapes) {
    SCOPED_TRACE(shapeName(s));
    Owned p(testPixmap(s));
    bool ok = false;
    EXPECT_TRUE(writtenByRows(savePGMRows, p.p, dir.file("rows.ppm"), &ok) ==
                writtenBy(savePGM, p.p, dir.file("whole.ppm")));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(writtenByRows(savePAMRows, p.p, dir.file("rows.pam"), &ok) ==
                writtenBy(savePAM, p.p, dir.file("whole.pam")));
    EXPECT_TRUE(ok);
  }
}

// ---- TIFF -----------------------------------------------------------------

namespace {

// A TIFF fixture written through libtiff: its layout, and a raster of bytes
// that look random, so that compressed strips stay large.
struct TiffFixture {
  const char *what;
  uint32_t w, h;
  uint16_t spp, bps;
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t compression = COMPRESSION_NONE;
  uint32_t rowsPerStrip = 3;
  uint16_t sampleFormat = 0;  // 0: no SampleFormat tag
  uint16_t extra = 0;         // the last sample is this kind of extra sample
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint32_t tile = 0;  // square tiles of this size; 0: strips
  bool bigEndian = false;
  uint16_t fillOrder = FILLORDER_MSB2LSB;
  uint16_t predictor = PREDICTOR_NONE;
  bool smooth = false;  // a raster of gentle ramps, which compresses well
};

std::string noise(size_t bytes, uint32_t seed) {
  std::string r(bytes, '\0');
  for (char &c : r) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return r;
}

void writeTiffFixture(const std::string &path, const TiffFixture &f) {
  TIFF *tif = TIFFOpen(path.c_str(), f.bigEndian ? "wb" : "wl");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, f.w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, f.h);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, f.spp);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, f.bps);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, f.planar);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, f.photometric);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, f.compression);
  TIFFSetField(tif, TIFFTAG_FILLORDER, f.fillOrder);
  if (f.sampleFormat) TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, f.sampleFormat);
  if (f.predictor != PREDICTOR_NONE) TIFFSetField(tif, TIFFTAG_PREDICTOR, f.predictor);
  if (f.extra) TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &f.extra);
  if (f.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
  std::vector<uint16_t> map;
  if (f.photometric == PHOTOMETRIC_PALETTE) {
    map.resize(size_t{3} << f.bps);
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint16_t>(i * 7919u);
    const size_t n = size_t{1} << f.bps;
    TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
  }
  const int planes = f.planar == PLANARCONFIG_SEPARATE ? f.spp : 1;
  const size_t planeRow = (static_cast<size_t>(f.w) * (planes == 1 ? f.spp : 1) * f.bps + 7) / 8;
  if (f.tile) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, f.tile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, f.tile);
    const std::string tile = noise(TIFFTileSize(tif), 7);
    for (uint32_t t = 0; t < TIFFNumberOfTiles(tif); ++t)
      ASSERT_GE(TIFFWriteEncodedTile(tif, t, const_cast<char *>(tile.data()), tile.size()), 0);
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, f.rowsPerStrip);
    std::string raster = noise(planeRow * f.h * planes, f.w * 31 + f.bps);
    if (f.smooth)
      for (size_t i = 0; i < raster.size(); ++i)
        raster[i] = static_cast<char>((i / planeRow + (i % planeRow) / 7) & 0xff);
    for (int plane = 0; plane < planes; ++plane)
      for (uint32_t y = 0; y < f.h; ++y)
        ASSERT_GE(TIFFWriteScanline(tif, &raster[(plane * f.h + y) * planeRow], y, plane), 0);
  }
  TIFFClose(tif);
}

// The entry of tag `from` in the first directory (of a little-endian file)
// becomes one of tag `to`.
void renameTag(const std::string &path, uint16_t from, uint16_t to) {
  std::string bytes = testutil::readFile(path);
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  const uint64_t ifd = TIFFCurrentDirOffset(tif);
  TIFFClose(tif);
  auto at16 = [&](size_t at) {
    return static_cast<unsigned>(static_cast<uint8_t>(bytes[at]) |
                                 static_cast<uint8_t>(bytes[at + 1]) << 8);
  };
  bool renamed = false;
  for (unsigned e = 0; e < at16(ifd); e++) {
    const size_t at = ifd + 2 + 12 * e;
    if (at16(at) != from) continue;
    bytes[at] = static_cast<char>(to & 0xff);
    bytes[at + 1] = static_cast<char>(to >> 8);
    renamed = true;
  }
  ASSERT_TRUE(renamed);
  testutil::writeFile(path, bytes);
}

}  // namespace

TEST(TiffBands, EveryRowWiseLayoutReadsAsTheWholeLoad) {
  const uint16_t rgb = PHOTOMETRIC_RGB, lzw = COMPRESSION_LZW, zip = COMPRESSION_ADOBE_DEFLATE;
  const TiffFixture cases[] = {
      {"grey 8", 17, 11, 1, 8},
      {"grey and alpha 8, lzw", 9, 13, 2, 8, PHOTOMETRIC_MINISBLACK, lzw, 4, 0,
       EXTRASAMPLE_UNASSALPHA},
      {"RGB 8, deflate, one strip", 23, 9, 3, 8, rgb, zip, 9},
      {"RGBA 16, packbits", 7, 10, 4, 16, rgb, COMPRESSION_PACKBITS, 5, 0, EXTRASAMPLE_UNASSALPHA},
      {"RGB 16, big-endian", 6, 7, 3, 16, rgb, COMPRESSION_NONE, 2, 0, 0, PLANARCONFIG_CONTIG, 0,
       true},
      {"grey 16, min-is-white", 8, 5, 1, 16, PHOTOMETRIC_MINISWHITE},
      // Read by the library as strips of a few rows.
      {"RGB 8, one uncompressed strip", 300, 40, 3, 8, rgb, COMPRESSION_NONE, 40},
      {"RGB float, big-endian", 5, 6, 3, 32, rgb, COMPRESSION_NONE, 4, SAMPLEFORMAT_IEEEFP, 0,
       PLANARCONFIG_CONTIG, 0, true},
      {"grey 8, bits from the low end", 9, 5, 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 2, 0,
       0, PLANARCONFIG_CONTIG, 0, false, FILLORDER_LSB2MSB},
      {"RGBA 8, premultiplied", 11, 6, 4, 8, rgb, lzw, 3, 0, EXTRASAMPLE_ASSOCALPHA},
      {"palette 4-bit", 13, 7, 1, 4, PHOTOMETRIC_PALETTE, zip},
      {"palette 8-bit", 5, 9, 1, 8, PHOTOMETRIC_PALETTE},
      {"bilevel, group 4", 70, 20, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 20},
      {"grey 2-bit", 19, 4, 1, 2},
      {"CMYK 8", 6, 6, 4, 8, PHOTOMETRIC_SEPARATED, lzw},
      {"CMYK and alpha 16", 5, 4, 5, 16, PHOTOMETRIC_SEPARATED, COMPRESSION_NONE, 3, 0,
       EXTRASAMPLE_UNASSALPHA},
      {"RGB float", 4, 6, 3, 32, rgb, zip, 2, SAMPLEFORMAT_IEEEFP},
      {"grey half float", 9, 3, 1, 16, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 3,
       SAMPLEFORMAT_IEEEFP},
      {"RGB double", 3, 5, 3, 64, rgb, COMPRESSION_NONE, 3, SAMPLEFORMAT_IEEEFP},
      {"grey 32-bit integers", 6, 4, 1, 32, PHOTOMETRIC_MINISBLACK, lzw, 3, SAMPLEFORMAT_UINT},
      {"grey 8, separate plane", 10, 4, 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 3, 0, 0,
       PLANARCONFIG_SEPARATE},
      // More than the library reads of a strip at once: it reads this one
      // in parts.
      {"RGB 8, one deflate strip of 11 MB", 2000, 1900, 3, 8, rgb, zip, 1900},
      {"RGB 16, big-endian, differenced, one deflate strip of 2 MB", 600, 600, 3, 16, rgb, zip, 600,
       0, 0, PLANARCONFIG_CONTIG, 0, true, FILLORDER_MSB2LSB, PREDICTOR_HORIZONTAL},
      {"RGBA 8, differenced, deflate strips of 1.4 MB", 700, 1000, 4, 8, rgb, zip, 480, 0,
       EXTRASAMPLE_UNASSALPHA, PLANARCONFIG_CONTIG, 0, false, FILLORDER_MSB2LSB,
       PREDICTOR_HORIZONTAL},

      {"grey 8, differenced, lzw", 30, 8, 1, 8, PHOTOMETRIC_MINISBLACK, lzw, 3, 0, 0,
       PLANARCONFIG_CONTIG, 0, false, FILLORDER_MSB2LSB, PREDICTOR_HORIZONTAL},
  };
  TempDir dir;
  for (const TiffFixture &f : cases) {
    const std::string path = dir.file("in.tif");
    writeTiffFixture(path, f);
    expectBandsMatchWholeLoad(path, f.what);
  }
  // A tag the library does not know: its warning, after the rows.
  const std::string path = dir.file("private_tag.tif");
  writeTiffFixture(path, {"private tag", 5, 7, 3, 8, PHOTOMETRIC_RGB});
  renameTag(path, TIFFTAG_PLANARCONFIG, 65000);
  expectBandsMatchWholeLoad(path, "private tag");
  EXPECT_TRUE(contains(readInBands(path, 2).err, "private_tag.tif: TIFF warning: "));
}

TEST(TiffBands, FilesOfOtherProgramsReadAsTheWholeLoad) {
  requireProgram("/usr/bin/convert");
  requireProgram("/usr/bin/vips");
  requireProgram("/usr/bin/tiffcp");
  requireProgram("/usr/bin/exiftool");
  TempDir dir;
  const testutil::RunResult made = shell(
      "/usr/bin/convert -size 61x37 plasma:fractal -seed 5 in.ppm && "
      "/usr/bin/convert in.ppm -compress lzw -density 300 -units PixelsPerInch -orient RightTop "
      "im_lzw.tif && "
      "/usr/bin/convert in.ppm -compress jpeg -quality 80 im_jpeg.tif && "
      "/usr/bin/convert in.ppm -alpha set -channel A -evaluate set 30% +channel -depth 16 "
      "-compress zip im_rgba16.tif && "
      "/usr/bin/convert in.ppm -colorspace CMYK im_cmyk.tif && "
      "/usr/bin/convert in.ppm -colors 12 -type Palette im_palette.tif && "
      "/usr/bin/convert in.ppm in.ppm -colorspace gray two_images.tif && "
      "vips tiffsave in.ppm vips_pred.tif --compression deflate --predictor horizontal && "
      "vips tiffsave in.ppm vips_jpeg.tif --compression jpeg --Q 70 && "
      "tiffcp -c lzw:2 -r 1000 im_lzw.tif tiffcp_strip.tif && "
      "exiftool -q -overwrite_original -Artist=someone -DateTimeOriginal='2024:01:02 03:04:05' "
      "-XMP-dc:Title=band tiffcp_strip.tif",
      dir);
  ASSERT_EQ(made.status, 0) << made.err;
  for (const char *name :
       {"im_lzw.tif", "im_jpeg.tif", "im_rgba16.tif", "im_cmyk.tif", "im_palette.tif",
        "two_images.tif", "vips_pred.tif", "vips_jpeg.tif", "tiffcp_strip.tif"})
    expectBandsMatchWholeLoad(dir.file(name), name);
  // What the checks above compare is there to compare.
  const Reading exif = readInBands(dir.file("tiffcp_strip.tif"), 5);
  EXPECT_NE(exif.meta.exif, "");
  EXPECT_NE(exif.meta.xmp, "");
  EXPECT_EQ(exif.meta.orientation, 6);
  EXPECT_EQ(exif.meta.xResolution, 300);
  EXPECT_TRUE(contains(readInBands(dir.file("two_images.tif"), 5).err,
                       "two_images.tif: the file holds 2 images; only the first is read"));
}

TEST(TiffBands, MetadataOfTheProgramsOwnFilesReadsAsTheWholeLoad) {
  TempDir dir;
  ImageMetadata meta;
  meta.icc = icctest::testIccProfile("band test");
  meta.xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'></x:xmpmeta>";
  meta.xResolution = 72;
  meta.yResolution = 144;
  meta.resolutionUnit = ResolutionUnit::centimetre;
  meta.orientation = 8;
  SaveOptions opts;
  opts.metadata = &meta;
  Owned p(patternPixmap(31, 17, 3, 16));
  const std::string path = dir.file("meta.tif");
  writtenBy(saveTIFF, p.p, path, opts);
  expectBandsMatchWholeLoad(path, "metadata");
  EXPECT_EQ(readInBands(path, 4).meta.icc, meta.icc);
}

TEST(TiffBands, LayoutsLeftToTheWholeReaderGiveNoReaderAndNoWord) {
  const TiffFixture cases[] = {
      {"tiles", 40, 40, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE, 3, 0, 0, PLANARCONFIG_CONTIG, 16},
      {"RGB in separate planes", 10, 4, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE, 3, 0, 0,
       PLANARCONFIG_SEPARATE},
      {"uncompressed YCbCr", 8, 4, 3, 8, PHOTOMETRIC_YCBCR},
      {"32-bit words of no stated format", 6, 4, 1, 32},
      {"five samples", 4, 4, 5, 8},
      {"12-bit grey", 4, 2, 1, 12},
  };
  TempDir dir;
  for (const TiffFixture &f : cases) {
    const std::string path = dir.file("in.tif");
    writeTiffFixture(path, f);
    expectNotStreamed(path, f.what);
  }
  // A strip that lies past the end of the file; not a TIFF after its
  // first bytes.
  const std::string cut = dir.file("cut.tif");
  writeTiffFixture(cut, {"cut", 50, 50, 3, 8, PHOTOMETRIC_RGB});
  std::string bytes = testutil::readFile(cut);
  testutil::writeFile(cut, bytes.substr(0, 4000) + bytes.substr(bytes.size() - 300));
  expectNotStreamed(cut, "strip past the end");
  testutil::writeFile(cut, "II*\0garbage that is no directory");
  expectNotStreamed(cut, "no directory");
  // Over the pixmap limit.
  const std::string big = dir.file("big.tif");
  writeTiffFixture(big, {"big", 20, 20, 3, 8, PHOTOMETRIC_RGB});
  setPixmapByteLimit(1000);
  expectNotStreamed(big, "over a lowered limit");
  setPixmapByteLimit(0);
}

TEST(TiffBands, DamagedDataFailsAtItsRowWithTheWholeReadersLine) {
  TempDir dir;
  const std::string path = dir.file("damaged.tif");
  writeTiffFixture(path, {"lzw", 64, 300, 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 2});
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  const uint64_t offset = TIFFGetStrileOffset(tif, 100), count = TIFFGetStrileByteCount(tif, 100);
  TIFFClose(tif);
  // Strip 100 (rows 200 and 201) turns to codes that are no LZW.
  std::string bytes = testutil::readFile(path);
  for (uint64_t i = 1; i < count; i++) bytes[offset + i] = static_cast<char>(0xff);
  testutil::writeFile(path, bytes);
  const Reading whole = readWhole(path);
  ASSERT_FALSE(whole.read);
  ASSERT_TRUE(contains(whole.err, path + ": TIFF row 20"));
  for (int band : {1, 7, 300}) {
    const Reading bands = readInBands(path, band);
    ASSERT_TRUE(bands.opened);
    EXPECT_FALSE(bands.read);
    EXPECT_EQ(bands.err, whole.err) << "bands of " << band;
  }
  // A large deflate strip (decoded by the band reader itself) that turns to
  // garbage half way: the band reader fails where the whole reader fails,
  // with its line.
  const std::string big = dir.file("big.tif");
  writeTiffFixture(
      big, {"large strip", 1500, 1000, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 1000});
  tif = TIFFOpen(big.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  const uint64_t start = TIFFGetStrileOffset(tif, 0), size = TIFFGetStrileByteCount(tif, 0);
  TIFFClose(tif);
  const std::string good = testutil::readFile(big);
  for (char garbage : {'\0', '\xff', 'x'}) {
    std::string bad = good;
    for (uint64_t i = size / 2; i < size; i++)
      bad[start + i] = garbage == 'x' ? static_cast<char>(i * 97) : garbage;
    testutil::writeFile(big, bad);
    const Reading whole = readWhole(big);
    ASSERT_FALSE(whole.read);
    const Reading bands = readInBands(big, 16);
    ASSERT_TRUE(bands.opened);
    EXPECT_FALSE(bands.read);
    EXPECT_EQ(bands.err, whole.err);
  }
}

TEST(TiffRows, RowsHandedOverGiveThePixmapWritersBytes) {
  TempDir dir;
  const TiffCompression compressions[] = {TiffCompression::none, TiffCompression::lzw,
                                          TiffCompression::deflate, TiffCompression::jpeg};
  ImageMetadata meta;
  meta.icc = icctest::testIccProfile("rows");
  meta.xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'></x:xmpmeta>";
  meta.xResolution = meta.yResolution = 300;
  meta.resolutionUnit = ResolutionUnit::inch;
  meta.orientation = 3;
  for (const Shape &s : kShapes) {
    Owned p(testPixmap(s));
    for (TiffCompression c : compressions) {
      if (c == TiffCompression::jpeg && s.bps != 8) continue;
      SCOPED_TRACE(shapeName(s) + ", compression " + std::to_string(static_cast<int>(c)));
      SaveOptions opts;
      opts.tiffCompression = c;
      opts.metadata = s.spp == 3 ? &meta : nullptr;
      const std::string whole = writtenBy(saveTIFF, p.p, dir.file("whole.tif"), opts);
      bool ok = false;
      EXPECT_TRUE(writtenByRows(saveTIFFRows, p.p, dir.file("rows.tif"), &ok, opts) == whole);
      EXPECT_TRUE(ok);
    }
  }
  // Files of many output blocks, whose directory comes after them, read
  // back as written.
  for (TiffCompression c : {TiffCompression::none, TiffCompression::deflate}) {
    Owned big(testPixmap({300, 200, 3, 16}));
    SaveOptions opts;
    opts.tiffCompression = c;
    bool ok = false;
    writtenByRows(saveTIFFRows, big.p, dir.file("big.tif"), &ok, opts);
    EXPECT_TRUE(ok);
    Owned back(loadTIFF(dir.file("big.tif").c_str()));
    ASSERT_NE(back.p.data, nullptr);
    EXPECT_TRUE(rasterBytes(back.p) == rasterBytes(big.p));
  }
  // The rows given to the predictor are the source's, untouched.
  Owned p(patternPixmap(40, 30, 3, 16));
  const std::string before = rasterBytes(p.p);
  SaveOptions opts;
  opts.tiffCompression = TiffCompression::deflate;
  bool ok = false;
  writtenByRows(saveTIFFRows, p.p, dir.file("rows.tif"), &ok, opts);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(rasterBytes(p.p) == before);
}

// Every row writer: rows that stop fail the save without a word; a full
// disk fails it with the reason.
TEST(RowWriters, RowsThatStopOrAFullDiskFailTheSave) {
  TempDir dir;
  Owned p(patternPixmap(300, 200, 3, 8));
  const std::pair<PixRowWriter, const char *> writers[] = {
      {savePGMRows, "out.ppm"}, {savePAMRows, "out.pam"}, {saveTIFFRows, "out.tif"}};
  for (const auto &w : writers) {
    SCOPED_TRACE(w.second);
    for (int stopAt : {0, 57}) {
      bool ok = true;
      testing::internal::CaptureStderr();
      writtenByRows(w.first, p.p, dir.file(w.second), &ok, SaveOptions(), stopAt);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
      EXPECT_FALSE(ok) << "rows stopped at " << stopAt;
    }
    // Every line of the failure goes through the report, which a banded
    // run holds (and drops when it redoes the save): none reaches standard
    // error on its own.
    FILE *full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    HandedOverRows rows(p.p);
    std::vector<std::string> held;
    testing::internal::CaptureStderr();
    {
      ReportHold hold(&held);
      EXPECT_FALSE(w.first(rows, full, w.second, SaveOptions()));
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::string lines;
    for (const std::string &line : held) lines += line;
    EXPECT_TRUE(
        contains(lines, std::string(w.second) + ": cannot write: No space left on device\n"));
    std::fclose(full);
  }
}
