// The TIFF reader and writer, with fixtures written through libtiff itself.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <tiffio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

#include "PixFileIO.h"
#include "PixFormats.h"
#include "image_file_test_util.h"
#include "test_preamble.h"

using imgtest::contains;
using imgtest::Owned;
using imgtest::patternPixmap;
using imgtest::rasterBytes;

namespace {

// How a fixture file is laid out. A zero tile size means strips.
struct Fixture {
  // The tables below fill these members by position, as in {9, 5, 2, 8, PLANARCONFIG_CONTIG, 0, 0,
  // COMPRESSION_LZW}, so a new member belongs at the end: one put in between shifts the values of
  // the existing rows.
  uint32_t w, h;
  uint16_t spp, bps;
  uint16_t planar = PLANARCONFIG_CONTIG;
  // Set both or neither: tw chooses tiles, while tl is the step of the tile loop in writeFixture,
  // which would not advance with a zero tl.
  uint32_t tw = 0, tl = 0;
  uint16_t compression = COMPRESSION_NONE;
  bool sampleTags = true;  // write SamplesPerPixel and PlanarConfiguration
};

// The interleaved raster a fixture holds: a fixed byte pattern.
std::string fixtureRaster(const Fixture &f) {
  // The size is counted in bits and then divided, so 5 x 7 RGB at 8 bits gives 105 bytes and 4 x 2
  // RGB at 4 bits gives 12. The cast makes the whole product size_t.
  std::string r(static_cast<size_t>(f.w) * f.h * f.spp * f.bps / 8, '\0');
  // The values wrap at a byte: byte 0 is 3, byte 1 is 32 and byte 9 is 264 - 256 = 8. As 29 is
  // odd, the pattern repeats only after 256 bytes, so swapped samples or shifted rows show up in a
  // comparison.
  for (size_t i = 0; i < r.size(); i++) r[i] = static_cast<char>(i * 29 + 3);
  return r;
}

// Sets the tags but writes no pixels, so a caller may still override a tag before its first write.
// The caller gets the open handle and must close it; null means the file could not be created.
TIFF *openFixture(const std::string &path, const Fixture &f) {
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return nullptr;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, f.w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, f.h);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, f.bps);
  // Leaving these out suits just a one-sample contiguous fixture, since a reader then falls back
  // to those defaults.
  if (f.sampleTags) {
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, f.spp);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, f.planar);
  }
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, f.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, f.compression);
  // 32-bit samples are marked as floating point. Other depths get no SampleFormat tag and so count
  // as unsigned integers, the TIFF default.
  if (f.bps == 32) TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  if (f.tw) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, f.tw);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, f.tl);
  } else {
    // Two rows a strip make even small pictures span several strips: 7 rows give four, the last
    // with one row.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2u);
  }
  return tif;
}

// Writes the fixture with the raster of fixtureRaster, split into planes
// and tiles as the layout asks.
void writeFixture(const std::string &path, const Fixture &f) {
  // The function returns void because the ASSERT macros need it. A failed one leaves this function
  // only, and the calling test goes on.
  TIFF *tif = openFixture(path, f);
  ASSERT_NE(tif, nullptr);
  const std::string raster = fixtureRaster(f);
  const size_t bytesPerSample = f.bps / 8;
  const int planes = f.planar == PLANARCONFIG_SEPARATE ? f.spp : 1;
  // Bytes one pixel takes in the buffer handed to libtiff: 3 for contiguous 8-bit RGB, but 1 when
  // each plane holds a single sample; 2 for 16-bit planes.
  const size_t pixelBytes = bytesPerSample * (planes == 1 ? f.spp : 1);
  // Samples of plane `plane` at (x, y), in the plane's own layout.
  auto copyPixel = [&](std::string &to, size_t at, uint32_t x, uint32_t y, int plane) {
    // The source raster is interleaved whatever the file's layout, so a plane is picked by an
    // offset inside the pixel. In a 5-wide 8-bit RGB picture, (2, 1) in plane 1 is byte (1 * 5 +
    // 2) * 3 + 1 = 22.
    size_t from = (static_cast<size_t>(y) * f.w + x) * f.spp * bytesPerSample;
    if (planes > 1) from += plane * bytesPerSample;
    to.replace(at, pixelBytes, raster, from, pixelBytes);
  };
  // One plane is finished before the next starts, which keeps the rows within each strip in order,
  // as the compressed formats require. A contiguous fixture makes a single pass with plane 0.
  for (int plane = 0; plane < planes; plane++) {
    if (f.tw) {
      for (uint32_t ty = 0; ty < f.h; ty += f.tl) {
        for (uint32_t tx = 0; tx < f.w; tx += f.tw) {
          // A tile is stored at full size even at the picture's edge, and what lies outside stays
          // zero. With 20 columns in 16-wide tiles, the second tile holds 4 real columns and 12 of
          // padding.
          std::string tile(static_cast<size_t>(f.tw) * f.tl * pixelBytes, '\0');
          // Both loops stop at the tile's edge or the picture's, whichever comes first, so
          // copyPixel never reads beyond the raster.
          for (uint32_t y = 0; y < f.tl && ty + y < f.h; y++)
            for (uint32_t x = 0; x < f.tw && tx + x < f.w; x++)
              copyPixel(tile, (y * f.tw + x) * pixelBytes, tx + x, ty + y, plane);
          // libtiff finds the tile from a pixel position inside it, here its top left corner, and
          // returns -1 on failure.
          ASSERT_GE(TIFFWriteTile(tif, tile.data(), tx, ty, 0, plane), 0);
        }
      }
    } else {
      for (uint32_t y = 0; y < f.h; y++) {
        std::string row(f.w * pixelBytes, '\0');
        for (uint32_t x = 0; x < f.w; x++) copyPixel(row, x * pixelBytes, x, y, plane);
        ASSERT_GE(TIFFWriteScanline(tif, row.data(), y, plane), 0);
      }
    }
  }
  // Closing writes out the last data and the directory; until then the file cannot be read back.
  TIFFClose(tif);
}

// Files written from here on may not grow past `bytes`; a write beyond
// fails instead of raising a signal.
void limitFileSize(rlim_t bytes) {
  // The default action of SIGXFSZ ends the process; with it ignored, the write returns an error
  // that the saver can report.
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit;
  // The hard limit drops too, and an unprivileged process cannot raise it again. Call this only in
  // a process about to end, such as the child of a death test.
  limit.rlim_cur = limit.rlim_max = bytes;
  setrlimit(RLIMIT_FSIZE, &limit);
}

// Returns what loadTIFF gave and puts in *err whatever it printed to stderr. Google Test allows
// one stderr capture at a time, so do not call this while another is active.
TovuPixmap loadQuietly(const std::string &path, std::string *err) {
  testing::internal::CaptureStderr();
  TovuPixmap p = loadTIFF(path.c_str());
  *err = testing::internal::GetCapturedStderr();
  return p;
}

}  // namespace

TEST(TiffFile, LoadsStripAndTileLayouts) {
  struct Case {
    const char *what;
    Fixture f;
  };
  const Case cases[] = {
      {"8-bit RGB strips", {5, 7, 3, 8}},
      {"16-bit grey strips", {6, 3, 1, 16}},
      {"float RGBA strips", {3, 3, 4, 32}},
      {"LZW grey and alpha", {9, 5, 2, 8, PLANARCONFIG_CONTIG, 0, 0, COMPRESSION_LZW}},
      {"grey in a separate plane", {4, 4, 1, 8, PLANARCONFIG_SEPARATE}},
      {"RGB in separate planes", {5, 3, 3, 8, PLANARCONFIG_SEPARATE}},
      {"16-bit RGBA in separate LZW planes",
       {7, 5, 4, 16, PLANARCONFIG_SEPARATE, 0, 0, COMPRESSION_LZW}},
      {"float grey and alpha in separate planes", {3, 4, 2, 32, PLANARCONFIG_SEPARATE}},
      {"RGB planes in 16x16 tiles", {20, 17, 3, 8, PLANARCONFIG_SEPARATE, 16, 16}},
      {"128x64 in 64x64 tiles", {128, 64, 3, 8, PLANARCONFIG_CONTIG, 64, 64}},
      {"16-bit LZW tiles", {32, 48, 1, 16, PLANARCONFIG_CONTIG, 16, 16, COMPRESSION_LZW}},
      // Edge tiles reach past the right and bottom edges.
      {"100x70 in 64x64 tiles", {100, 70, 3, 8, PLANARCONFIG_CONTIG, 64, 64}},
      {"float 17x5 in 16x16 tiles", {17, 5, 4, 32, PLANARCONFIG_CONTIG, 16, 16}},
      {"1x1 in a 16x16 tile", {1, 1, 1, 16, PLANARCONFIG_CONTIG, 16, 16, COMPRESSION_LZW}},
      // Without SamplesPerPixel and PlanarConfiguration the defaults hold:
      // one sample, contiguous.
      {"sample tags left out", {4, 2, 1, 8, PLANARCONFIG_CONTIG, 0, 0, COMPRESSION_NONE, false}},
  };
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one name; opening with "w" truncates the previous fixture.
    std::string path = dir.file("in.tif");
    writeFixture(path, c.f);
    std::string err;
    Owned p(loadQuietly(path, &err));
    ASSERT_NE(p.p.data, nullptr) << err;
    EXPECT_EQ(p.p.width, static_cast<int>(c.f.w));
    EXPECT_EQ(p.p.height, static_cast<int>(c.f.h));
    EXPECT_EQ(p.p.spp, c.f.spp);
    EXPECT_EQ(p.p.bps, c.f.bps);
    EXPECT_EQ(p.p.xdisplace, 0);
    EXPECT_EQ(p.p.ydisplace, 0);
    // The expected raster is interleaved for planar and tiled files alike, so the loader must
    // merge planes and drop tile padding to match. Comparing inside EXPECT_TRUE keeps a mismatch
    // from printing whole rasters.
    EXPECT_TRUE(rasterBytes(p.p) == fixtureRaster(c.f));
  }
}

TEST(TiffFile, RefusesLayoutsItCannotHoldWithAMessage) {
  struct Case {
    const char *what;
    Fixture f;
    const char *message;
  };
  const Case cases[] = {
      {"five samples", {2, 2, 5, 8}, "8 bits, 5 per pixel"},
      {"4-bit RGB", {4, 2, 3, 4}, "4 bits, 3 per pixel"},
      {"12-bit grey", {4, 2, 1, 12}, "12 bits, 1 per pixel"},
      // Wider than the record's 32-bit width can hold.
      {"too large",
       {3000000000u, 1, 1, 8, PLANARCONFIG_CONTIG, 0, 0, COMPRESSION_LZW},
       "too large"},
  };
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir.file("bad.tif");
    // This width is above 2147483647, the largest signed 32-bit value. It takes its own path
    // because writeFixture would build a raster of 3,000,000,000 bytes.
    if (c.f.w == 3000000000u) {
      // One tiny strip stands for the rows: the reader must refuse before
      // it reads any.
      TIFF *tif = openFixture(path, c.f);
      ASSERT_NE(tif, nullptr);
      // Replaces the two rows a strip from openFixture, and has to come before the first data is
      // written, when libtiff fixes the strip layout.
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, c.f.h);
      // A raw write skips the LZW encoder, so the single byte goes into the file as it is.
      ASSERT_GT(TIFFWriteRawStrip(tif, 0, const_cast<char *>("x"), 1), 0);
      TIFFClose(tif);
    } else {
      writeFixture(path, c.f);
    }
    std::string err;
    TovuPixmap p = loadQuietly(path, &err);
    imgtest::expectEmpty(p);
    EXPECT_TRUE(contains(err, path + ": TIFF"));
    EXPECT_TRUE(contains(err, c.message));
  }
}

// A 16 x 32 grey image of two 16 x 16 blocks (strips or tiles) whose raw
// bytes are given: a block shorter than 256 bytes cannot be decoded.
static void writeTwoBlocks(const std::string &path, bool tiled, std::string first,
                           std::string second) {
  // Either way a block is 16 * 16 * 1 = 256 bytes once decoded, and the picture has exactly two.
  Fixture f{16, 32, 1, 8, PLANARCONFIG_CONTIG, tiled ? 16u : 0u, tiled ? 16u : 0u};
  TIFF *tif = openFixture(path, f);
  ASSERT_NE(tif, nullptr);
  // With the two rows a strip set by openFixture there would be 16 strips instead of two.
  if (!tiled) TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16u);
  std::string *blocks[2] = {&first, &second};
  // Raw writes store the bytes unchecked, with their length as the block's byte count, which is
  // how a block can be too short. They return the number of bytes written, so an empty string
  // would fail the assertion.
  for (uint32_t b = 0; b < 2; ++b) {
    if (tiled)
      ASSERT_GT(TIFFWriteRawTile(tif, b, blocks[b]->data(), blocks[b]->size()), 0);
    else
      ASSERT_GT(TIFFWriteRawStrip(tif, b, blocks[b]->data(), blocks[b]->size()), 0);
  }
  TIFFClose(tif);
}

TEST(TiffFile, DamagedOrMissingDataIsAFailedLoadWithOneLine) {
  TempDir dir;
  const std::string full(16 * 16, '\x7f');
  for (bool tiled : {false, true}) {
    SCOPED_TRACE(tiled ? "tiles" : "strips");
    std::string path = dir.file("damaged.tif");
    // The first block is whole, the second holds two bytes: refused before
    // any memory is taken for the picture.
    writeTwoBlocks(path, tiled, full, full.substr(0, 2));
    std::string err;
    imgtest::expectEmpty(loadQuietly(path, &err));
    // The whole of stderr is compared, so an extra line fails too. Blocks count from zero: the
    // short one is number 1.
    EXPECT_EQ(err, path + ": TIFF " + (tiled ? "tile" : "strip") +
                       " 1 of 2 bytes cannot hold its 256 bytes of pixels\n");
  }
  // A deflate strip whose data turns to zeros: the library finds it out at
  // its first row, and the load fails there with one line, not one a row.
  Fixture f{64, 300, 1, 8, PLANARCONFIG_CONTIG, 0, 0, COMPRESSION_ADOBE_DEFLATE};
  // 300 rows at two a strip make 150 strips, so good rows come both before and after the damaged
  // strip.
  std::string path = dir.file("short_deflate.tif");
  writeFixture(path, f);
  std::string bytes = testutil::readFile(path);
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  // The library tells where the strip's compressed bytes lie, so they can be overwritten in place
  // without moving anything else. The two bytes kept are the zlib header: the stream opens
  // normally and fails in its body.
  const uint64_t offset = TIFFGetStrileOffset(tif, 100), count = TIFFGetStrileByteCount(tif, 100);
  TIFFClose(tif);
  // Strip 100 (rows 200 and 201) keeps its first two bytes.
  for (uint64_t i = 2; i < count; i++) bytes[offset + i] = 0;
  testutil::writeFile(path, bytes);
  std::string err;
  imgtest::expectEmpty(loadQuietly(path, &err));
  // rfind with position 0 tests for a prefix; the rest of the line is the library's own wording
  // and is left open.
  EXPECT_EQ(err.rfind(path + ": TIFF row 200 cannot be decoded: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(TiffFile, HarmlessOdditiesStayWarnings) {
  // A tag the library does not know: a warning naming the file, and the
  // picture loads.
  TempDir dir;
  Fixture f{5, 7, 3, 8};
  std::string path = dir.file("private_tag.tif");
  writeFixture(path, f);
  std::string bytes = testutil::readFile(path);
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  // The byte offset of the first directory, needed because the tag is changed directly in the
  // file's bytes.
  const uint64_t ifd = TIFFCurrentDirOffset(tif);
  TIFFClose(tif);
  // The PlanarConfiguration entry (284, contiguous, which is also the
  // default) becomes an entry of the unknown tag 65000.
  const unsigned entries = static_cast<uint8_t>(bytes[ifd]) | static_cast<uint8_t>(bytes[ifd + 1])
                                                                  << 8;
  bool renamed = false;
  for (unsigned e = 0; e < entries; e++) {
    // A classic TIFF directory is a two-byte count followed by 12-byte entries, each starting with
    // its two-byte tag; entry 3 is at ifd + 38. The bytes are taken low first, which fits a file
    // libtiff wrote on a little-endian machine.
    size_t at = ifd + 2 + 12 * e;
    if ((static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8) == 284) {
      // 65000 is 0xFDE8, stored as E8 and then FD. The entry's type, count and value stay, so just
      // the tag number is unfamiliar.
      bytes[at] = static_cast<char>(65000 & 0xff);
      bytes[at + 1] = static_cast<char>(65000 >> 8);
      renamed = true;
    }
  }
  // Without a changed entry the test would not be exercising an unknown tag at all.
  ASSERT_TRUE(renamed);
  testutil::writeFile(path, bytes);
  std::string err;
  Owned p(loadQuietly(path, &err));
  ASSERT_NE(p.p.data, nullptr) << err;
  EXPECT_TRUE(rasterBytes(p.p) == fixtureRaster(f));
  EXPECT_TRUE(contains(err, path + ": TIFF warning: ")) << err;
}

TEST(TiffFile, MissingForeignOrDirectoryInputIsAFailedLoadSayingWhy) {
  TempDir dir;
  testutil::writeFile(dir.file("text.tif"), "this is not a TIFF file at all\n");
  mkdir(dir.file("dir.tif").c_str(), 0700);
  // Each pair is a path and the text that must follow "path: " at the start of the message.
  const std::pair<std::string, std::string> cases[] = {
      {dir.file("none.tif"), "No such file or directory"},
      {dir.file("text.tif"), "TIFF: Not a TIFF"},
      {dir.file("dir.tif"), "Is a directory"},
  };
  for (const auto &c : cases) {
    std::string err;
    imgtest::expectEmpty(loadQuietly(c.first, &err));
    EXPECT_EQ(err.rfind(c.first + ": " + c.second, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

// A TIFF file through a pipe or FIFO, whichever reader the loader chooses
// by the content: one line saying it cannot be read so.
TEST(TiffFile, FromAFifoIsAFailedLoadSayingWhy) {
  TempDir dir;
  // The TIFF is first written to a regular file, since libtiff seeks while writing, and its bytes
  // are then sent through the FIFO.
  writeFixture(dir.file("in.tif"), Fixture{4, 3, 3, 8});
  const std::string content = testutil::readFile(dir.file("in.tif"));
  const std::string fifo = dir.file("fifo.tif");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The reader may close its end before the writer is done.
  void (*before)(int) = std::signal(SIGPIPE, SIG_IGN);
  for (PixReader reader : {loadPixmap, loadTIFF}) {
    // Opening a FIFO for writing blocks until a reader opens it, so the writer needs its own
    // thread; on the same thread the test would hang.
    std::thread writer([&] {
      const int fd = open(fifo.c_str(), O_WRONLY);
      if (fd >= 0 && write(fd, content.data(), content.size()) < 0) perror(fifo.c_str());
      if (fd >= 0) close(fd);
    });
    testing::internal::CaptureStderr();
    TovuPixmap p = reader(fifo.c_str(), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    // Join before the next round, as the thread refers to the local FIFO name and content, and
    // both rounds use the same FIFO.
    writer.join();
    imgtest::expectEmpty(p);
    EXPECT_EQ(err, fifo + ": a TIFF file cannot be read from a pipe or FIFO (its reader seeks in "
                          "the file)\n");
  }
  // The signal setting is process-wide, so the earlier handler is put back for the tests that
  // follow.
  std::signal(SIGPIPE, before);
}

// ImageMagick and libvips write tiles whose edges reach past the picture
// (as scanners do): each must load to the same pixels as the same picture
// in strips.
TEST(TiffFile, TilesFromOtherProgramsLoadAsTheirStrips) {
  TempDir dir;
  // Neither side is a multiple of the tile sizes below, so edge tiles are partly padding: 150
  // columns in 64-wide tiles leave 22 for the third.
  Owned picture(patternPixmap(150, 97, 3, 8));
  std::string ppm = dir.file("picture.ppm");
  ASSERT_TRUE(imgtest::writeWith(savePGM, picture.p, ppm.c_str(), ppm.c_str()));
  const std::string convert = "/usr/bin/convert " + ppm;
  const std::string commands[] = {
      convert + " -compress none strips.tif",
      convert + " -define tiff:tile-geometry=64x64 -compress none tiles_im.tif",
      convert + " -define tiff:tile-geometry=32x48 -compress lzw tiles_im_lzw.tif",
      "vips tiffsave " + ppm + " tiles_vips.tif --tile --tile-width 64 --tile-height 32",
      "vips tiffsave " + ppm +
          " tiles_vips_deflate.tif --tile --tile-width 128 --tile-height 128 --compression deflate",
  };
  // The output names are relative and land in the temporary directory because the shell runs
  // there. A missing tool fails the test rather than skipping it.
  for (const std::string &command : commands) {
    testutil::RunResult r = testutil::runShell(command, dir.path());
    ASSERT_EQ(r.status, 0) << command << "\n" << r.err;
  }
  for (const char *name : {"strips.tif", "tiles_im.tif", "tiles_im_lzw.tif", "tiles_vips.tif",
                           "tiles_vips_deflate.tif"}) {
    SCOPED_TRACE(name);
    TIFF *tif = TIFFOpen(dir.file(name).c_str(), "r");
    ASSERT_NE(tif, nullptr);
    // Confirms that the programs really made tiles, since a strip file would load correctly
    // without testing the tile path.
    EXPECT_EQ(TIFFIsTiled(tif) != 0, std::string(name) != "strips.tif");
    TIFFClose(tif);
    std::string err;
    Owned p(loadQuietly(dir.file(name), &err));
    ASSERT_NE(p.p.data, nullptr) << err;
    EXPECT_EQ(p.p.width, 150);
    EXPECT_EQ(p.p.height, 97);
    ASSERT_EQ(p.p.spp, 3);
    ASSERT_EQ(p.p.bps, 8);
    EXPECT_TRUE(rasterBytes(p.p) == rasterBytes(picture.p));
  }
}

TEST(TiffFile, RoundTripKeepsSamplesAndTagsTheFileAsMeant) {
  struct Case {
    int spp, bps;
  };
  const Case cases[] = {{1, 8},  {2, 8},  {3, 8},  {4, 8},  {1, 16}, {3, 16},
                        {4, 16}, {1, 32}, {2, 32}, {3, 32}, {4, 32}};
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "spp " << c.spp << " bps " << c.bps);
    Owned in(patternPixmap(7, 5, c.spp, c.bps));
    std::string path = dir.file("out.tif");
    ASSERT_TRUE(imgtest::writeWith(saveTIFF, in.p, path.c_str(), path.c_str()));

    TIFF *tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    // TIFFGetField leaves its target alone when a tag is absent, so the zeros make a missing tag
    // visible below.
    uint16_t photometric = 0, compression = 0, orientation = 0, planar = 0, format = 0;
    uint16_t extraCount = 0;
    uint16_t *extra = nullptr;
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar);
    // The defaulted getter returns unsigned integer when the tag is absent, so the check accepts a
    // file that leaves it out.
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    int hasExtra = TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    // extra points into memory owned by the TIFF handle, so the value is copied before TIFFClose
    // frees it.
    uint16_t firstExtra = hasExtra && extraCount > 0 ? extra[0] : 0;
    TIFFClose(tif);
    EXPECT_EQ(photometric, c.spp > 2 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    EXPECT_EQ(compression, COMPRESSION_NONE);
    EXPECT_EQ(orientation, ORIENTATION_TOPLEFT);
    EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
    EXPECT_EQ(format, c.bps == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    // With two or four samples the last is alpha, and the file must mark it as unassociated,
    // meaning that the colours are not multiplied by it.
    if (c.spp == 2 || c.spp == 4) {
      ASSERT_TRUE(hasExtra && extraCount == 1);
      EXPECT_EQ(firstExtra, EXTRASAMPLE_UNASSALPHA);
    } else {
      EXPECT_FALSE(hasExtra && extraCount > 0);
    }

    Owned out(loadTIFF(path.c_str()));
    ASSERT_NE(out.p.data, nullptr);
    EXPECT_EQ(out.p.width, 7);
    EXPECT_EQ(out.p.height, 5);
    EXPECT_EQ(out.p.spp, c.spp);
    EXPECT_EQ(out.p.bps, c.bps);
    EXPECT_EQ(out.p.xdisplace, 0);
    EXPECT_EQ(out.p.ydisplace, 0);
    EXPECT_TRUE(rasterBytes(out.p) == rasterBytes(in.p));
  }
}

TEST(TiffFile, FailedSavesReportAndReturnFalse) {
  TempDir dir;
  Owned p(patternPixmap(4, 4, 3, 8));
  std::string missing = dir.file("no/dir/out.tif");
  testing::internal::CaptureStderr();
  // The last argument is the name used in messages: the error must say shown.tif, not the real
  // path.
  EXPECT_FALSE(imgtest::writeWith(saveTIFF, p.p, missing.c_str(), "shown.tif"));
  EXPECT_FALSE(imgtest::writeWith(saveTIFF, p.p, nullptr, "shown.tif"));
  // /dev/full opens normally but fails writes with ENOSPC, so this reaches the write error rather
  // than the open error.
  EXPECT_FALSE(imgtest::writeWith(saveTIFF, p.p, "/dev/full", "full.tif"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(contains(err, "shown.tif: Cannot open"));
  EXPECT_TRUE(contains(err, "full.tif: cannot write: No space left on device"));
  EXPECT_FALSE(testutil::fileExists(missing));
}

TEST(TiffFileDeathTest, AFailedRowWriteIsReportedAndEndsTheImage) {
  TempDir dir;
  std::string path = dir.file("big.tif");
  // 256 * 256 * 3 = 196608 bytes of pixels, three times the limit set below. The limit applies in
  // the child process of EXPECT_EXIT, which exits with 3 when the saver returns false and 0 when
  // it returns true.
  Owned p(patternPixmap(256, 256, 3, 8));
  // The file may not grow past 64 KiB, so a strip of rows fails to go out.
  EXPECT_EXIT(
      {
        limitFileSize(65536);
        std::exit(imgtest::writeWith(saveTIFF, p.p, path.c_str(), path.c_str()) ? 0 : 3);
      },
      testing::ExitedWithCode(3), "failed a scanline write \\([0-9]+\\)");
}

TEST(TiffFile, EmptyPixmapIsWrittenAsTagsWithoutRows) {
  TempDir dir;
  // Height and data stay as emptyPixmap leaves them; width, samples and depth are filled in so
  // that the tags have values. Saving this must count as success.
  TovuPixmap p = emptyPixmap();
  p.width = 4;
  p.spp = 3;
  p.bps = 8;
  std::string path = dir.file("empty.tif");
  testing::internal::CaptureStderr();
  bool ok = imgtest::writeWith(saveTIFF, p, path.c_str(), path.c_str());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ok) << err;
  EXPECT_TRUE(testutil::fileExists(path));
}
