#ifndef BAND_TEST_UTIL_H
#define BAND_TEST_UTIL_H

// Reading a file whole and through its band reader, for the tests that hold
// the band readers to loadPixmap: the same rows, metadata and lines, for
// every band size, or no band reader and no line at all.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "BandReader.h"
#include "PixFileIO.h"
#include "PixmapRows.h"
#include "image_file_test_util.h"

namespace bandtest {

// What a file gives read whole, or read through its band reader.
struct Reading {
  bool opened = false;  // band reader: the opener gave a reader
  bool read = false;    // every band (or the whole load) succeeded
  bool finished = false;
  TovuPixmap shape{};
  std::string bytes;  // the rows read, in the pixmap's layout
  ImageMetadata meta;
  std::string err;  // standard error of the open, the reads and the finish
};

inline Reading readWhole(const std::string &path) {
  Reading r;
  testing::internal::CaptureStderr();
  imgtest::Owned p(loadPixmap(path.c_str(), &r.meta));
  r.err = testing::internal::GetCapturedStderr();
  r.opened = r.read = r.finished = p.p.data != nullptr;
  if (!p.p.data) return r;
  r.shape = p.p;
  r.shape.data = nullptr;
  r.bytes = imgtest::rasterBytes(p.p);
  return r;
}

// Bands of `band` rows (the last one shorter), each into a buffer of its
// own as the banded run reads them.
inline Reading readInBands(const std::string &path, int band) {
  Reading r;
  testing::internal::CaptureStderr();
  std::unique_ptr<PixmapBandReader> reader = openBandReader(path.c_str(), &r.meta);
  r.opened = reader != nullptr;
  if (reader) {
    r.shape = reader->shape();
    const size_t rowBytes = pixmapRowBytes(r.shape);
    std::string rows(rowBytes * band, '\0');
    r.read = true;
    for (int y = 0; r.read && y < r.shape.height; y += band) {
      const int n = std::min(band, r.shape.height - y);
      r.read = reader->readRows(reinterpret_cast<uint8_t *>(&rows[0]), n);
      if (r.read) r.bytes.append(rows, 0, n * rowBytes);
    }
    r.finished = r.read && reader->finish();
  }
  r.err = testing::internal::GetCapturedStderr();
  return r;
}

inline void expectSameMetadata(const ImageMetadata &a, const ImageMetadata &b) {
  EXPECT_TRUE(a.icc == b.icc);
  EXPECT_TRUE(a.exif == b.exif);
  EXPECT_EQ(a.xmp, b.xmp);
  EXPECT_EQ(a.xResolution, b.xResolution);
  EXPECT_EQ(a.yResolution, b.yResolution);
  EXPECT_EQ(a.resolutionUnit, b.resolutionUnit);
  EXPECT_EQ(a.orientation, b.orientation);
  EXPECT_EQ(a.gamma, b.gamma);
  EXPECT_EQ(a.hasChromaticities, b.hasChromaticities);
  for (int i = 0; i < 8; i++) EXPECT_EQ(a.chromaticities[i], b.chromaticities[i]);
  EXPECT_EQ(a.srgbIntent, b.srgbIntent);
}

inline void expectSameShape(const TovuPixmap &a, const TovuPixmap &b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.bps, b.bps);
  EXPECT_EQ(a.spp, b.spp);
  EXPECT_EQ(a.xdisplace, b.xdisplace);
  EXPECT_EQ(a.ydisplace, b.ydisplace);
}

// Reads `path` whole and in bands of 1, 3 and 7 rows and of the whole
// height: each band reading gives exactly what the whole reading gives.
inline void expectBandsMatchWholeLoad(const std::string &path, const std::string &what) {
  const Reading whole = readWhole(path);
  ASSERT_TRUE(whole.read) << what << ": " << whole.err;
  for (int band : {1, 3, 7, whole.shape.height}) {
    SCOPED_TRACE(what + ", bands of " + std::to_string(band));
    const Reading bands = readInBands(path, band);
    ASSERT_TRUE(bands.opened) << bands.err;
    EXPECT_TRUE(bands.finished) << bands.err;
    expectSameShape(bands.shape, whole.shape);
    EXPECT_TRUE(bands.bytes == whole.bytes);
    expectSameMetadata(bands.meta, whole.meta);
    EXPECT_EQ(bands.err, whole.err);
  }
}

// The opener gives no reader and says nothing.
inline void expectNotStreamed(const std::string &path, const std::string &what) {
  const Reading bands = readInBands(path, 1);
  EXPECT_FALSE(bands.opened) << what;
  EXPECT_EQ(bands.err, "") << what;
}

}  // namespace bandtest

#endif
