// Every netpbm kind the PNM readers take (plain P1-P3, bitmaps, PAM tuple
// types, PFM) checked against the same picture written by netpbm's own tools,
// and the PFM writer read back by netpbm.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "PixFileIO.h"
#include "PixFormats.h"
#include "PnmStream.h"
#include "image_file_test_util.h"
#include "owned_pixmaps.h"
#include "test_preamble.h"

namespace {

// A shell command with redirections of its own (runShell adds its own after
// the command line, which would override them).
testutil::RunResult shell(const std::string &command, const std::string &cwd) {
  return runShell("{ " + command + "; }", cwd);
}

void requireNetpbm() {
  auto r = runShell("command -v pnmtopnm pamtopam pamtopfm pfmtopam", "/");
  ASSERT_EQ(r.status, 0) << "netpbm is missing: run tools/setup.sh --test";
}

std::vector<double> samplesOf(const TovuPixmap &p) {
  std::vector<double> v;
  for (size_t i = 0; i < (size_t)p.width * p.height * p.spp; ++i)
    v.push_back(imgtest::sampleAt(p, i));
  return v;
}

struct Loaded {
  int spp, bps;
  std::vector<double> samples;
};

Loaded load(OwnedPixmaps &own, const std::string &path) {
  TovuPixmap p = own(loadPixmap(path.c_str()));
  if (!p.data) return {0, 0, {}};
  EXPECT_EQ(p.width, 3) << path;
  EXPECT_EQ(p.height, 2) << path;
  return {p.spp, p.bps, samplesOf(p)};
}

// One 3 x 2 picture in every form netpbm writes it: each loads with the
// samples of the binary form (the plain forms, PAM and bitmaps alike).
TEST(PnmKinds, NetpbmFormsLoadAsTheBinaryOnes) {
  requireNetpbm();
  OwnedPixmaps own;
  TempDir dir;
  const std::string rgb =
      bytes({0, 10, 20, 30, 40, 50, 255, 128, 1, 7, 8, 9, 200, 100, 0, 3, 2, 1});
  writeFile(dir.file("c.ppm"), "P6\n3 2\n255\n" + rgb);
  writeFile(dir.file("g.pgm"), "P5\n3 2\n255\n" + bytes({0, 77, 255, 128, 1, 200}));
  writeFile(dir.file("d.pgm"),
            "P5\n3 2\n1000\n" + bytes({0, 0, 3, 232, 1, 244, 0, 1, 2, 0, 3, 231}));
  // Black (1) and white (0) pixels: 101 / 010, each row padded to a byte.
  writeFile(dir.file("b.pbm"), "P4\n3 2\n" + bytes({0xA0, 0x40}));
  const struct {
    const char *source, *command, *result;
  } forms[] = {
      {"c.ppm", "pnmtopnm -plain", "c.plain"}, {"g.pgm", "pnmtopnm -plain", "g.plain"},
      {"d.pgm", "pnmtopnm -plain", "d.plain"}, {"b.pbm", "pnmtopnm -plain", "b.plain"},
      {"c.ppm", "pamtopam", "c.pam"},          {"g.pgm", "pamtopam", "g.pam"},
      {"b.pbm", "pamtopam", "b.pam"},          {"d.pgm", "pamtopam", "d.pam"},
  };
  for (const auto &f : forms) {
    auto r = shell(std::string(f.command) + " < " + f.source + " > " + f.result, dir.path());
    ASSERT_EQ(r.status, 0) << f.command << ": " << r.err;
    Loaded want = load(own, dir.file(f.source)), got = load(own, dir.file(f.result));
    EXPECT_EQ(got.spp, want.spp) << f.result;
    EXPECT_EQ(got.bps, want.bps) << f.result;
    EXPECT_EQ(got.samples, want.samples) << f.result;
  }
  // What the binary forms themselves give: maxval 1000 to 16 bits, bitmaps
  // to 8-bit grey with black 0.
  EXPECT_EQ(load(own, dir.file("d.pgm")).samples,
            (std::vector<double>{0, 65535, 32768, 66, 33554, 65469}));
  EXPECT_EQ(load(own, dir.file("b.pbm")).samples, (std::vector<double>{0, 255, 0, 255, 0, 255}));
  EXPECT_EQ(load(own, dir.file("b.pam")).spp, 1);
}

// Plain rasters: comments and any whitespace between samples, P1 digits with
// no separator, samples above maxval limited; short or wrong text refused
// with one line.
TEST(PnmKinds, PlainRasters) {
  OwnedPixmaps own;
  TempDir dir;
  const struct {
    std::string file;
    std::vector<double> want;
  } good[] = {
      {"P1\n3 2\n101010", {0, 255, 0, 255, 0, 255}},
      {"P1 3 2 1 0 1\n# a comment\n0 1 0", {0, 255, 0, 255, 0, 255}},
      {"P2\n3 2\n15\n0 15 8\n1 99 7", {0, 255, 136, 17, 255, 119}},
      {"P2 3 2 255 0 1 2 3 4 5", {0, 1, 2, 3, 4, 5}},
      {"P2 3 2 65535 0 65535 99999 256 1 2", {0, 65535, 65535, 256, 1, 2}},
  };
  const std::string path = dir.file("p.pnm");
  for (const auto &c : good) {
    writeFile(path, c.file);
    TovuPixmap p = own(loadPixmap(path.c_str()));
    ASSERT_NE(p.data, nullptr) << c.file;
    EXPECT_EQ(samplesOf(p), c.want) << c.file;
  }
  const struct {
    std::string file, reason;
  } bad[] = {
      {"P2\n3 2\n255\n1 2 3 4 5 ", "PNM raster is truncated (5 of 6 samples)"},
      {"P2\n3 2\n255\n1 2 3 4 5", "PNM raster is truncated (10 of at least 11 bytes)"},
      {"P2\n3 2\n255\n1 2 3 4 5 x 7 8 9 10 11",
       "PNM plain raster has a character other than digits and whitespace at sample 6"},
      {"P1\n3 2\n1 0 1 2 0 1",
       "PNM plain raster has a character other than 0, 1 and whitespace at sample 4"},
  };
  for (const auto &c : bad) {
    writeFile(path, c.file);
    testing::internal::CaptureStderr();
    EXPECT_EQ(own(loadPixmap(path.c_str())).data, nullptr) << c.file;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), path + ": " + c.reason + "\n");
  }
}

// PFM: floats as stored, byte order from the sign of the scale, the last row
// stored is the top one. Written by netpbm in both byte orders and by hand.
TEST(PnmKinds, PfmReadsIntoFloats) {
  requireNetpbm();
  OwnedPixmaps own;
  TempDir dir;
  writeFile(dir.file("g.pgm"), "P2\n3 2\n255\n0 51 255\n102 153 204\n");
  writeFile(dir.file("c.ppm"), "P3\n3 2\n255\n0 0 0 51 51 51 255 255 255\n"
                               "102 0 0 0 153 0 0 0 204\n");
  for (const char *order : {"little", "big"}) {
    for (const char *source : {"g.pgm", "c.ppm"}) {
      const std::string out = std::string(order) + "." + source + ".pfm";
      auto r = shell(std::string("pamtopfm -endian=") + order + " < " + source + " > " + out,
                     dir.path());
      ASSERT_EQ(r.status, 0) << r.err;
      TovuPixmap p = own(loadPixmap(dir.file(out).c_str()));
      ASSERT_NE(p.data, nullptr) << out;
      EXPECT_EQ(p.bps, 32);
      TovuPixmap src = own(loadPixmap(dir.file(source).c_str()));
      ASSERT_EQ(p.spp, src.spp) << out;
      std::vector<double> want;
      for (double s : samplesOf(src)) want.push_back((float)(s / 255.0));
      std::vector<double> got = samplesOf(p);
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << out << " " << i;
    }
  }
  // By hand: big-endian (scale 2.5), one column, bottom row 0.25 first.
  writeFile(dir.file("h.pfm"), "Pf\n1 2\n2.5\n" + bytes({0x3E, 0x80, 0, 0, 0x40, 0, 0, 0}));
  TovuPixmap p = own(loadPixmap(dir.file("h.pfm").c_str()));
  ASSERT_NE(p.data, nullptr);
  EXPECT_EQ(samplesOf(p), (std::vector<double>{2.0, 0.25}));
  for (const char *header : {"PF\n1 1\n0\n", "PF\n1 1\nx\n", "PF\n1 1\n-1.0"}) {
    writeFile(dir.file("bad.pfm"), std::string(header) + std::string(12, '\0'));
    testing::internal::CaptureStderr();
    EXPECT_EQ(own(loadPixmap(dir.file("bad.pfm").c_str())).data, nullptr) << header;
    EXPECT_NE(testing::internal::GetCapturedStderr().find(dir.file("bad.pfm") + ": PFM"),
              std::string::npos)
        << header;
  }
}

// The PFM writer: an asymmetric picture (rows differ, columns differ) comes
// back from netpbm's reader with its top row on top, and from our reader
// exactly.
TEST(PnmKinds, PfmWriterAsNetpbmReadsIt) {
  requireNetpbm();
  OwnedPixmaps own;
  TempDir dir;
  TovuPixmap img = own(newPixmap(3, 2, 3, 32));
  const float values[] = {0.0f, 0.1f, 0.2f,  0.3f,  0.4f,  0.5f,  1.0f,  0.9f,  0.8f,
                          0.7f, 0.6f, 0.25f, 0.05f, 0.15f, 0.35f, 0.45f, 0.55f, 0.65f};
  std::memcpy(img.data, values, sizeof values);
  const std::string path = dir.file("w.pfm");
  ASSERT_TRUE(savePixmap(img, path.c_str()));
  EXPECT_EQ(readFile(path).substr(0, 12), "PF\n3 2\n-1.0\n");
  TovuPixmap back = own(loadPixmap(path.c_str()));
  ASSERT_NE(back.data, nullptr);
  EXPECT_EQ(imgtest::rasterBytes(back), imgtest::rasterBytes(img));

  auto r = shell("pfmtopam -maxval 65535 < w.pfm | pamtopnm > w.ppm", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  TovuPixmap viaNetpbm = own(loadPixmap(dir.file("w.ppm").c_str()));
  ASSERT_NE(viaNetpbm.data, nullptr);
  ASSERT_EQ(viaNetpbm.bps, 16);
  std::vector<double> got = samplesOf(viaNetpbm);
  for (size_t i = 0; i < 18; ++i) EXPECT_NEAR(got[i] / 65535.0, values[i], 1e-4) << i;

  // Grey and 8-bit: "Pf", samples as their 0..1 values.
  TovuPixmap grey = own(newPixmap(2, 1, 2, 8));
  std::memcpy(grey.data, "\x00\x10\xFF\x20", 4);
  ASSERT_TRUE(savePixmap(grey, dir.file("g.PFM").c_str()));
  TovuPixmap g = own(loadPixmap(dir.file("g.PFM").c_str()));
  ASSERT_NE(g.data, nullptr);
  EXPECT_EQ(g.spp, 1);
  EXPECT_EQ(samplesOf(g), (std::vector<double>{0.0, 1.0}));
}

// A stream (and a multi-image file) may mix every kind; the note on images
// left out counts them all.
TEST(PnmKinds, StreamsOfEveryKind) {
  OwnedPixmaps own;
  const std::string stream = "P1 2 1 10\n" + std::string("P4 2 1\n") + bytes({0x40}) +
                             "P3 1 1 255 1 2 3\n" + "Pf 1 1 -1\n" + bytes({0, 0, 0x80, 0x3F}) +
                             "P2 1 1 9 9";
  const struct {
    PnmKind kind;
    std::vector<double> want;
  } images[] = {{pnmAsciiBitmap, {0, 255}},
                {pnmBitmap, {255, 0}},
                {pnmAsciiColour, {1, 2, 3}},
                {pnmFloatGrey, {1.0}},
                {pnmAsciiGrey, {255}}};
  FILE *in = fmemopen(const_cast<char *>(stream.data()), stream.size(), "rb");
  ASSERT_NE(in, nullptr);
  for (const auto &want : images) {
    TovuPixmap p;
    PnmKind kind;
    ASSERT_EQ(readPnmImage(in, "s", p, kind), pnmImageRead);
    own(p);
    EXPECT_EQ(kind, want.kind);
    EXPECT_EQ(samplesOf(p), want.want);
  }
  std::fclose(in);
  in = fmemopen(const_cast<char *>(stream.data()), stream.size(), "rb");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(skipPnmImage(in), pnmImageRead) << i;
  EXPECT_EQ(skipPnmImage(in), pnmEndOfInput);
  std::fclose(in);
}

}  // namespace
