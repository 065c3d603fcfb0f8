// The metadata record through each writer and reader of the library: what a
// format holds comes back as it went in, and what it cannot hold is left out
// with a note rather than written as a damaged file.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <string>

#include "ExifBlock.h"
#include "PixFileIO.h"
#include "icc_test_profile.h"
#include "image_file_test_util.h"
#include "test_preamble.h"

using imgtest::Owned;
using imgtest::patternPixmap;

namespace {

// Saves a small picture with `meta`, loads it back into `back`; standard
// error of the save goes to `note`.
void roundTrip(const std::string &file, const ImageMetadata &meta, ImageMetadata &back,
               std::string &note, int spp = 3) {
  Owned p(patternPixmap(6, 4, spp, 8));
  SaveOptions opts;
  opts.metadata = &meta;
  testing::internal::CaptureStderr();
  const bool saved = savePixmap(p.p, file.c_str(), opts);
  note = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(saved) << note;
  Owned in(loadPixmap(file.c_str(), &back));
  ASSERT_TRUE(in.p.data);
}

TEST(ImageMetadataFiles, JpegSplitsALargeProfileAndLeavesOutWhatNoMarkerHolds) {
  TempDir dir;
  const struct {
    const char *what;
    size_t iccPadding, xmpSize;
    bool iccKept, xmpKept;
    const char *note;
  } cases[] = {
      // Four APP2 chunks, joined again by the reader.
      {"profile of 200 kB", 200000, 100, true, true, ""},
      {"XMP past one marker", 100, 70000, true, false,
       "XMP packet of 70000 bytes is too large for a JPEG marker; left out"},
      // More than the 255 chunks a profile can have.
      {"profile past 255 chunks", 255 * 65519, 100, false, true,
       "is too large for a JPEG file; left out"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ImageMetadata meta, back;
    meta.icc = icctest::testIccProfile("large", c.iccPadding);
    meta.xmp = "<x:xmpmeta>" + std::string(c.xmpSize, 'x') + "</x:xmpmeta>";
    meta.xmp.resize(c.xmpSize);
    std::string note;
    const std::string file = dir.file("out.jpg");
    roundTrip(file, meta, back, note);
    EXPECT_EQ(back.icc == meta.icc, c.iccKept) << back.icc.size();
    EXPECT_EQ(back.xmp == meta.xmp, c.xmpKept) << back.xmp.size();
    if (!*c.note) {
      EXPECT_EQ(note, "");
    }
    EXPECT_NE(note.find(c.note), std::string::npos) << note;
    if (c.iccKept) {
      EXPECT_TRUE(runShell("exiftool -b -ICC_Profile " + file, "/").out == meta.icc);
    }
  }
}

// Orientation alone, with no EXIF from the input (a TIFF's tag), becomes an
// EXIF block of its own in JPEG; a resolution in an aspect ratio only keeps
// its unit-less kind.
TEST(ImageMetadataFiles, OrientationWithoutExifAndUnitlessResolution) {
  TempDir dir;
  for (const char *ext : {"jpg", "png", "tif"}) {
    SCOPED_TRACE(ext);
    ImageMetadata meta, back;
    meta.orientation = 8;
    meta.xResolution = 2;
    meta.yResolution = 1;
    std::string note;
    const std::string file = dir.file(std::string("out.") + ext);
    roundTrip(file, meta, back, note);
    EXPECT_EQ(back.orientation, 8);
    EXPECT_EQ(back.resolutionUnit, ResolutionUnit::none);
    EXPECT_EQ(back.xResolution, 2);
    EXPECT_EQ(back.yResolution, 1);
    EXPECT_EQ(runShell("exiftool -s3 -n -Orientation " + file, "/").out, "8\n");
  }
}

// A profile goes only over the samples it describes: a CMYK profile (of a
// file read as RGB) or a grey one over RGB samples is left out with a note.
TEST(ImageMetadataFiles, ProfileOnlyOverTheSamplesItDescribes) {
  TempDir dir;
  const struct {
    const char *space;
    int spp;
    bool kept;
  } cases[] = {{"RGB ", 3, true}, {"GRAY", 1, true}, {"CMYK", 3, false}, {"GRAY", 3, false}};
  for (const std::string ext : {"jpg", "png", "tif", "webp"}) {
    for (const auto &c : cases) {
      if (ext == "webp" && c.spp == 1) continue;  // WebP writes grey as RGB
      SCOPED_TRACE(ext + " " + c.space + " over " + std::to_string(c.spp));
      ImageMetadata meta, back;
      meta.icc = icctest::testIccProfile("space", 100, c.space);
      std::string note;
      roundTrip(dir.file("out." + ext), meta, back, note, c.spp);
      EXPECT_EQ(back.icc == meta.icc, c.kept);
      EXPECT_EQ(note.empty(), c.kept) << note;
    }
  }
}

// PNG's colour chunks come back as written and as exiftool reads them; a
// profile and an sRGB chunk never stand in one file (the profile stays).
TEST(ImageMetadataFiles, PngColourChunks) {
  TempDir dir;
  const double srgb[8] = {0.3127, 0.329, 0.64, 0.33, 0.3, 0.6, 0.15, 0.06};
  for (bool withProfile : {false, true}) {
    SCOPED_TRACE(withProfile ? "with a profile" : "without a profile");
    ImageMetadata meta, back;
    meta.gamma = 0.45455;
    meta.hasChromaticities = true;
    std::copy(srgb, srgb + 8, meta.chromaticities);
    meta.srgbIntent = 1;
    if (withProfile) meta.icc = icctest::testIccProfile("png colour");
    std::string note;
    const std::string file = dir.file("out.png");
    roundTrip(file, meta, back, note);
    EXPECT_NEAR(back.gamma, 0.45455, 1e-5);
    ASSERT_TRUE(back.hasChromaticities);
    for (int i = 0; i < 8; i++) EXPECT_NEAR(back.chromaticities[i], srgb[i], 1e-5) << i;
    EXPECT_EQ(back.srgbIntent, withProfile ? -1 : 1);
    EXPECT_EQ(back.icc, meta.icc);
    auto r = runShell(
        "exiftool -T -n -PNG:Gamma -PNG:WhitePointX -PNG:BlueY -PNG:SRGBRendering " + file, "/");
    EXPECT_EQ(r.out, withProfile ? "2.2\t0.3127\t0.06\t-\n" : "2.2\t0.3127\t0.06\t1\n");
  }
}

// A TIFF whose EXIF pointer leads nowhere still loads, with no EXIF block.
TEST(ImageMetadataFiles, TiffExifPointerPastTheFileIsIgnored) {
  TempDir dir;
  const std::string file = dir.file("bad-exif.tif");
  TIFF *tif = TIFFOpen(file.c_str(), "w");
  ASSERT_TRUE(tif);
  const uint8_t row[3] = {10, 20, 30};
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 1);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_EXIFIFD, static_cast<uint64_t>(1) << 30);
  ASSERT_EQ(TIFFWriteScanline(tif, const_cast<uint8_t *>(row), 0, 0), 1);
  TIFFClose(tif);
  ImageMetadata meta;
  Owned p(loadPixmap(file.c_str(), &meta));
  ASSERT_TRUE(p.p.data);
  EXPECT_EQ(meta.exif, "");
}

// A block that is not EXIF names no orientation and is not rewritten into
// something else.
TEST(ImageMetadataFiles, ExifBlockEdits) {
  EXPECT_EQ(exifOrientation(""), 0);
  EXPECT_EQ(exifOrientation("not an EXIF block at all"), 0);
  EXPECT_EQ(exifWithOrientation("not an EXIF block at all", 1), "");
  const std::string made = exifWithOrientation("", 3);
  EXPECT_EQ(exifOrientation(made), 3);
  EXPECT_EQ(exifOrientation(exifWithOrientation(made, 1)), 1);
  EXPECT_EQ(exifBlockFrom("Exif\0\0MM\0*", 10), std::string("MM\0*", 4));
}

}  // namespace
