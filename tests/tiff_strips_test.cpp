// LZW and deflate TIFF strips made on several threads: the file is the same
// whatever the thread count, each strip holds the rows the TIFF library's
// own scanline writer would store (its predictor's differences), LZW strips
// are the library's own bytes, and the samples read back as written.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "PixFileIO.h"
#include "PixFormats.h"
#include "image_file_test_util.h"
#include "test_preamble.h"

using imgtest::Owned;
using imgtest::rasterBytes;

namespace {

// A smooth ramp with noise in its low bits in the upper half (which the
// predictor and the compressor shrink), every byte value in turn below.
TovuPixmap photoAndPattern(int w, int h, int spp, int bps) {
  TovuPixmap p = newPixmap(w, h, spp, bps);
  const size_t rowBytes = pixmapRowBytes(p);
  uint32_t noise = 12345;
  for (int y = 0; y < h; y++) {
    uint8_t *row = p.data + static_cast<size_t>(y) * rowBytes;
    for (size_t i = 0; i < rowBytes; i++) {
      noise = noise * 1103515245u + 12345u;
      row[i] = y < h / 2 ? static_cast<uint8_t>(i / 7 + y + (noise >> 29))
                         : static_cast<uint8_t>(i * 37 + y * 11);
    }
  }
  return p;
}

struct Strips {
  uint32_t rowsPerStrip = 0;
  uint16_t compression = 0, predictor = 0;
  std::vector<std::string> raw;  // each strip as stored
};

Strips stripsOf(const std::string &path) {
  Strips s;
  TIFF *tif = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(tif, nullptr) << path;
  if (!tif) return s;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &s.rowsPerStrip);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &s.compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &s.predictor);
  for (uint32_t i = 0; i < TIFFNumberOfStrips(tif); i++) {
    std::string bytes(TIFFRawStripSize(tif, i), '\0');
    EXPECT_EQ(TIFFReadRawStrip(tif, i, &bytes[0], static_cast<tmsize_t>(bytes.size())),
              static_cast<tmsize_t>(bytes.size()));
    s.raw.push_back(bytes);
  }
  TIFFClose(tif);
  return s;
}

// The picture written by the library's scanline writer with the tags that
// shape the strips of `like`.
void writeLikeTheLibrary(const TovuPixmap &p, const Strips &like, const std::string &path) {
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(p.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(p.height));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.spp);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bps);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.spp > 2 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  if (p.bps == 32) TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, like.compression);
  TIFFSetField(tif, TIFFTAG_PREDICTOR, like.predictor);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, like.rowsPerStrip);
  const size_t rowBytes = pixmapRowBytes(p);
  std::vector<uint8_t> row(rowBytes);
  for (int y = 0; y < p.height; y++) {
    std::copy(p.data + y * rowBytes, p.data + (y + 1) * rowBytes, row.begin());
    ASSERT_EQ(TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0), 1);
  }
  TIFFClose(tif);
}

std::string inflated(const std::string &zlibStream, size_t size) {
  std::string out(size, '\0');
  uLongf n = static_cast<uLongf>(size);
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef *>(&out[0]), &n,
                       reinterpret_cast<const Bytef *>(zlibStream.data()),
                       static_cast<uLong>(zlibStream.size())),
            Z_OK);
  out.resize(n);
  return out;
}

std::string savedWith(const TovuPixmap &p, const std::string &path, TiffCompression c,
                      int threads) {
  SaveOptions opts;
  opts.tiffCompression = c;
  opts.threads = threads;
  FILE *out = std::fopen(path.c_str(), "wb");
  EXPECT_TRUE(saveTIFF(p, out, path.c_str(), opts));
  std::fclose(out);
  return readFile(path);
}

}  // namespace

TEST(TiffStrips, TheLibrarysStripsOnEveryThreadCount) {
  TempDir dir;
  // Every layout in odd widths, with two strips of 256 KB and a short one,
  // and rows longer than a strip, a strip each.
  const struct {
    int w, spp, bps;
  } layouts[] = {{301, 1, 8},  {301, 3, 8},  {157, 4, 8},  {301, 2, 16},
                 {299, 3, 16}, {123, 1, 32}, {211, 4, 32}, {100003, 3, 8}};
  for (const auto &l : layouts) {
    const int h = std::max(3, static_cast<int>(5 * (128 << 10) / (l.w * l.spp * l.bps / 8)));
    Owned p(photoAndPattern(l.w, h, l.spp, l.bps));
    for (TiffCompression c : {TiffCompression::lzw, TiffCompression::deflate}) {
      const bool lzw = c == TiffCompression::lzw;
      SCOPED_TRACE(std::to_string(l.spp) + "x" + std::to_string(l.bps) +
                   (lzw ? " lzw" : " deflate"));
      const std::string file = dir.file("t.tif");
      const std::string one = savedWith(p.p, file, c, 1);
      EXPECT_TRUE(savedWith(p.p, file, c, 3) == one);
      EXPECT_TRUE(savedWith(p.p, file, c, 0) == one);
      const Strips ours = stripsOf(file);
      ASSERT_GT(ours.raw.size(), 2u);
      const std::string reference = dir.file("library.tif");
      writeLikeTheLibrary(p.p, ours, reference);
      const Strips theirs = stripsOf(reference);
      ASSERT_EQ(ours.raw.size(), theirs.raw.size());
      const size_t rowBytes = pixmapRowBytes(p.p);
      size_t ourBytes = 0, theirBytes = 0;
      for (size_t s = 0; s < ours.raw.size(); s++) {
        ourBytes += ours.raw[s].size();
        theirBytes += theirs.raw[s].size();
        // LZW strips, and deflate strips of one row (which the library
        // hands to libdeflate whole, as the writer does), are the library's
        // own bytes; longer deflate strips hold its rows, no larger.
        if (lzw || ours.rowsPerStrip == 1) {
          EXPECT_TRUE(ours.raw[s] == theirs.raw[s]) << "strip " << s;
        } else {
          const size_t most = rowBytes * ours.rowsPerStrip;
          EXPECT_TRUE(inflated(ours.raw[s], most) == inflated(theirs.raw[s], most))
              << "strip " << s;
        }
      }
      EXPECT_LE(ourBytes, theirBytes);
      Owned back(loadTIFF(file.c_str()));
      ASSERT_NE(back.p.data, nullptr);
      EXPECT_TRUE(rasterBytes(back.p) == rasterBytes(p.p));
    }
  }
}

// Other programs' TIFF readers see the samples written, 8 and 16 bits deep,
// in files of many strips (written out uncompressed: PPM files of the same
// depth, or a TIFF file from OpenImageIO, whose 16-bit PPM writer loses the
// low bits).
TEST(TiffStrips, OtherReadersSeeTheSamples) {
  TempDir dir;
  const std::string readers[] = {"vips copy IN OUT.ppm",
                                 "oiiotool IN --compression none -o OUT.tif",
                                 "/usr/bin/convert IN OUT.ppm"};
  for (int bps : {8, 16}) {
    Owned p(photoAndPattern(1001, 700, 3, bps));
    for (TiffCompression c : {TiffCompression::lzw, TiffCompression::deflate}) {
      const std::string file = dir.file("in.tif");
      savedWith(p.p, file, c, 4);
      for (std::string reader : readers) {
        SCOPED_TRACE(reader + ", " + std::to_string(bps) + " bits, " +
                     (c == TiffCompression::lzw ? "lzw" : "deflate"));
        const std::string out = dir.file("out") + reader.substr(reader.size() - 4);
        std::remove(out.c_str());
        reader.replace(reader.find("IN"), 2, file);
        reader.replace(reader.find("OUT"), 7, out);
        const RunResult run = runShell(reader, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        Owned back(loadPixmap(out.c_str()));
        ASSERT_NE(back.p.data, nullptr);
        EXPECT_EQ(back.p.bps, bps);
        EXPECT_TRUE(rasterBytes(back.p) == rasterBytes(p.p));
      }
    }
  }
}
