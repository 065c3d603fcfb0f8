// What travels with a picture through the program: a picture made by
// ImageMagick and exiftool in each format, carrying an ICC profile, EXIF
// (Orientation 6 and a date), XMP and a resolution, goes into each format;
// the output is read back by the project's own readers and by exiftool and
// identify. --auto-orient and --strip on the same pictures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "PixFileIO.h"
#include "icc_test_profile.h"
#include "image_file_test_util.h"
#include "test_preamble.h"

using imgtest::Owned;
using imgtest::rasterBytes;

namespace {

const char kConvert[] = "/usr/bin/convert";
const char kCreator[] = "filmlab";
const char kDate[] = "2001:02:03 04:05:06";

const std::string &carriedProfile() {
  static const std::string p = icctest::testIccProfile("carried profile");
  return p;
}

enum class Kind { profile, orientation, exifFields, xmp, resolution };

const char *kindName(Kind k) {
  switch (k) {
    case Kind::profile: return "ICC profile";
    case Kind::orientation: return "orientation";
    case Kind::exifFields: return "EXIF fields";
    case Kind::xmp: return "XMP";
    default: return "resolution";
  }
}

// WebP has no place for a resolution. TIFF keeps the Orientation as its own
// tag; the rest of EXIF is read from its EXIF directory but not written.
bool formatGives(const std::string &ext, Kind k) {
  return !(ext == "webp" && k == Kind::resolution);
}
bool formatTakes(const std::string &ext, Kind k) {
  return formatGives(ext, k) && !(ext == "tif" && k == Kind::exifFields);
}

void requirePrograms() {
  for (const char *p : {kConvert, "/usr/bin/exiftool", "/usr/bin/identify"})
    ASSERT_EQ(runShell(std::string("test -x ") + p, "/").status, 0)
        << p << " is missing: run tools/setup.sh --test";
}

// The pictures every test starts from, in.jpg, in.png, in.tif and in.webp: 40 x 30,
// stored lying on their side (Orientation 6), 300 pixels per inch.
const TempDir &inputs() {
  static TempDir *dir = [] {
    TempDir *d = new TempDir;
    writeCurveSet(d->path());
    writeFile(d->file("carried.icc"), carriedProfile());
    for (const char *ext : {"jpg", "png", "tif", "webp"}) {
      const std::string in = std::string("in.") + ext;
      auto r = runShell(std::string(kConvert) +
                            " -size 40x30 gradient:red-blue -depth 8 -density 300"
                            " -units PixelsPerInch -profile carried.icc " +
                            in + " && exiftool -q -overwrite_original -n -Orientation=6" +
                            " -IFD0:XResolution=300 -IFD0:YResolution=300 -IFD0:ResolutionUnit=2" +
                            " '-ExifIFD:DateTimeOriginal=" + kDate +
                            "' -XMP-dc:Creator=" + kCreator + " " + in,
                        d->path());
      EXPECT_EQ(r.status, 0) << in << ": " << r.err;
    }
    return d;
  }();
  return *dir;
}

// exiftool's values of the tags, tab-separated, "-" for a missing one.
std::vector<std::string> exiftoolValues(const std::string &file, const std::string &tags) {
  auto r = runShell("exiftool -T -n " + tags + " " + file, "/");
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> values;
  std::istringstream in(r.out.substr(0, r.out.find('\n')));
  for (std::string v; std::getline(in, v, '\t');) values.push_back(v);
  return values;
}

// Pixels per inch as identify reads them.
double identifyDpi(const std::string &file) {
  auto r = runShell("/usr/bin/identify -format '%x %U' " + file, "/");
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.out);
  double x = 0;
  std::string unit;
  in >> x >> unit;
  return unit == "PixelsPerCentimeter" ? x * 2.54 : unit == "PixelsPerInch" ? x : 0;
}

double metaDpi(const ImageMetadata &m) {
  return m.resolutionUnit == ResolutionUnit::centimetre ? m.xResolution * 2.54
         : m.resolutionUnit == ResolutionUnit::inch     ? m.xResolution
                                                        : 0;
}

// Checks one kind in `file`, by our reader's record and by the others.
void expectCarried(const std::string &file, Kind k, const ImageMetadata &m) {
  SCOPED_TRACE(std::string(kindName(k)) + " in " + file);
  const auto tags = exiftoolValues(file, "-Orientation -ExifIFD:DateTimeOriginal -XMP-dc:Creator");
  ASSERT_EQ(tags.size(), 3u);
  switch (k) {
    case Kind::profile: {
      // Compared as bytes; a mismatch shows the sizes, not the bytes.
      EXPECT_TRUE(m.icc == carriedProfile()) << m.icc.size() << " bytes read";
      auto r = runShell("exiftool -b -ICC_Profile " + file, "/");
      EXPECT_TRUE(r.out == carriedProfile()) << r.out.size() << " bytes from exiftool";
      break;
    }
    case Kind::orientation:
      EXPECT_EQ(m.orientation, 6);
      EXPECT_EQ(tags[0], "6");
      break;
    case Kind::exifFields: EXPECT_EQ(tags[1], kDate); break;
    case Kind::xmp:
      EXPECT_NE(m.xmp.find(kCreator), std::string::npos);
      EXPECT_EQ(tags[2], kCreator);
      break;
    case Kind::resolution:
      // PNG counts per metre, JFIF in whole numbers per centimetre.
      EXPECT_NEAR(metaDpi(m), 300, 1.5);
      EXPECT_NEAR(identifyDpi(file), 300, 1.5);
      break;
  }
}

using FormatPair = std::pair<std::string, std::string>;

class MetadataCarry : public ::testing::TestWithParam<FormatPair> {};

TEST_P(MetadataCarry, EveryKindBothFormatsHoldArrives) {
  requirePrograms();
  const auto &[from, to] = GetParam();
  const TempDir &dir = inputs();
  const std::string out = "out-" + from + "." + to;
  auto r = runMain({"-q", "in." + from, out}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ImageMetadata m;
  Owned p(loadPixmap(dir.file(out).c_str(), &m));
  ASSERT_TRUE(p.p.data);
  // The pixels are not turned: the viewer turns them.
  EXPECT_EQ(p.p.width, 40);
  for (Kind k : {Kind::profile, Kind::orientation, Kind::exifFields, Kind::xmp, Kind::resolution})
    if (formatGives(from, k) && formatTakes(to, k)) expectCarried(dir.file(out), k, m);
}

std::vector<FormatPair> allPairs() {
  std::vector<FormatPair> pairs;
  for (const char *from : {"jpg", "png", "tif", "webp"})
    for (const char *to : {"jpg", "png", "tif", "webp"}) pairs.emplace_back(from, to);
  return pairs;
}

INSTANTIATE_TEST_SUITE_P(Formats, MetadataCarry, ::testing::ValuesIn(allPairs()),
                         [](const auto &info) {
                           return info.param.first + "_to_" + info.param.second;
                         });

// A batch carries each image's own metadata to its output.
TEST(MetadataCarryOptions, BatchCarriesEachImagesMetadata) {
  requirePrograms();
  const TempDir &dir = inputs();
  auto r = runMain({"-q", "-o", "batch", "in.jpg", "in.tif"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char *out : {"batch/in.jpg", "batch/in.tif"}) {
    ImageMetadata m;
    Owned p(loadPixmap(dir.file(out).c_str(), &m));
    ASSERT_TRUE(p.p.data) << out;
    expectCarried(dir.file(out), Kind::profile, m);
    expectCarried(dir.file(out), Kind::orientation, m);
  }
}

// A camera's JPEG has no JFIF header: its resolution is in EXIF, and
// reaches a TIFF from there.
TEST(MetadataCarryOptions, ResolutionOnlyInExifReachesTiff) {
  requirePrograms();
  TempDir dir;
  writeCurveSet(dir.path());
  auto r = runShell(std::string(kConvert) +
                        " -size 8x6 xc:gray50 cam.jpg && exiftool -q -overwrite_original -n"
                        " -JFIF:all= -IFD0:XResolution=240 -IFD0:YResolution=240"
                        " -IFD0:ResolutionUnit=2 cam.jpg",
                    dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(runShell("exiftool -s3 -JFIF:XResolution cam.jpg", dir.path()).out, "");
  ASSERT_EQ(runMain({"-q", "cam.jpg", "cam.tif"}, dir.path()).status, 0);
  EXPECT_NEAR(identifyDpi(dir.file("cam.tif")), 240, 0.01);
}

// --auto-orient turns the pixels and writes Orientation 1, keeping the rest
// of EXIF; --strip writes none of it, with or without turning.
TEST(MetadataCarryOptions, AutoOrientAndStrip) {
  requirePrograms();
  const TempDir &dir = inputs();
  const struct {
    std::vector<std::string> options;
    const char *out;
    int width;
    const char *tags;  // exiftool: Orientation, DateTimeOriginal, Creator
    bool profile;
  } cases[] = {
      {{"--auto-orient"}, "up.jpg", 30, "1\t2001:02:03 04:05:06\tfilmlab", true},
      {{"--auto-orient"}, "up.tif", 30, "1\t-\tfilmlab", true},
      {{"--auto-orient"}, "up.png", 30, "1\t2001:02:03 04:05:06\tfilmlab", true},
      {{"--strip"}, "bare.jpg", 40, "-\t-\t-", false},
      {{"--strip"}, "bare.png", 40, "-\t-\t-", false},
      {{"--strip", "--auto-orient"}, "bare-up.jpg", 30, "-\t-\t-", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.out);
    std::vector<std::string> args = {"-q", "in.jpg", c.out};
    args.insert(args.begin(), c.options.begin(), c.options.end());
    auto r = runMain(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    Owned p(loadPixmap(dir.file(c.out).c_str()));
    EXPECT_EQ(p.p.width, c.width);
    auto v = runShell(
        "exiftool -T -n -Orientation -ExifIFD:DateTimeOriginal -XMP-dc:Creator " + dir.file(c.out),
        "/");
    EXPECT_EQ(v.out, std::string(c.tags) + "\n");
    EXPECT_EQ(runShell("exiftool -b -ICC_Profile " + dir.file(c.out), "/").out.empty(), !c.profile);
  }
}

// A quarter turn exchanges the EXIF pixel dimensions too, so that they stay
// the picture's; a half turn leaves them.
TEST(MetadataCarryOptions, AutoOrientTurnsTheExifDimensionsWithThePicture) {
  requirePrograms();
  TempDir dir;
  writeCurveSet(dir.path());
  for (const char *turn : {"6", "3"}) {
    SCOPED_TRACE(std::string("Orientation ") + turn);
    auto r = runShell(std::string(kConvert) +
                          " -size 40x30 gradient:red-blue -depth 8 cam.jpg && exiftool -q "
                          "-overwrite_original -n -Orientation=" +
                          turn + " -ExifIFD:ExifImageWidth=40 -ExifIFD:ExifImageHeight=30 cam.jpg",
                      dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *out : {"up.jpg", "up.png"}) {
      SCOPED_TRACE(out);
      ASSERT_EQ(runMain({"-q", "--auto-orient", "cam.jpg", out}, dir.path()).status, 0);
      Owned p(loadPixmap(dir.file(out).c_str()));
      const std::vector<std::string> v = exiftoolValues(
          dir.file(out), "-Orientation -ExifIFD:ExifImageWidth -ExifIFD:ExifImageHeight");
      ASSERT_EQ(v.size(), 3u);
      EXPECT_EQ(v[0], "1");
      EXPECT_EQ(v[1], std::to_string(p.p.width));
      EXPECT_EQ(v[2], std::to_string(p.p.height));
    }
  }
}

// Standard output is PNM, which carries no metadata; --auto-orient still
// turns the pixels.
TEST(MetadataCarryOptions, AutoOrientToStandardOutput) {
  requirePrograms();
  const TempDir &dir = inputs();
  auto r = runMain({"-q", "--auto-orient", "in.jpg", "-"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  writeFile(dir.file("up.ppm"), r.out);
  Owned p(loadPixmap(dir.file("up.ppm").c_str()));
  EXPECT_EQ(p.p.width, 30);
  EXPECT_EQ(p.p.height, 40);
}

// --auto-orient gives the pixels ImageMagick's -auto-orient gives, for every
// orientation (a TIFF tag, lossless, on a picture with no symmetry).
TEST(MetadataCarryOptions, AutoOrientTurnsAsImageMagickDoes) {
  requirePrograms();
  TempDir dir;
  writeCurveSet(dir.path());
  std::string raster;
  for (int i = 0; i < 5 * 3 * 3; i++) raster += static_cast<char>(i * 37 % 256);
  writeFile(dir.file("in.ppm"), "P6\n5 3\n255\n" + raster);
  const char *names[] = {"TopLeft", "TopRight", "BottomRight", "BottomLeft",
                         "LeftTop", "RightTop", "RightBottom", "LeftBottom"};
  for (int o = 1; o <= 8; o++) {
    SCOPED_TRACE("orientation " + std::to_string(o));
    const std::string in = "in" + std::to_string(o) + ".tif";
    ASSERT_EQ(
        runShell(std::string(kConvert) + " in.ppm -orient " + names[o - 1] + " " + in, dir.path())
            .status,
        0);
    ASSERT_EQ(runMain({"-q", "--auto-orient", in, "up.tif"}, dir.path()).status, 0);
    ASSERT_EQ(runMain({"-q", in, "plain.tif"}, dir.path()).status, 0);
    ASSERT_EQ(
        runShell(std::string(kConvert) + " plain.tif -auto-orient ref.tif", dir.path()).status, 0);
    ImageMetadata m;
    Owned up(loadPixmap(dir.file("up.tif").c_str(), &m));
    Owned ref(loadPixmap(dir.file("ref.tif").c_str()));
    ASSERT_TRUE(up.p.data && ref.p.data);
    EXPECT_EQ(m.orientation, 1);
    EXPECT_EQ(up.p.width, ref.p.width);
    EXPECT_EQ(up.p.height, ref.p.height);
    EXPECT_EQ(rasterBytes(up.p), rasterBytes(ref.p));
  }
}

}  // namespace
