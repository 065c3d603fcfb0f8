// PNG and JPEG read a band of rows at a time and written from rows that
// arrive over time, against the whole-image reader and writer.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BandReader.h"
#include "ExifBlock.h"
#include "PixFileIO.h"
#include "PixFormats.h"
#include "PixmapRows.h"
#include "band_test_util.h"
#include "icc_test_profile.h"
#include "image_file_test_util.h"
#include "png_fixture.h"
#include "test_preamble.h"

using bandtest::readInBands;
using bandtest::Reading;
using bandtest::readWhole;
using imgtest::Owned;
using imgtest::patternPixmap;
using imgtest::rasterBytes;

namespace {

// ---- reading ----------------------------------------------------------------

// A file the band reader leaves to the whole reader: no reader, no line.
void expectNotStreamed(const std::string &path) { bandtest::expectNotStreamed(path, path); }

void expectBandsAsWholeLoad(const std::string &path) {
  bandtest::expectBandsMatchWholeLoad(path, path);
}

// The first lines of a failed read are the whole reader's.
void expectReadFailsAsWholeLoad(const std::string &path) {
  const Reading whole = readWhole(path);
  ASSERT_FALSE(whole.read);
  const Reading r = readInBands(path, 5);
  if (!r.opened) {
    EXPECT_EQ(r.err, "");  // left to the whole reader
    return;
  }
  EXPECT_FALSE(r.read && r.finished);
  // The whole reader's caller adds no line of its own here, so the two
  // match line for line.
  EXPECT_EQ(r.err, whole.err);
}

ImageMetadata someMetadata() {
  ImageMetadata meta;
  meta.icc = icctest::testIccProfile("bands");
  meta.exif = exifWithOrientation("", 6);
  meta.orientation = 6;
  meta.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
  meta.xResolution = 300;
  meta.yResolution = 150;
  meta.resolutionUnit = ResolutionUnit::inch;
  return meta;
}

// Saves with a writer, its notes (a profile left out of a grey file) not
// shown.
void save(PixWriter writer, TovuPixmap p, const std::string &path, const SaveOptions &opts) {
  FILE *out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(writer(p, out, path.c_str(), opts));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::fclose(out), 0);
}

void convert(const std::string &args, const TempDir &dir) {
  const testutil::RunResult r = testutil::runShell("/usr/bin/convert " + args, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
}

// `h` rows of `n` bytes, each different.
std::vector<std::string> byteRows(size_t n, unsigned h) {
  std::vector<std::string> rows;
  for (unsigned y = 0; y < h; y++) {
    std::string r(n, '\0');
    for (size_t i = 0; i < n; i++) r[i] = static_cast<char>((i * 29 + y * 13) ^ (y >> 2));
    rows.push_back(r);
  }
  return rows;
}

}  // namespace

TEST(JpegBands, EveryLayoutReadsAsTheWholeReaderReadsIt) {
  TempDir dir;
  const ImageMetadata meta = someMetadata();
  struct Case {
    const char *what;
    int spp, subsampling;
    const char *convertArgs;  // made from the saved file by ImageMagick
    std::string appended;     // before the end marker
  };
  const Case cases[] = {
      {"grey", 1, 420, nullptr, ""},
      {"RGB 4:2:0 with metadata", 3, 420, nullptr, ""},
      {"RGB 4:4:4", 3, 444, nullptr, ""},
      {"CMYK", 3, 444, "-colorspace CMYK", ""},
      {"progressive", 3, 420, "-interlace JPEG", ""},
      {"bytes before the end marker (a warning)", 3, 420, nullptr, std::string(40, '\0')},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Owned picture(patternPixmap(53, 37, c.spp, 8));
    SaveOptions opts;
    opts.jpegSubsampling = c.subsampling;
    opts.metadata = &meta;
    std::string path = dir.file("in.jpg");
    save(saveJPG, picture.p, path, opts);
    if (c.convertArgs) {
      convert(path + " " + c.convertArgs + " made.jpg", dir);
      path = dir.file("made.jpg");
    }
    if (!c.appended.empty()) {
      std::string bytes = testutil::readFile(path);
      testutil::writeFile(path, bytes.substr(0, bytes.size() - 2) + c.appended + "\xff\xd9");
    }
    expectBandsAsWholeLoad(path);
  }
}

TEST(JpegBands, RefusedAndDamagedFilesAsTheWholeReader) {
  TempDir dir;
  Owned picture(patternPixmap(240, 160, 3, 8));
  const std::string path = dir.file("photo.jpg");
  save(saveJPG, picture.p, path, SaveOptions());
  const std::string photo = testutil::readFile(path);
  // The header announces a picture far larger than the file could hold.
  std::string huge = photo;
  const size_t sof = huge.find("\xff\xc0");
  ASSERT_NE(sof, std::string::npos);
  huge[sof + 5] = '\x7f';  // height 0x7fxx
  huge[sof + 7] = '\x7f';  // width 0x7fxx
  const std::string bad = dir.file("bad.jpg");
  testutil::writeFile(bad, huge);
  expectNotStreamed(bad);
  testutil::writeFile(bad, "\xff\xd8\xff garbage");
  expectNotStreamed(bad);

  for (const std::string &cut :
       {photo.substr(0, photo.size() / 2), photo.substr(0, photo.size() / 3) + "\xff\xd9"}) {
    testutil::writeFile(bad, cut);
    const Reading r = readInBands(bad, 16);
    ASSERT_TRUE(r.opened);
    EXPECT_FALSE(r.read);
    expectReadFailsAsWholeLoad(bad);
  }
}

TEST(PngBands, EveryLayoutReadsAsTheWholeReaderReadsIt) {
  TempDir dir;
  const ImageMetadata meta = someMetadata();
  for (int bps : {8, 16}) {
    for (int spp = 1; spp <= 4; spp++) {
      SCOPED_TRACE(testing::Message() << "spp " << spp << " bps " << bps);
      Owned picture(patternPixmap(41, 23, spp, bps));
      SaveOptions opts;
      opts.metadata = &meta;
      const std::string path = dir.file("in.png");
      save(savePNG, picture.p, path, opts);
      expectBandsAsWholeLoad(path);
    }
  }
  const std::vector<png_color> palette = {{10, 20, 30}, {200, 100, 0}, {0, 0, 255}, {1, 2, 3}};
  const PngFixture fixtures[] = {
      {19, 11, 2, PNG_COLOR_TYPE_PALETTE, byteRows(5, 11), palette, std::string("\0\x80", 2)},
      {19, 11, 8, PNG_COLOR_TYPE_PALETTE, std::vector<std::string>(11, std::string(19, '\2')),
       palette},
      {21, 9, 1, PNG_COLOR_TYPE_GRAY, byteRows(3, 9)},
      {21, 9, 4, PNG_COLOR_TYPE_GRAY, byteRows(11, 9)},
      // Text after the image data that says nothing the metadata holds.
      {13,
       17,
       16,
       PNG_COLOR_TYPE_RGB,
       byteRows(13 * 6, 17),
       {},
       "",
       false,
       {{"Comment", "written after the rows"}}},
  };
  for (const PngFixture &f : fixtures) {
    SCOPED_TRACE(testing::Message() << "depth " << f.depth << " colour type " << f.colourType);
    const std::string path = dir.file("fixture.png");
    writePngFixture(path, f);
    expectBandsAsWholeLoad(path);
  }
}

TEST(PngBands, LayoutsLeftToTheWholeReaderAndDamagedFiles) {
  TempDir dir;
  const std::vector<std::string> rgbRows = byteRows(3 * 30, 20);
  const std::string path = dir.file("in.png");
  writePngFixture(path, {30, 20, 8, PNG_COLOR_TYPE_RGB, rgbRows, {}, "", true});
  expectNotStreamed(path);
  // XMP after the rows would change the metadata only at the end.
  writePngFixture(
      path,
      {30, 20, 8, PNG_COLOR_TYPE_RGB, rgbRows, {}, "", false, {{"XML:com.adobe.xmp", "<late/>"}}});
  expectNotStreamed(path);
  std::unique_ptr<PixmapBandReader> withoutMetadata = openBandReader(path.c_str(), nullptr);
  EXPECT_NE(withoutMetadata, nullptr);

  // A file far too small for the picture its header announces.
  Owned picture(patternPixmap(300, 200, 3, 8));
  save(savePNG, picture.p, path, SaveOptions());
  std::string bytes = testutil::readFile(path);
  std::string huge = bytes;
  huge[16] = '\x10';  // width 0x10000128
  const std::string bad = dir.file("bad.png");
  testutil::writeFile(bad, huge);
  expectNotStreamed(bad);

  // Cut short, and a damaged byte in the image data (a CRC error).
  testutil::writeFile(bad, bytes.substr(0, bytes.size() / 2));
  expectReadFailsAsWholeLoad(bad);
  std::string damaged = bytes;
  damaged[bytes.find("IDAT") + 200] ^= 0x55;
  testutil::writeFile(bad, damaged);
  expectReadFailsAsWholeLoad(bad);
}

namespace {

// ---- writing ----------------------------------------------------------------

// Rows made by a producer thread in order, with small pauses, at most
// `ahead` rows past the furthest row a writer has asked for, and kept only
// until the writer lets them go, as a pipeline that reads and processes
// bands hands them over, pausing every `pauseEvery` rows. From row
// `stopAt` on, the rows stop coming (every row asked for is then null).
class TrickleRows : public PixmapRowSource {
public:
  TrickleRows(TovuPixmap shape, std::function<void(int y, uint8_t *row)> make, int ahead = 64,
              int stopAt = -1, int pauseEvery = 8)
      : shape_(shape),
        make_(std::move(make)),
        ahead_(ahead),
        stopAt_(stopAt),
        pauseEvery_(pauseEvery) {
    shape_.data = nullptr;
    producer_ = std::thread([this] { produce(); });
  }

  ~TrickleRows() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    producer_.join();
  }

  TovuPixmap shape() const override { return shape_; }

  const uint8_t *row(int y) override {
    std::unique_lock<std::mutex> lock(mutex_);
    asked_ = std::max(asked_, y + 1);
    changed_.notify_all();
    if (y < done_) askedAfterDone_ = true;
    changed_.wait(lock, [&] { return stopped_ || y < done_ || rows_.count(y); });
    if (stopped_ || y < done_) return nullptr;
    return rows_[y].data();
  }

  void rowsDone(int y) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (y < done_) wentBack_ = true;
    done_ = std::max(done_, y);
    rows_.erase(rows_.begin(), rows_.lower_bound(done_));
  }

  size_t mostHeld() const { return mostHeld_; }
  int done() const { return done_; }
  bool askedAfterDone() const { return askedAfterDone_; }
  bool wentBack() const { return wentBack_; }

private:
  void produce() {
    for (int y = 0; y < shape_.height; y++) {
      std::vector<uint8_t> row(pixmapRowBytes(shape_));
      make_(y, row.data());
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return quit_ || y < asked_ + ahead_; });
      if (quit_) return;
      if (y == stopAt_) {
        stopped_ = true;
        changed_.notify_all();
        return;
      }
      rows_[y] = std::move(row);
      mostHeld_ = std::max(mostHeld_, rows_.size());
      changed_.notify_all();
      lock.unlock();
      if (y % pauseEvery_ == 0) std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }

  TovuPixmap shape_;
  std::function<void(int, uint8_t *)> make_;
  const int ahead_, stopAt_, pauseEvery_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, std::vector<uint8_t>> rows_;
  int asked_ = 0, done_ = 0;
  size_t mostHeld_ = 0;
  bool stopped_ = false, quit_ = false, askedAfterDone_ = false, wentBack_ = false;
  std::thread producer_;
};

// A byte of a photo-like picture: a smooth ramp with noise in its low bits,
// which compresses about as well as a photo does (so that an image is
// deflated in several bands).
uint8_t photoByte(int y, int i) {
  uint32_t h = static_cast<uint32_t>(y) * 2654435761u ^ static_cast<uint32_t>(i) * 40503u;
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  return static_cast<uint8_t>((i / 7 + y / 3) + (h & 7));
}

TovuPixmap photoPixmap(int w, int h, int spp, int bps) {
  TovuPixmap p = newPixmap(w, h, spp, bps);
  const size_t rowBytes = pixmapRowBytes(p);
  for (int y = 0; y < h; y++)
    for (size_t i = 0; i < rowBytes; i++)
      p.data[y * rowBytes + i] = photoByte(y, static_cast<int>(i));
  return p;
}

std::function<void(int, uint8_t *)> rowsOf(TovuPixmap p) {
  return [p](int y, uint8_t *row) {
    const size_t n = pixmapRowBytes(p);
    std::copy(p.data + y * n, p.data + (y + 1) * n, row);
  };
}

// The bytes a writer writes to a file, or "" when it fails.
std::string written(const std::function<bool(FILE *)> &write, const std::string &path) {
  FILE *out = std::fopen(path.c_str(), "wb");
  EXPECT_NE(out, nullptr);
  const bool ok = write(out);
  EXPECT_EQ(std::fclose(out), 0);
  return ok ? testutil::readFile(path) : "";
}

std::string withPixmapWriter(PixWriter writer, TovuPixmap p, const SaveOptions &opts,
                             const std::string &path) {
  return written([&](FILE *out) { return writer(p, out, path.c_str(), opts); }, path);
}

std::string withRowWriter(PixRowWriter writer, PixmapRowSource &rows, const SaveOptions &opts,
                          const std::string &path) {
  return written([&](FILE *out) { return writer(rows, out, path.c_str(), opts); }, path);
}

void expectAllRowsLetGo(const TrickleRows &rows) {
  EXPECT_EQ(rows.done(), rows.shape().height);
  EXPECT_FALSE(rows.askedAfterDone());
  EXPECT_FALSE(rows.wentBack());
}

// The chunks of a PNG file other than the image data, in order (type and
// data), and where the image data stands among them.
std::vector<std::string> chunksAroundImage(const std::string &png) {
  std::vector<std::string> chunks;
  bool image = false;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length =
        static_cast<uint8_t>(png[at]) << 24 | static_cast<uint8_t>(png[at + 1]) << 16 |
        static_cast<uint8_t>(png[at + 2]) << 8 | static_cast<uint8_t>(png[at + 3]);
    const std::string type = png.substr(at + 4, 4);
    if (type != "IDAT")
      chunks.push_back(type + png.substr(at + 8, length));
    else if (!image)
      chunks.push_back("IDAT");
    image = image || type == "IDAT";
    at += 12 + length;
  }
  return chunks;
}

// The samples an independent program decodes from a PNG file.
std::string decodedBy(const std::string &command, const std::string &png, const TempDir &dir) {
  const std::string raw = dir.file("decoded.raw");
  std::string line = command;
  line.replace(line.find("IN"), 2, png);
  line.replace(line.find("OUT"), 3, raw);
  const testutil::RunResult r = testutil::runShell(line, dir.path());
  EXPECT_EQ(r.status, 0) << line << "\n" << r.err;
  return testutil::readFile(raw);
}

}  // namespace

TEST(JpegRowWriter, WritesTheBytesOfSaveJPGAsTheRowsCome) {
  TempDir dir;
  const ImageMetadata meta = someMetadata();
  struct Case {
    int spp, bps, quality, subsampling;
    bool withMetadata;
  };
  const Case cases[] = {
      {1, 8, 0, 0, false}, {3, 8, 90, 420, true}, {4, 16, 75, 422, false}, {3, 32, 0, 444, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "spp " << c.spp << " bps " << c.bps);
    Owned picture(patternPixmap(61, 45, c.spp, c.bps));
    if (c.bps == 32)  // floats across and beyond 0..1
      for (size_t i = 0; i < imgtest::rasterSize(picture.p) / 4; i++)
        imgtest::putSample(picture.p, i, (i % 97) / 80.0 - 0.1);
    SaveOptions opts;
    opts.quality = c.quality;
    opts.jpegSubsampling = c.subsampling;
    if (c.withMetadata) opts.metadata = &meta;
    const std::string whole = withPixmapWriter(saveJPG, picture.p, opts, dir.file("whole.jpg"));
    ASSERT_FALSE(whole.empty());
    TrickleRows rows(picture.p, rowsOf(picture.p), 3);
    EXPECT_TRUE(withRowWriter(saveJPGRows, rows, opts, dir.file("rows.jpg")) == whole);
    expectAllRowsLetGo(rows);
    EXPECT_LE(rows.mostHeld(), 4u);
  }
}

TEST(PngRowWriter, DecodesToTheSamplesOfSavePNGWithItsChunks) {
  TempDir dir;
  const ImageMetadata meta = someMetadata();
  struct Case {
    int w, h, spp, bps;
  };
  // Large enough for several deflate bands on four threads.
  const Case cases[] = {{300, 220, 3, 8}, {211, 190, 4, 16}, {400, 300, 1, 8}, {300, 220, 2, 32}};
  ImageMetadata greyMeta = meta;
  greyMeta.icc.clear();  // a profile of colour samples is left out of a grey file
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "spp " << c.spp << " bps " << c.bps);
    Owned picture(photoPixmap(c.w, c.h, c.spp, c.bps));
    if (c.bps == 32)
      for (size_t i = 0; i < imgtest::rasterSize(picture.p) / 4; i++)
        imgtest::putSample(picture.p, i, (i % 113) / 100.0 - 0.05);
    SaveOptions opts;
    opts.threads = 4;
    opts.metadata = c.spp >= 3 ? &meta : &greyMeta;
    const std::string wholePath = dir.file("whole.png"), rowsPath = dir.file("rows.png");
    const std::string whole = withPixmapWriter(savePNG, picture.p, opts, wholePath);
    TrickleRows rows(picture.p, rowsOf(picture.p), 16);
    const std::string streamed = withRowWriter(savePNGRows, rows, opts, rowsPath);
    ASSERT_FALSE(streamed.empty());
    expectAllRowsLetGo(rows);
    EXPECT_LE(streamed.size(), whole.size() * 1.02);
    EXPECT_EQ(chunksAroundImage(streamed), chunksAroundImage(whole));
    const Reading a = readWhole(wholePath), b = readWhole(rowsPath);
    bandtest::expectSameShape(b.shape, a.shape);
    EXPECT_TRUE(a.bytes == b.bytes);
  }
}

TEST(PngRowWriter, IndependentReadersDecodeTheStreamedFileAsSavePNGs) {
  TempDir dir;
  Owned picture(photoPixmap(500, 400, 4, 16));
  SaveOptions opts;
  opts.threads = 6;
  const std::string wholePath = dir.file("whole.png"), rowsPath = dir.file("rows.png");
  withPixmapWriter(savePNG, picture.p, opts, wholePath);
  TrickleRows rows(picture.p, rowsOf(picture.p), 40);
  ASSERT_FALSE(withRowWriter(savePNGRows, rows, opts, rowsPath).empty());
  for (const char *command : {"/usr/bin/convert IN -depth 16 rgba:OUT", "vips rawsave IN OUT"}) {
    SCOPED_TRACE(command);
    const std::string expected = decodedBy(command, wholePath, dir);
    EXPECT_EQ(expected.size(), 500u * 400 * 8);
    EXPECT_TRUE(decodedBy(command, rowsPath, dir) == expected);
  }
}

TEST(JpegPngRowWriters, RowsThatStopComingFailTheSaveWithoutALine) {
  TempDir dir;
  Owned picture(patternPixmap(256, 600, 3, 8));
  SaveOptions opts;
  opts.threads = 4;
  for (PixRowWriter writer : {saveJPGRows, savePNGRows}) {
    for (int stopAt : {0, 1, 300, 599}) {
      SCOPED_TRACE(testing::Message()
                   << (writer == saveJPGRows ? "JPEG" : "PNG") << ", stop at " << stopAt);
      TrickleRows rows(picture.p, rowsOf(picture.p), 20, stopAt);
      testing::internal::CaptureStderr();
      EXPECT_EQ(withRowWriter(writer, rows, opts, dir.file("out")), "");
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
  }
}

TEST(PngRowWriter, HoldsAFewBandsOfATallImage) {
  // 256 RGB pixels a row. On several threads, 40000 rows (30 MB): the
  // deflate bands reach their largest size, a megabyte of rows, and the
  // writer asks for rows at most its window of bands (threads + 4) past the
  // band written. On one thread the image is one band, let go row by row.
  const int w = 256;
  const auto pattern = [](int y, uint8_t *row) {
    for (int i = 0; i < 3 * w; i++) row[i] = photoByte(y, i);
  };
  TempDir dir;
  for (const auto &[threads, h] : {std::pair<int, int>{1, 5000}, {3, 40000}}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    TovuPixmap shape = emptyPixmap();
    shape.width = w;
    shape.height = h;
    shape.spp = 3;
    shape.bps = 8;
    SaveOptions opts;
    opts.threads = threads;
    opts.pngLevel = 1;
    const int ahead = 64;
    TrickleRows rows(shape, pattern, ahead, -1, 1024);
    const std::string path = dir.file("tall.png");
    ASSERT_FALSE(withRowWriter(savePNGRows, rows, opts, path).empty());
    expectAllRowsLetGo(rows);
    const size_t rowsPerMegabyte = (1 << 20) / (3 * w + 1) + 1;
    const size_t historyRows = 32768 / (3 * w + 1) + 2;
    const size_t most =
        threads == 1 ? ahead + 2 : (threads + 6) * rowsPerMegabyte + historyRows + ahead;
    EXPECT_LT(most, static_cast<size_t>(h) / 2);  // what the image would hold whole
    EXPECT_LE(rows.mostHeld(), most);

    Owned back(loadPNG(path.c_str()));
    ASSERT_NE(back.p.data, nullptr);
    std::vector<uint8_t> expected(3 * w);
    for (int y = 0; y < h; y++) {
      pattern(y, expected.data());
      ASSERT_TRUE(std::equal(expected.begin(), expected.end(), back.p.data + y * 3 * w)) << y;
    }
  }
}
