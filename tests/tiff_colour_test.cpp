// The TIFF reader's conversions: grey of fewer bits and min-is-white,
// palettes, CMYK, premultiplied alpha, half floats, doubles and 32-bit
// integers, JPEG-compressed YCbCr and files of several images. Fixtures are
// written through libtiff, or by ImageMagick, libvips and libtiff's tools as
// the independent programs whose files users bring.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "PixFormats.h"
#include "band_test_util.h"
#include "image_file_test_util.h"
#include "test_preamble.h"

using imgtest::contains;
using imgtest::Owned;
using imgtest::sampleAt;

namespace {

const std::string kConvert = "/usr/bin/convert";

// A strip-organised TIFF whose stored samples are `raster` as the library
// takes them for writing (plane after plane for separate planes, one strip
// each), with the tags `tags` sets beyond size, samples and photometric.
void writeStored(const std::string &path, uint32_t w, uint32_t h, uint16_t spp, uint16_t bps,
                 uint16_t photometric, const std::string &raster,
                 const std::function<void(TIFF *)> &tags = {}) {
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bps);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
  if (tags) tags(tif);
  uint16_t planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  const uint32_t strips = planar == PLANARCONFIG_SEPARATE ? spp : 1;
  const size_t stripBytes = raster.size() / strips;
  for (uint32_t s = 0; s < strips; s++)
    ASSERT_GE(TIFFWriteEncodedStrip(tif, s, const_cast<char *>(raster.data()) + s * stripBytes,
                                    static_cast<tmsize_t>(stripBytes)),
              0);
  TIFFClose(tif);
}

// Samples as stored bytes (host order, as libtiff takes them).
template <typename T>
std::string storedBytes(const std::vector<T> &samples) {
  return std::string(reinterpret_cast<const char *>(samples.data()), samples.size() * sizeof(T));
}

// Levels of `bits` bits packed from the high bit, each row starting on a
// byte.
std::string packRows(const std::vector<unsigned> &levels, int bits, uint32_t w) {
  const size_t rowBytes = (static_cast<size_t>(w) * bits + 7) / 8;
  std::string out(rowBytes * (levels.size() / w), '\0');
  for (size_t i = 0; i < levels.size(); i++) {
    const size_t row = i / w, bit = (i % w) * bits;
    out[row * rowBytes + bit / 8] |= static_cast<char>(levels[i] << (8 - bits - bit % 8));
  }
  return out;
}

TovuPixmap loadQuietly(const std::string &path, std::string *err) {
  testing::internal::CaptureStderr();
  TovuPixmap p = loadTIFF(path.c_str());
  *err = testing::internal::GetCapturedStderr();
  return p;
}

void run(const std::string &command, const std::string &dir) {
  testutil::RunResult r = testutil::runShell(command, dir);
  ASSERT_EQ(r.status, 0) << command << "\n" << r.err;
}

// The largest difference between two pixmaps of the same shape, in sample
// units; -1 when the shapes differ.
double largestDifference(const TovuPixmap &a, const TovuPixmap &b) {
  if (a.width != b.width || a.height != b.height || a.spp != b.spp || a.bps != b.bps) return -1;
  double most = 0;
  for (size_t i = 0; i < imgtest::rasterSize(a) / (a.bps / 8); i++)
    most = std::max(most, std::fabs(sampleAt(a, i) - sampleAt(b, i)));
  return most;
}

std::string shape(const TovuPixmap &p) {
  return std::to_string(p.width) + "x" + std::to_string(p.height) + " spp " +
         std::to_string(p.spp) + " bps " + std::to_string(p.bps);
}

// A picture with smooth areas and hard edges (blue squares of `block`
// pixels), for the independent programs to start from: `spp` 3 (RGB) or 4
// (RGBA with alpha falling across it).
TovuPixmap testPicture(int w, int h, int spp, int bps, int block = 4) {
  TovuPixmap p = newPixmap(w, h, spp, bps);
  const double full = bps == 8 ? 255 : 65535;
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      const size_t i = (static_cast<size_t>(y) * w + x) * spp;
      const double v[4] = {x / (w - 1.0), y / (h - 1.0), ((x / block + y / block) % 2) ? 0.9 : 0.15,
                           1.0 - x / (w - 1.0)};
      for (int c = 0; c < spp; c++) imgtest::putSample(p, i + c, std::round(v[c] * full));
    }
  }
  return p;
}

}  // namespace

TEST(TiffColour, GreyOfFewBitsAndMinIsWhiteLoadAsMinIsBlack) {
  struct Case {
    const char *what;
    int bits, spp;
    uint16_t photometric, compression;
    int bps;  // of the loaded pixmap
  };
  const Case cases[] = {
      {"bilevel", 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 8},
      {"bilevel min-is-white", 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, 8},
      {"fax group 3", 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3, 8},
      {"fax group 4", 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 8},
      {"bilevel packbits", 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS, 8},
      {"2-bit grey", 2, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 8},
      {"4-bit min-is-white", 4, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_LZW, 8},
      {"8-bit min-is-white", 8, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, 8},
      {"16-bit min-is-white", 16, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, 16},
      // The alpha sample keeps its sense.
      {"8-bit min-is-white with alpha", 8, 2, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, 8},
  };
  const uint32_t w = 37, h = 5;  // rows that end inside a byte
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const unsigned top = (1u << c.bits) - 1;
    std::vector<unsigned> levels(static_cast<size_t>(w) * h * c.spp);
    for (size_t i = 0; i < levels.size(); i++) levels[i] = (i * 2654435761u >> 7) % (top + 1);
    std::string stored;
    if (c.bits < 8) {
      stored = packRows(levels, c.bits, w);
    } else if (c.bits == 8) {
      stored.assign(levels.begin(), levels.end());
    } else {
      stored = storedBytes(std::vector<uint16_t>(levels.begin(), levels.end()));
    }
    const std::string path = dir.file("grey.tif");
    writeStored(path, w, h, static_cast<uint16_t>(c.spp), static_cast<uint16_t>(c.bits),
                c.photometric, stored, [&](TIFF *tif) {
                  TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
                  if (c.spp == 2) {
                    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
                    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
                  }
                });
    std::string err;
    Owned p(loadQuietly(path, &err));
    ASSERT_NE(p.p.data, nullptr) << err;
    ASSERT_EQ(shape(p.p), "37x5 spp " + std::to_string(c.spp) + " bps " + std::to_string(c.bps));
    const double full = c.bps == 8 ? 255 : 65535;
    int wrong = 0;
    for (size_t i = 0; i < levels.size(); i++) {
      double v = levels[i] * full / top;
      if (c.photometric == PHOTOMETRIC_MINISWHITE && i % c.spp == 0) v = full - v;
      wrong += sampleAt(p.p, i) != v;
    }
    EXPECT_EQ(wrong, 0);
  }
}

// Faxes as ImageMagick and libtiff's own tools write them: black stays
// black.
TEST(TiffColour, FaxFilesFromOtherProgramsLoadAsTheirBitmap) {
  TempDir dir;
  // A 1-bit picture: a black frame, a black diagonal, white elsewhere.
  std::string pbm = "P1\n23 9\n";
  for (int y = 0; y < 9; y++) {
    for (int x = 0; x < 23; x++)
      pbm += (x == 0 || y == 0 || x == 22 || y == 8 || x == 2 * y + 3) ? "1 " : "0 ";
    pbm += "\n";
  }
  testutil::writeFile(dir.file("page.pbm"), pbm);
  run(kConvert + " page.pbm -compress Group4 im_g4.tif", dir.path());
  run(kConvert + " page.pbm -compress Fax im_g3.tif", dir.path());
  run(kConvert + " page.pbm -compress None plain.tif", dir.path());
  run("tiffcp -c g4 plain.tif tiffcp_g4.tif && tiffcp -c g3:2d plain.tif tiffcp_g3.tif",
      dir.path());
  for (const char *name :
       {"im_g4.tif", "im_g3.tif", "plain.tif", "tiffcp_g4.tif", "tiffcp_g3.tif"}) {
    SCOPED_TRACE(name);
    std::string err;
    Owned p(loadQuietly(dir.file(name), &err));
    ASSERT_NE(p.p.data, nullptr) << err;
    ASSERT_EQ(shape(p.p), "23x9 spp 1 bps 8");
    int wrong = 0;
    for (int y = 0; y < 9; y++)
      for (int x = 0; x < 23; x++) {
        const bool black = x == 0 || y == 0 || x == 22 || y == 8 || x == 2 * y + 3;
        wrong += p.p.data[y * 23 + x] != (black ? 0 : 255);
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(TiffColour, PalettesExpandToRgb) {
  struct Map {
    const char *what;
    std::function<uint16_t(unsigned entry, int channel)> value;
    int bps;                                      // of the loaded pixmap
    std::function<double(uint16_t)> loadedValue;  // of a map entry
  };
  const Map maps[] = {
      // Written with 8-bit values, as some programs do.
      {"8-bit map",
       [](unsigned e, int c) { return static_cast<uint16_t>((e * 53 + c * 90) % 256); }, 8,
       [](uint16_t v) { return double(v); }},
      {"16-bit map of 8-bit values",
       [](unsigned e, int c) { return static_cast<uint16_t>((e * 53 + c * 90) % 256 * 257); }, 8,
       [](uint16_t v) { return v / 257.0; }},
      {"16-bit map",
       [](unsigned e, int c) { return static_cast<uint16_t>(e * 4099 + c * 20000 + 7); }, 16,
       [](uint16_t v) { return double(v); }},
  };
  const uint32_t w = 13, h = 3;
  TempDir dir;
  for (int bits : {1, 2, 4, 8}) {
    for (const Map &m : maps) {
      SCOPED_TRACE(testing::Message() << bits << "-bit indexes, " << m.what);
      const size_t entries = size_t{1} << bits;
      std::vector<uint16_t> map[3];
      for (int c = 0; c < 3; c++)
        for (unsigned e = 0; e < entries; e++) map[c].push_back(m.value(e, c));
      std::vector<unsigned> index(w * h);
      for (size_t i = 0; i < index.size(); i++) index[i] = (i * 7 + i / w) % entries;
      const std::string stored =
          bits == 8 ? std::string(index.begin(), index.end()) : packRows(index, bits, w);
      const std::string path = dir.file("palette.tif");
      writeStored(
          path, w, h, 1, static_cast<uint16_t>(bits), PHOTOMETRIC_PALETTE, stored, [&](TIFF *tif) {
            TIFFSetField(tif, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
          });
      std::string err;
      Owned p(loadQuietly(path, &err));
      ASSERT_NE(p.p.data, nullptr) << err;
      ASSERT_EQ(shape(p.p), "13x3 spp 3 bps " + std::to_string(m.bps));
      int wrong = 0;
      for (size_t i = 0; i < index.size(); i++)
        for (int c = 0; c < 3; c++)
          wrong += sampleAt(p.p, 3 * i + c) != m.loadedValue(map[c][index[i]]);
      EXPECT_EQ(wrong, 0);
    }
  }
  // A palette file of ImageMagick's loads to the colours ImageMagick
  // decodes from it.
  Owned picture(testPicture(40, 24, 3, 8));
  const std::string ppm = dir.file("picture.ppm");
  ASSERT_TRUE(imgtest::writeWith(savePGM, picture.p, ppm.c_str(), ppm.c_str()));
  run(kConvert + " picture.ppm -colors 12 -type Palette im_palette.tif && " + kConvert +
          " im_palette.tif -depth 16 im_palette.ppm",
      dir.path());
  TIFF *tif = TIFFOpen(dir.file("im_palette.tif").c_str(), "r");
  ASSERT_NE(tif, nullptr);
  uint16_t photometric = 0;
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFClose(tif);
  EXPECT_EQ(photometric, PHOTOMETRIC_PALETTE);
  std::string err;
  Owned p(loadQuietly(dir.file("im_palette.tif"), &err));
  Owned decoded(loadPPM(dir.file("im_palette.ppm").c_str()));
  ASSERT_NE(p.p.data, nullptr) << err;
  EXPECT_EQ(largestDifference(p.p, decoded.p), 0) << shape(p.p) << " vs " << shape(decoded.p);
}

// CMYK as ImageMagick writes it (8 and 16 bits, with and without alpha)
// loads to the RGB ImageMagick decodes from it without a profile.
TEST(TiffColour, CmykLoadsAsRgb) {
  TempDir dir;
  Owned rgb(testPicture(31, 17, 3, 8));
  Owned rgba(testPicture(31, 17, 4, 16));
  ASSERT_TRUE(imgtest::writeWith(savePGM, rgb.p, dir.file("rgb.ppm").c_str(), "rgb.ppm"));
  ASSERT_TRUE(imgtest::writeWith(savePAM, rgba.p, dir.file("rgba.pam").c_str(), "rgba.pam"));
  struct Case {
    const char *what, *command;
    int spp, bps;
  };
  const Case cases[] = {
      {"8-bit CMYK", "rgb.ppm -colorspace CMYK -depth 8 cmyk.tif", 3, 8},
      {"16-bit CMYK, LZW", "rgb.ppm -colorspace CMYK -depth 16 -compress lzw cmyk.tif", 3, 16},
      {"8-bit CMYK and alpha", "rgba.pam -colorspace CMYK -depth 8 cmyk.tif", 4, 8},
      {"16-bit CMYK and alpha in planes",
       "rgba.pam -colorspace CMYK -depth 16 -interlace plane cmyk.tif", 4, 16},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    run(kConvert + " " + c.command, dir.path());
    run(kConvert + " cmyk.tif -colorspace sRGB decoded.pam", dir.path());
    TIFF *tif = TIFFOpen(dir.file("cmyk.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint16_t photometric = 0, spp = 0;
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFClose(tif);
    ASSERT_EQ(photometric, PHOTOMETRIC_SEPARATED);
    ASSERT_EQ(spp, c.spp + 1);
    std::string err;
    Owned p(loadQuietly(dir.file("cmyk.tif"), &err));
    Owned decoded(loadPAM(dir.file("decoded.pam").c_str()));
    ASSERT_NE(p.p.data, nullptr) << err;
    ASSERT_EQ(shape(p.p), "31x17 spp " + std::to_string(c.spp) + " bps " + std::to_string(c.bps));
    EXPECT_LE(largestDifference(p.p, decoded.p), 1) << shape(decoded.p);
  }
  // Pure inks: R = (1 - C)(1 - K) and so on, in the file's own values.
  const std::vector<uint8_t> inks = {255, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 128, 255, 51};
  writeStored(dir.file("inks.tif"), 4, 1, 4, 8, PHOTOMETRIC_SEPARATED, storedBytes(inks));
  std::string err;
  Owned p(loadQuietly(dir.file("inks.tif"), &err));
  ASSERT_NE(p.p.data, nullptr) << err;
  const std::vector<uint8_t> expected = {0, 255, 255, 0, 0, 0, 255, 255, 255, 204, 102, 0};
  EXPECT_EQ(imgtest::rasterBytes(p.p), storedBytes(expected));
}

// The picture is RGB from then on: a CMYK profile would misdescribe it, and
// the program's output goes without it.
TEST(TiffColour, CmykProfileDoesNotReachTheRgbOutput) {
  TempDir dir;
  testutil::writeCurveSet(dir.path());
  std::string profile(132, '\0');
  profile.replace(12, 8, "prtrCMYK");
  profile.replace(36, 4, "acsp");
  writeStored(dir.file("cmyk_icc.tif"), 2, 1, 4, 8, PHOTOMETRIC_SEPARATED, std::string(8, '\x40'),
              [&](TIFF *tif) {
                TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(profile.size()),
                             profile.data());
              });
  testutil::RunResult r = testutil::runMain({"cmyk_icc.tif", "out.tif"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "ICC profile is not one of RGB samples; left out")) << r.err;
  TIFF *tif = TIFFOpen(dir.file("out.tif").c_str(), "r");
  ASSERT_NE(tif, nullptr);
  uint32_t count = 0;
  void *data = nullptr;
  EXPECT_FALSE(TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &data));
  uint16_t photometric = 0;
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  EXPECT_EQ(photometric, PHOTOMETRIC_RGB);
  TIFFClose(tif);
}

TEST(TiffColour, OtherInksAreRefusedSayingSo) {
  TempDir dir;
  const std::string path = dir.file("inks.tif");
  writeStored(path, 2, 1, 4, 8, PHOTOMETRIC_SEPARATED, std::string(8, '\x10'),
              [](TIFF *tif) { TIFFSetField(tif, TIFFTAG_INKSET, INKSET_MULTIINK); });
  std::string err;
  imgtest::expectEmpty(loadQuietly(path, &err));
  EXPECT_EQ(err, path + ": TIFF separations of other inks than CMYK are not supported\n");
}

TEST(TiffColour, PremultipliedAlphaIsDividedOut) {
  TempDir dir;
  // Colour and alpha as stored, and the colour expected: under alpha 0 the
  // colour is 0, and colour above its alpha is clamped.
  const std::vector<uint8_t> stored8 = {64,  32, 0,   128, 0, 0, 0, 0,
                                        200, 10, 100, 100, 7, 7, 7, 255};
  const std::vector<uint8_t> expected8 = {128, 64, 0,   128, 0, 0, 0, 0,
                                          255, 26, 255, 100, 7, 7, 7, 255};
  const std::vector<uint16_t> stored16 = {1000, 30000, 40000, 30000, 5, 0};
  const std::vector<uint16_t> expected16 = {2185, 30000, 65535, 30000, 0, 0};
  const auto associated = [](TIFF *tif) {
    uint16_t extra = EXTRASAMPLE_ASSOCALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  };
  writeStored(dir.file("a8.tif"), 4, 1, 4, 8, PHOTOMETRIC_RGB, storedBytes(stored8), associated);
  writeStored(dir.file("a16.tif"), 3, 1, 2, 16, PHOTOMETRIC_MINISBLACK, storedBytes(stored16),
              associated);
  std::string err;
  Owned p8(loadQuietly(dir.file("a8.tif"), &err));
  ASSERT_NE(p8.p.data, nullptr) << err;
  EXPECT_EQ(imgtest::rasterBytes(p8.p), storedBytes(expected8));
  Owned p16(loadQuietly(dir.file("a16.tif"), &err));
  ASSERT_NE(p16.p.data, nullptr) << err;
  EXPECT_EQ(imgtest::rasterBytes(p16.p), storedBytes(expected16));
  // Premultiplied inks are divided out before they become RGB: cyan 128
  // under alpha 128 is stored as 64.
  const std::vector<uint8_t> inks = {64, 0, 0, 0, 128};
  writeStored(dir.file("cmyka.tif"), 1, 1, 5, 8, PHOTOMETRIC_SEPARATED, storedBytes(inks),
              associated);
  Owned cmyka(loadQuietly(dir.file("cmyka.tif"), &err));
  ASSERT_NE(cmyka.p.data, nullptr) << err;
  EXPECT_EQ(imgtest::rasterBytes(cmyka.p), storedBytes(std::vector<uint8_t>{127, 255, 255, 128}));

  // ImageMagick's premultiplied file of a picture comes back as the
  // picture, within what the premultiplied 8-bit values keep.
  Owned rgba(testPicture(32, 8, 4, 8));
  ASSERT_TRUE(imgtest::writeWith(savePAM, rgba.p, dir.file("rgba.pam").c_str(), "rgba.pam"));
  run(kConvert + " rgba.pam -define tiff:alpha=associated assoc.tif", dir.path());
  TIFF *tif = TIFFOpen(dir.file("assoc.tif").c_str(), "r");
  ASSERT_NE(tif, nullptr);
  uint16_t count = 0, *types = nullptr;
  ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &types));
  EXPECT_EQ(types[0], EXTRASAMPLE_ASSOCALPHA);
  TIFFClose(tif);
  Owned p(loadQuietly(dir.file("assoc.tif"), &err));
  ASSERT_NE(p.p.data, nullptr) << err;
  ASSERT_EQ(shape(p.p), "32x8 spp 4 bps 8");
  int far = 0;
  for (size_t i = 0; i < 32 * 8; i++) {
    const int alpha = rgba.p.data[4 * i + 3];
    EXPECT_EQ(p.p.data[4 * i + 3], alpha);
    // One step of the premultiplied value is 255 / alpha steps of colour.
    const double allowed = alpha == 0 ? 0 : 0.5 * 255 / alpha + 0.5;
    for (int c = 0; c < 3; c++)
      far += alpha > 0 && std::abs(p.p.data[4 * i + c] - rgba.p.data[4 * i + c]) > allowed;
  }
  EXPECT_EQ(far, 0);
}

TEST(TiffColour, HalfFloatsDoublesAndWordsLoadAsFloatsAndSixteenBits) {
  TempDir dir;
  const auto format = [](uint16_t f) {
    return [f](TIFF *tif) { TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, f); };
  };
  // Halves: 0, 1, -2, 0.5, the largest, the smallest subnormal, infinity,
  // 1/3 rounded to a half.
  const std::vector<uint16_t> halves = {0x0000, 0x3c00, 0xc000, 0x3800,
                                        0x7bff, 0x0001, 0x7c00, 0x3555};
  const std::vector<float> fromHalves = {
      0.0f, 1.0f, -2.0f, 0.5f, 65504.0f, std::ldexp(1.0f, -24), INFINITY, 0.333251953125f};
  writeStored(dir.file("half.tif"), 4, 2, 1, 16, PHOTOMETRIC_MINISBLACK, storedBytes(halves),
              format(SAMPLEFORMAT_IEEEFP));
  const std::vector<double> doubles = {0.0, 1.0, -0.25, 1e-3, 12345.678, 0.1};
  const std::vector<float> fromDoubles(doubles.begin(), doubles.end());
  writeStored(dir.file("double.tif"), 2, 1, 3, 64, PHOTOMETRIC_RGB, storedBytes(doubles),
              format(SAMPLEFORMAT_IEEEFP));
  // Words: v / 65537, rounded.
  const std::vector<uint32_t> words = {
      0, 4294967295u, 65537u * 1000, 65537u * 1000 + 32768, 65537u * 1000 + 32769, 100};
  const std::vector<uint16_t> fromWords = {0, 65535, 1000, 1000, 1001, 0};
  writeStored(dir.file("words.tif"), 3, 2, 1, 32, PHOTOMETRIC_MINISBLACK, storedBytes(words),
              format(SAMPLEFORMAT_UINT));
  // 32-bit samples of no stated format that are floats (as this program
  // once wrote them) stay floats.
  const std::vector<float> untagged = {0.0f, 0.25f, 1.0f, 3.5f, -0.125f, 1e-6f};
  writeStored(dir.file("untagged.tif"), 2, 1, 3, 32, PHOTOMETRIC_RGB, storedBytes(untagged));
  const std::pair<const char *, std::string> cases[] = {
      {"half.tif", storedBytes(fromHalves)},
      {"double.tif", storedBytes(fromDoubles)},
      {"words.tif", storedBytes(fromWords)},
      {"untagged.tif", storedBytes(untagged)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.first);
    std::string err;
    Owned p(loadQuietly(dir.file(c.first), &err));
    ASSERT_NE(p.p.data, nullptr) << err;
    EXPECT_EQ(p.p.bps, std::string(c.first) == "words.tif" ? 16 : 32);
    EXPECT_EQ(imgtest::rasterBytes(p.p), c.second);
  }

  // ImageMagick's 32-bit integer file (no sample format tag) and its half
  // float file load as its 16-bit file and its float file do.
  Owned picture(testPicture(29, 11, 3, 16));
  ASSERT_TRUE(imgtest::writeWith(savePGM, picture.p, dir.file("p.ppm").c_str(), "p.ppm"));
  run(kConvert + " p.ppm -depth 32 im32.tif && " + kConvert + " p.ppm -depth 16 im16.tif && " +
          kConvert +
          " p.ppm -define quantum:format=floating-point -depth 16 -compress zip imhalf.tif && " +
          kConvert +
          " p.ppm -define quantum:format=floating-point -depth 32 -compress zip imfloat.tif",
      dir.path());
  std::string err;
  Owned im32(loadQuietly(dir.file("im32.tif"), &err));
  Owned im16(loadQuietly(dir.file("im16.tif"), &err));
  ASSERT_NE(im32.p.data, nullptr);
  EXPECT_EQ(largestDifference(im32.p, im16.p), 0) << shape(im32.p);
  Owned half(loadQuietly(dir.file("imhalf.tif"), &err));
  Owned single(loadQuietly(dir.file("imfloat.tif"), &err));
  ASSERT_NE(half.p.data, nullptr) << err;
  ASSERT_EQ(shape(half.p), "29x11 spp 3 bps 32");
  // A half float keeps 11 significant bits.
  EXPECT_LE(largestDifference(half.p, single.p), 1.0 / 2048);
}

// 32-bit samples of no stated format (this program's older float files):
// floats stay floats with NaN, infinities, denormals and huge values among
// them; integers stay integers; a file in between is read as floats, with
// one line saying so.
TEST(TiffColour, UntaggedWordsWithSpecialValuesAreToldApart) {
  TempDir dir;
  std::vector<float> picture(32);
  for (size_t i = 0; i < picture.size(); i++) picture[i] = 0.05f + 0.1f * i;
  std::vector<float> marked = picture;  // 2 out of range, 3 markers
  marked[3] = NAN;
  marked[7] = INFINITY;
  marked[8] = -INFINITY;
  marked[12] = std::ldexp(1.0f, -140);  // a denormal
  marked[20] = 3e7f;
  std::vector<float> unclear = picture;  // 6 out of range, 20 within
  for (size_t i = 0; i < 6; i++) unclear[4 * i] = i % 2 ? 1e30f : std::ldexp(1.0f, -130);
  for (size_t i = 0; i < 6; i++) unclear[4 * i + 1] = 0.0f;
  std::vector<uint32_t> spread(32), dark(32);  // 16-bit levels as 32-bit integers
  std::vector<uint16_t> spreadLevels(32), darkLevels(32, 0);
  for (size_t i = 0; i < spread.size(); i++) {
    spreadLevels[i] = static_cast<uint16_t>(i * 2113);
    spread[i] = 65537u * spreadLevels[i];
    dark[i] = static_cast<uint32_t>(i * 997);  // denormals and tiny values as floats
  }
  struct Case {
    const char *name;
    std::string stored, loaded;
    bool note;
  };
  const Case cases[] = {
      {"marked.tif", storedBytes(marked), storedBytes(marked), false},
      {"unclear.tif", storedBytes(unclear), storedBytes(unclear), true},
      {"spread.tif", storedBytes(spread), storedBytes(spreadLevels), false},
      {"dark.tif", storedBytes(dark), storedBytes(darkLevels), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    writeStored(dir.file(c.name), 8, 4, 1, 32, PHOTOMETRIC_MINISBLACK, c.stored);
    std::string err;
    Owned p(loadQuietly(dir.file(c.name), &err));
    ASSERT_NE(p.p.data, nullptr) << err;
    EXPECT_EQ(p.p.bps, c.loaded.size() == 4 * 32 ? 32 : 16);
    EXPECT_EQ(imgtest::rasterBytes(p.p), c.loaded);
    EXPECT_EQ(err, c.note ? dir.file(c.name) +
                                ": TIFF samples of 32 bits and no stated format read as floats, "
                                "although 6 of them are out of the range of picture values (20 "
                                "within it)\n"
                          : "");
  }
}

// Signed integers (elevation and scientific data) keep their order of
// values: the least is black, zero the middle, the greatest white, as
// ImageMagick reads 16-bit grey ones; before, -1 came out white and the
// least value mid-grey.
TEST(TiffColour, SignedIntegersLoadMovedUpByHalfTheirRange) {
  TempDir dir;
  const auto signedFormat = [](TIFF *tif) {
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_INT);
  };
  const std::vector<int8_t> bytes = {-128, -1, 0, 127};
  const std::vector<int16_t> shorts = {-32768, -1, 0, 32767, -12345, 12345};
  const std::vector<int32_t> words = {INT32_MIN, -1, 0, INT32_MAX};
  writeStored(dir.file("s8.tif"), 4, 1, 1, 8, PHOTOMETRIC_MINISBLACK, storedBytes(bytes),
              signedFormat);
  writeStored(dir.file("s16.tif"), 2, 1, 3, 16, PHOTOMETRIC_RGB, storedBytes(shorts), signedFormat);
  writeStored(dir.file("s32.tif"), 4, 1, 1, 32, PHOTOMETRIC_MINISBLACK, storedBytes(words),
              signedFormat);
  const std::pair<const char *, std::string> cases[] = {
      {"s8.tif", storedBytes(std::vector<uint8_t>{0, 127, 128, 255})},
      {"s16.tif", storedBytes(std::vector<uint16_t>{0, 32767, 32768, 65535, 20423, 45113})},
      {"s32.tif", storedBytes(std::vector<uint16_t>{0, 32767, 32768, 65535})},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.first);
    std::string err;
    Owned p(loadQuietly(dir.file(c.first), &err));
    ASSERT_NE(p.p.data, nullptr) << err;
    EXPECT_EQ(imgtest::rasterBytes(p.p), c.second);
  }
  // ImageMagick reads a 16-bit grey file to the same samples (its colour
  // and 8-bit readings take the bits as unsigned ones).
  writeStored(dir.file("s16grey.tif"), 6, 1, 1, 16, PHOTOMETRIC_MINISBLACK, storedBytes(shorts),
              signedFormat);
  run(kConvert + " s16grey.tif -depth 16 im.pgm", dir.path());
  std::string err;
  Owned ours(loadQuietly(dir.file("s16grey.tif"), &err));
  Owned theirs(loadPGM(dir.file("im.pgm").c_str()));
  ASSERT_NE(theirs.p.data, nullptr);
  EXPECT_EQ(largestDifference(ours.p, theirs.p), 0);
}

// Of several extra samples (an editor's further masks and channels) the
// first is the alpha and the rest are left out: grey with two extra samples
// loaded as RGB before, RGB with two was refused. ImageMagick reads the RGB
// file to the same samples.
TEST(TiffColour, ExtraSamplesAfterTheAlphaAreLeftOut) {
  TempDir dir;
  struct extra_case {
    const char *name;
    uint16_t photometric, spp, bps;
  } cases[] = {{"grey8.tif", PHOTOMETRIC_MINISBLACK, 3, 8},
               {"grey16.tif", PHOTOMETRIC_MINISBLACK, 4, 16},
               {"rgb8.tif", PHOTOMETRIC_RGB, 5, 8},
               {"rgb16.tif", PHOTOMETRIC_RGB, 6, 16}};
  for (const extra_case &c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t w = 7, h = 3;
    const int colour = c.photometric == PHOTOMETRIC_RGB ? 3 : 1;
    std::vector<uint16_t> stored(static_cast<size_t>(w) * h * c.spp), kept;
    for (size_t i = 0; i < stored.size(); i++) {
      stored[i] = static_cast<uint16_t>((i * 37 + (i % c.spp) * 50) % (c.bps == 8 ? 256 : 65536));
      if (static_cast<int>(i % c.spp) <= colour) kept.push_back(stored[i]);
    }
    std::string raster = storedBytes(stored), expected = storedBytes(kept);
    if (c.bps == 8) {
      raster = storedBytes(std::vector<uint8_t>(stored.begin(), stored.end()));
      expected = storedBytes(std::vector<uint8_t>(kept.begin(), kept.end()));
    }
    const uint16_t extras = static_cast<uint16_t>(c.spp - colour);
    writeStored(dir.file(c.name), w, h, c.spp, c.bps, c.photometric, raster, [extras](TIFF *tif) {
      const uint16_t types[3] = {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED,
                                 EXTRASAMPLE_UNSPECIFIED};
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, extras, types);
    });
    std::string err;
    Owned p(loadQuietly(dir.file(c.name), &err));
    ASSERT_NE(p.p.data, nullptr) << err;
    EXPECT_EQ(p.p.spp, colour + 1);
    EXPECT_EQ(imgtest::rasterBytes(p.p), expected);
    bandtest::expectBandsMatchWholeLoad(dir.file(c.name), c.name);
  }
  run(kConvert + " rgb16.tif -depth 16 im.pam", dir.path());
  std::string err;
  Owned ours(loadQuietly(dir.file("rgb16.tif"), &err));
  Owned theirs(loadPAM(dir.file("im.pam").c_str()));
  ASSERT_NE(theirs.p.data, nullptr);
  EXPECT_EQ(largestDifference(ours.p, theirs.p), 0);
}

// `tiffcp -c jpeg` writes JPEG-compressed YCbCr (subsampled), libvips JPEG
// tiles: each loads as RGB close to the picture, as ImageMagick decodes it.
TEST(TiffColour, JpegCompressedYCbCrLoadsAsRgb) {
  TempDir dir;
  // Squares on whole blocks of subsampled chroma, which the file keeps well.
  Owned picture(testPicture(64, 48, 3, 8, 16));
  ASSERT_TRUE(imgtest::writeWith(saveTIFF, picture.p, dir.file("p.tif").c_str(), "p.tif"));
  run("tiffcp -c jpeg:90 -r 16 p.tif tiffcp_jpeg.tif", dir.path());
  run("vips tiffsave p.tif vips_jpeg.tif --compression jpeg --Q 90 --tile --tile-width 32 "
      "--tile-height 16",
      dir.path());
  for (const char *name : {"tiffcp_jpeg.tif", "vips_jpeg.tif"}) {
    SCOPED_TRACE(name);
    TIFF *tif = TIFFOpen(dir.file(name).c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint16_t photometric = 0, compression = 0;
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFClose(tif);
    // libvips keeps RGB in the JPEG data.
    EXPECT_EQ(photometric,
              std::string(name) == "vips_jpeg.tif" ? PHOTOMETRIC_RGB : PHOTOMETRIC_YCBCR);
    ASSERT_EQ(compression, COMPRESSION_JPEG);
    run(kConvert + " " + name + " decoded.ppm", dir.path());
    std::string err;
    Owned p(loadQuietly(dir.file(name), &err));
    Owned decoded(loadPPM(dir.file("decoded.ppm").c_str()));
    ASSERT_NE(p.p.data, nullptr) << err;
    ASSERT_EQ(shape(p.p), "64x48 spp 3 bps 8");
    EXPECT_LE(largestDifference(p.p, decoded.p), 2);
    double total = 0;
    for (size_t i = 0; i < imgtest::rasterSize(p.p); i++)
      total += std::abs(p.p.data[i] - picture.p.data[i]);
    EXPECT_LT(total / imgtest::rasterSize(p.p), 4);
  }
}

// YCbCr that is not JPEG-compressed (here subsampled) comes as 8-bit RGB.
TEST(TiffColour, UncompressedYCbCrLoadsAsRgb) {
  TempDir dir;
  // 4 x 2 pixels in two 2 x 2 blocks: four Y, then Cb and Cr for the block.
  // Neutral grey 128, then Y 100 with Cr 200: R = 100 + 1.402 * 72,
  // G = 100 - 0.714 * 72, B = 100.
  const std::string path = dir.file("ycbcr.tif");
  const std::vector<uint8_t> blocks = {128, 128, 128, 128, 128, 128, 100, 100, 100, 100, 128, 200};
  writeStored(path, 4, 2, 3, 8, PHOTOMETRIC_YCBCR, storedBytes(blocks),
              [](TIFF *tif) { TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2); });
  std::string err;
  Owned p(loadQuietly(path, &err));
  ASSERT_NE(p.p.data, nullptr) << err;
  ASSERT_EQ(shape(p.p), "4x2 spp 3 bps 8");
  const int expected[2][3] = {{128, 128, 128}, {201, 48, 100}};
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 4; x++)
      for (int c = 0; c < 3; c++)
        EXPECT_NEAR(p.p.data[(y * 4 + x) * 3 + c], expected[x / 2][c], 1) << x << "," << y;

  // L*a*b* is refused (the library converts it only roughly; it is not
  // taken as RGB as it stands either).
  Owned picture(testPicture(40, 24, 3, 8));
  ASSERT_TRUE(imgtest::writeWith(savePGM, picture.p, dir.file("p.ppm").c_str(), "p.ppm"));
  run(kConvert + " p.ppm -colorspace Lab lab.tif", dir.path());
  imgtest::expectEmpty(loadQuietly(dir.file("lab.tif"), &err));
  EXPECT_EQ(err, dir.file("lab.tif") +
                     ": TIFF colour space 8 (L*a*b*) is not supported: not read by this program\n");
}

TEST(TiffColour, OnlyTheFirstOfSeveralImagesIsReadSayingSo) {
  TempDir dir;
  Owned first(testPicture(9, 7, 3, 8));
  Owned second(testPicture(5, 5, 3, 16));
  ASSERT_TRUE(imgtest::writeWith(saveTIFF, first.p, dir.file("a.tif").c_str(), "a.tif"));
  ASSERT_TRUE(imgtest::writeWith(saveTIFF, second.p, dir.file("b.tif").c_str(), "b.tif"));
  run("tiffcp a.tif b.tif a.tif pages.tif", dir.path());
  std::string err;
  Owned p(loadQuietly(dir.file("pages.tif"), &err));
  ASSERT_NE(p.p.data, nullptr) << err;
  EXPECT_EQ(imgtest::rasterBytes(p.p), imgtest::rasterBytes(first.p));
  EXPECT_EQ(err, dir.file("pages.tif") + ": the file holds 3 images; only the first is read\n");
  // A file of one image says nothing.
  Owned single(loadQuietly(dir.file("a.tif"), &err));
  EXPECT_EQ(err, "");
}
