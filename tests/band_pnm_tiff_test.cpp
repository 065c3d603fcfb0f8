// PNM and TIFF read in bands and written row by row: the band readers give
// the rows and metadata of loadPixmap, whatever the band size, or nothing at
// all; the row writers give the bytes of the pixmap writers, with the rows
// handed over from another thread.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BandReader.h"
#include "PixFileIO.h"
#include "PixFormats.h"
#include "image_file_test_util.h"
#include "test_util.h"

using imgtest::contains;
using imgtest::Owned;
using imgtest::patternPixmap;
using imgtest::rasterBytes;
using testutil::TempDir;

namespace {

// ---- reading --------------------------------------------------------------

// What a file gives read whole, or read through its band reader.
struct Reading {
  bool opened = false;  // band reader: the opener gave a reader
  bool read = false;    // every band (or the whole load) succeeded
  bool finished = false;
  TovuPixmap shape{};
  std::string bytes;
  ImageMetadata meta;
  std::string err;  // standard error of the open, the reads and the finish
};

Reading readWhole(const std::string &path) {
  Reading r;
  testing::internal::CaptureStderr();
  Owned p(loadPixmap(path.c_str(), &r.meta));
  r.err = testing::internal::GetCapturedStderr();
  r.opened = r.read = r.finished = p.p.data != nullptr;
  if (!p.p.data) return r;
  r.shape = p.p;
  r.shape.data = nullptr;
  r.bytes = rasterBytes(p.p);
  return r;
}

// Bands of `band` rows (the last one shorter).
Reading readInBands(const std::string &path, int band) {
  Reading r;
  testing::internal::CaptureStderr();
  std::unique_ptr<PixmapBandReader> reader = openBandReader(path.c_str(), &r.meta);
  r.opened = reader != nullptr;
  if (reader) {
    r.shape = reader->shape();
    const size_t rowBytes = pixmapRowBytes(r.shape);
    r.bytes.assign(rowBytes * r.shape.height, '\0');
    r.read = true;
    for (int y = 0; r.read && y < r.shape.height; y += band) {
      const int rows = std::min(band, r.shape.height - y);
      r.read = reader->readRows(reinterpret_cast<uint8_t *>(&r.bytes[y * rowBytes]), rows);
    }
    r.finished = r.read && reader->finish();
  }
  r.err = testing::internal::GetCapturedStderr();
  return r;
}

bool sameMetadata(const ImageMetadata &a, const ImageMetadata &b) {
  return a.icc == b.icc && a.xmp == b.xmp && a.exif == b.exif && a.xResolution == b.xResolution &&
         a.yResolution == b.yResolution && a.resolutionUnit == b.resolutionUnit &&
         a.orientation == b.orientation;
}

// Reads `path` whole and in bands of 1 row, 3 rows and the whole height:
// each band reading must give exactly what the whole reading gives.
void expectBandsMatchWholeLoad(const std::string &path, const std::string &what) {
  const Reading whole = readWhole(path);
  ASSERT_TRUE(whole.read) << what << ": " << whole.err;
  for (int band : {1, 3, whole.shape.height}) {
    SCOPED_TRACE(what + ", bands of " + std::to_string(band));
    const Reading bands = readInBands(path, band);
    ASSERT_TRUE(bands.opened);
    EXPECT_TRUE(bands.finished) << bands.err;
    EXPECT_EQ(bands.shape.width, whole.shape.width);
    EXPECT_EQ(bands.shape.height, whole.shape.height);
    EXPECT_EQ(bands.shape.spp, whole.shape.spp);
    EXPECT_EQ(bands.shape.bps, whole.shape.bps);
    EXPECT_TRUE(bands.bytes == whole.bytes);
    EXPECT_TRUE(sameMetadata(bands.meta, whole.meta));
    EXPECT_EQ(bands.err, whole.err);
  }
}

// The opener gives no reader and says nothing.
void expectNotStreamed(const std::string &path, const std::string &what) {
  const Reading bands = readInBands(path, 1);
  EXPECT_FALSE(bands.opened) << what;
  EXPECT_EQ(bands.err, "") << what;
}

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

TEST(PnmRows, RowsThatStopOrAFullDiskFailTheSave) {
  TempDir dir;
  Owned p(patternPixmap(300, 200, 3, 8));
  for (PixRowWriter writer : {savePGMRows, savePAMRows}) {
    for (int stopAt : {0, 57}) {
      bool ok = true;
      testing::internal::CaptureStderr();
      writtenByRows(writer, p.p, dir.file("stopped.ppm"), &ok, SaveOptions(), stopAt);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
      EXPECT_FALSE(ok) << "rows stopped at " << stopAt;
    }
    FILE *full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    HandedOverRows rows(p.p);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(writer(rows, full, "full.ppm", SaveOptions()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "full.ppm: cannot write: No space left on device\n");
    std::fclose(full);
  }
}
