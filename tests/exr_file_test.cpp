// The EXR reader and writer, against files another program (oiiotool)
// writes and reads, and through the whole program next to a float TIFF.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "PixFileIO.h"
#include "PixFormats.h"
#include "image_file_test_util.h"
#include "test_preamble.h"

using imgtest::contains;
using imgtest::Owned;
using imgtest::putSample;
using imgtest::sampleAt;

namespace {

bool saveWith(TovuPixmap p, const std::string &path, bool asFloat) {
  SaveOptions opts;
  opts.exrFloat = asFloat;
  FILE *out = std::fopen(path.c_str(), "wb");
  bool ok = saveEXR(p, out, path.c_str(), opts);
  // A failed close turns success into failure, since buffered bytes may only be written out there.
  if (out && std::fclose(out) != 0) ok = false;
  return ok;
}

// Loads while stderr is captured, so that a test can compare the exact messages through err.
// GoogleTest allows one capture of stderr at a time, so callers must not hold one of their own
// around this call.
TovuPixmap loadQuietly(const std::string &path, std::string *err) {
  testing::internal::CaptureStderr();
  TovuPixmap p = loadEXR(path.c_str());
  *err = testing::internal::GetCapturedStderr();
  return p;
}

// Runs oiiotool (an independent reader and writer of EXR files) in `dir`.
void oiiotool(const std::string &args, const TempDir &dir) {
  auto r = runShell("oiiotool " + args, dir.path());
  // A fatal assertion works only in a function returning void, which is why this helper has no
  // result. It leaves the helper alone: the calling test goes on with its next statement.
  ASSERT_EQ(r.status, 0) << "oiiotool " << args << "\n" << r.err;
}

// Every sample of `file` as `oiiotool --dumpdata` lists them, pixel by pixel
// (nine digits print a float exactly).
std::vector<double> oiioSamples(const std::string &file, const TempDir &dir) {
  auto dump = runShell("oiiotool --dumpdata " + file, dir.path());
  EXPECT_EQ(dump.status, 0) << dump.err;
  std::istringstream lines(dump.out);
  std::string line;
  std::vector<double> samples;
  while (std::getline(lines, line)) {
    int x, y, used = 0;
    if (std::sscanf(line.c_str(), " Pixel (%d, %d):%n", &x, &y, &used) != 2 || !used) continue;
    std::istringstream values(line.substr(used));
    for (double v; values >> v;) samples.push_back(v);
  }
  return samples;
}

bool isColourOfAlphaPixel(const TovuPixmap &p, long i) {
  return (p.spp == 2 || p.spp == 4) && i % p.spp != p.spp - 1;
}

// A float pixmap whose samples run over -1 .. 4 in steps half floats hold
// exactly (multiples of 1/8).
TovuPixmap floatRamp(int w, int h, int spp) {
  TovuPixmap p = newPixmap(w, h, spp, 32);
  // Sample 0 is -1.0, sample 40 is 4.0 and sample 41 starts again at -1.0. The period of 41 is no
  // multiple of 2, 3 or 4 channels, so a channel does not keep meeting the same few values.
  for (long i = 0; i < static_cast<long>(w) * h * spp; ++i) putSample(p, i, (i % 41) / 8.0 - 1.0);
  return p;
}

}  // namespace

TEST(ExrFile, RoundTripKeepsEveryLayoutAndValuesAboveOne) {
  TempDir dir;
  const std::string path = dir.file("out.exr");
  for (bool asFloat : {false, true}) {
    for (int spp = 1; spp <= 4; ++spp) {
      SCOPED_TRACE(testing::Message() << "spp " << spp << (asFloat ? " float" : " half"));
      // 70 rows: more than one band of rows in the writer.
      Owned in(floatRamp(5, 70, spp));
      ASSERT_TRUE(saveWith(in.p, path, asFloat));
      Owned out(loadEXR(path.c_str()));
      ASSERT_NE(out.p.data, nullptr);
      EXPECT_EQ(out.p.width, 5);
      EXPECT_EQ(out.p.height, 70);
      EXPECT_EQ(out.p.spp, spp);
      EXPECT_EQ(out.p.bps, 32);
      EXPECT_EQ(out.p.xdisplace, -2);
      EXPECT_EQ(out.p.ydisplace, -35);
      // Colour over alpha is stored premultiplied and comes back divided,
      // exactly for these values; under alpha 0 it is stored, and read, as 0.
      for (long i = 0; i < 5L * 70 * spp; ++i) {
        const bool hidden =
            isColourOfAlphaPixel(in.p, i) && sampleAt(in.p, i - i % spp + spp - 1) == 0;
        ASSERT_EQ(sampleAt(out.p, i), hidden ? 0 : sampleAt(in.p, i)) << i;
      }
    }
  }
}

// Uses values that mostly have no exact half form, so the two save modes can be told apart: the
// float file must return each stored sample unchanged, the half file only a close one.
TEST(ExrFile, HalfRoundsFloatsAndFloatKeepsThem) {
  TempDir dir;
  const std::string path = dir.file("out.exr");
  Owned in(newPixmap(2, 1, 3, 32));
  const double values[] = {0.1, 1.0 / 3, 1000.1, -2.7, 1e-3, 5.0};
  for (int i = 0; i < 6; ++i) putSample(in.p, i, values[i]);
  ASSERT_TRUE(saveWith(in.p, path, true));
  Owned exact(loadEXR(path.c_str()));
  ASSERT_TRUE(saveWith(in.p, path, false));
  Owned half(loadEXR(path.c_str()));
  ASSERT_NE(exact.p.data, nullptr);
  ASSERT_NE(half.p.data, nullptr);
  for (int i = 0; i < 6; ++i) {
    // Compared with the stored sample and not with values[i], because 0.1 as a double already
    // differs from the float the pixmap holds.
    EXPECT_EQ(sampleAt(exact.p, i), sampleAt(in.p, i));
    // Half floats keep 11 significant bits.
    EXPECT_NEAR(sampleAt(half.p, i), values[i], std::fabs(values[i]) / 2048);
  }
}

TEST(ExrFile, IntegerSamplesAreWrittenAsTheirValuesInZeroToOne) {
  TempDir dir;
  const std::string path = dir.file("out.exr");
  for (int bps : {8, 16}) {
    SCOPED_TRACE(bps);
    Owned in(imgtest::patternPixmap(3, 2, 4, bps));
    ASSERT_TRUE(saveWith(in.p, path, true));
    Owned out(loadEXR(path.c_str()));
    ASSERT_NE(out.p.data, nullptr);
    ASSERT_EQ(out.p.bps, 32);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        TovuPixel a = getPixel(in.p, x, y), b = getPixel(out.p, x, y);
        // Colour over alpha: multiplied, then divided, each rounded once.
        EXPECT_FLOAT_EQ(a.r, b.r);
        EXPECT_FLOAT_EQ(a.g, b.g);
        EXPECT_FLOAT_EQ(a.b, b.b);
        EXPECT_EQ(a.a, b.a);
      }
  }
}

// What we write, as oiiotool reads it: half by default, float when asked,
// ZIP, alpha kept.
TEST(ExrFile, OtherProgramReadsWhatIsWritten) {
  TempDir dir;
  Owned in(floatRamp(4, 3, 4));
  ASSERT_TRUE(saveWith(in.p, dir.file("half.exr"), false));
  ASSERT_TRUE(saveWith(in.p, dir.file("float.exr"), true));
  auto half = runShell("oiiotool --info -v half.exr", dir.path());
  auto full = runShell("oiiotool --info -v float.exr", dir.path());
  ASSERT_EQ(half.status, 0) << half.err;
  ASSERT_EQ(full.status, 0) << full.err;
  EXPECT_TRUE(contains(half.out, "4 x    3, 4 channel, half openexr"));
  EXPECT_TRUE(contains(full.out, "4 x    3, 4 channel, float openexr"));
  EXPECT_TRUE(contains(half.out, "channel list: R, G, B, A"));
  EXPECT_TRUE(contains(half.out, "compression: \"zip\""));
  // Its samples, as oiiotool lists them, are ours, the colour multiplied by
  // alpha (values over -1..4 whose products half floats hold exactly).
  for (const char *name : {"half.exr", "float.exr"}) {
    SCOPED_TRACE(name);
    const std::vector<double> samples = oiioSamples(name, dir);
    ASSERT_EQ(samples.size(), 4u * 3 * 4);
    for (size_t i = 0; i < samples.size(); ++i) {
      const double alpha = sampleAt(in.p, i - i % 4 + 3);
      EXPECT_EQ(samples[i], sampleAt(in.p, i) * (i % 4 == 3 ? 1 : alpha)) << i;
    }
  }
}

// Files another program writes: scanline and tiled, several compressions,
// grey, an offset data window, colour over alpha (stored premultiplied, read
// straight).
TEST(ExrFile, ReadsFilesOtherProgramsWrite) {
  TempDir dir;
  struct Case {
    const char *args;  // what oiiotool makes
    int w, h, spp;
    TovuPixel first;  // pixel (0, 0) of the pixmap
  };
  const Case cases[] = {
      {"--pattern constant:color=0.5,2,4 6x4 3 -d half -compression zip", 6, 4, 3, {0.5, 2, 4, 1}},
      {"--pattern constant:color=0.25,1.5,8,0.5 20x18 4 -d float --tile 8 8 -compression piz",
       20,
       18,
       4,
       {0.5, 3, 16, 0.5}},
      {"--pattern constant:color=3 5x5 1 --chnames Y -d half -compression rle",
       5,
       5,
       1,
       {3, 3, 3, 1}},
      {"--pattern constant:color=0.75,0.5 3x2 2 --chnames Y,A -d float -compression none",
       3,
       2,
       2,
       {1.5, 1.5, 1.5, 0.5}},
      {"--pattern constant:color=1,2,3 4x4 3 --origin +10+20 --fullsize 4x4+10+20 -d half "
       "-compression b44",
       4,
       4,
       3,
       {1, 2, 3, 1}},
      {"--pattern constant:color=2,1,0.5,1 9x7 4 -d half -compression dwaa",
       9,
       7,
       4,
       {2, 1, 0.5, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    oiiotool(std::string(c.args) + " -o in.exr", dir);
    std::string err;
    Owned p(loadQuietly(dir.file("in.exr"), &err));
    ASSERT_NE(p.p.data, nullptr) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(p.p.width, c.w);
    EXPECT_EQ(p.p.height, c.h);
    EXPECT_EQ(p.p.spp, c.spp);
    EXPECT_EQ(p.p.bps, 32);
    for (TovuPixel got : {getPixel(p.p, 0, 0), getPixel(p.p, c.w - 1, c.h - 1)}) {
      // The lossy compressions (DWA) keep constant colours to a few units in
      // the last place of a half.
      EXPECT_NEAR(got.r, c.first.r, 0.01);
      EXPECT_NEAR(got.g, c.first.g, 0.01);
      EXPECT_NEAR(got.b, c.first.b, 0.01);
      EXPECT_NEAR(got.a, c.first.a, 0.01);
    }
  }
}

// Of a file of several parts, the first is read, with a note.
TEST(ExrFile, MultiPartFileGivesItsFirstPartWithANote) {
  TempDir dir;
  // The two parts have the same size but different colours, so only the pixel values show which
  // one was read.
  oiiotool("--pattern constant:color=1,2,3 4x3 3 --pattern constant:color=4,5,6 4x3 3 "
           "--siappend -o multi.exr",
           dir);
  std::string err;
  Owned p(loadQuietly(dir.file("multi.exr"), &err));
  ASSERT_NE(p.p.data, nullptr) << err;
  EXPECT_EQ(err, dir.file("multi.exr") + ": EXR file of 2 parts: only the first is read\n");
  const TovuPixel first = getPixel(p.p, 3, 2);
  EXPECT_EQ(first.r, 1);
  EXPECT_EQ(first.g, 2);
  EXPECT_EQ(first.b, 3);
}

TEST(ExrFile, RefusesLayoutsItDoesNotReadNamingThem) {
  TempDir dir;
  struct Case {
    const char *args;
    const char *reason;
  };
  const Case cases[] = {
      {"--pattern constant:color=1,2,3 2x2 3 --chnames diffuse.R,diffuse.G,diffuse.B",
       "in.exr: EXR channels diffuse.B, diffuse.G, diffuse.R are not read (only R, G, B or Y, "
       "each with an optional A)\n"},
      {"--pattern constant:color=1,0,0 2x2 3 --chnames Y,RY,BY",
       "in.exr: EXR luminance and chroma channels (BY, RY, Y) are not read\n"},
      {"--pattern constant:color=1,2,3,1 2x2 4 --chnames R,G,B,Z --ch R,G,B,Z=A --deepen",
       "in.exr: EXR deep data is not read\n"},
      {"--pattern constant:color=1,2,3 2x2 3 -d uint32",
       "in.exr: EXR channel R holds integers, which are not read (only half or float)\n"},
      {"--create 4x4 3 --fullsize 20000x20000+0+0",
       "in.exr: EXR display window of 20000 x 20000 pixels is too large for its data window of 4 "
       "x 4\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    oiiotool(std::string(c.args) + " -o in.exr", dir);
    std::string err;
    Owned p(loadQuietly(dir.file("in.exr"), &err));
    EXPECT_EQ(p.p.data, nullptr);
    EXPECT_EQ(err, dir.file(c.reason));
  }
}

// Checks that every kind of damage ends in an empty pixmap and one line on stderr that begins with
// the path. The wording after the path is left open, except for the missing file at the end, where
// the system's own text is expected.
TEST(ExrFile, DamagedFilesFailOnOneLineNamingTheFile) {
  TempDir dir;
  Owned in(floatRamp(64, 64, 3));
  ASSERT_TRUE(saveWith(in.p, dir.file("whole.exr"), true));
  const std::string whole = testutil::readFile(dir.file("whole.exr"));
  struct Case {
    const char *name;
    std::string bytes;
  };
  std::string badVersion = whole;
  // An EXR file starts with a four-byte magic number, followed by the version number in byte 4.
  // Changing only that byte keeps the file recognisable as EXR but gives it an unknown version.
  badVersion[4] = 9;
  const Case cases[] = {
      {"empty.exr", ""},
      {"text.exr", "P6\n1 1\n255\nabc"},
      {"header_only.exr", whole.substr(0, 40)},
      {"cut.exr", whole.substr(0, whole.size() / 2)},
      {"version.exr", badVersion},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    testutil::writeFile(path, c.bytes);
    std::string err;
    Owned p(loadQuietly(path, &err));
    EXPECT_EQ(p.p.data, nullptr);
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(err.rfind(path + ": ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  std::string err;
  Owned missing(loadQuietly(dir.file("none.exr"), &err));
  EXPECT_EQ(err, dir.file("none.exr") + ": No such file or directory\n");
}

// The program knows an EXR file by its content, whatever its name says.
TEST(ExrFile, LoadsByContentUnderAnyName) {
  TempDir dir;
  Owned in(floatRamp(3, 2, 3));
  ASSERT_TRUE(saveWith(in.p, dir.file("a.exr"), true));
  for (const char *name : {"b.EXR", "c.png", "d"}) {
    // The names cover an upper-case extension, the extension of another format and no extension at
    // all.
    SCOPED_TRACE(name);
    testutil::writeFile(dir.file(name), testutil::readFile(dir.file("a.exr")));
    Owned p(loadPixmap(dir.file(name).c_str()));
    ASSERT_NE(p.p.data, nullptr);
    EXPECT_EQ(imgtest::rasterBytes(p.p), imgtest::rasterBytes(in.p));
  }
}

// A ramp from 0 to 4 goes through the film process unclamped, as the same
// picture in a float TIFF does: the two outputs agree sample for sample.
TEST(ExrFile, RampAboveOneGoesThroughTheProcessLikeAFloatTiff) {
  TempDir dir;
  testutil::writeCurveSet(dir.path());
  Owned ramp(newPixmap(17, 2, 3, 32));
  // i / 3 is the pixel and % 17 its column, so all three channels of a pixel are equal and each
  // row runs from 0 to 16 / 4 = 4. Quarters are exact in a half, so the half EXR and the float
  // TIFF give the program identical input.
  for (int i = 0; i < 17 * 2 * 3; ++i) putSample(ramp.p, i, (i / 3 % 17) / 4.0);
  ASSERT_TRUE(saveWith(ramp.p, dir.file("ramp.exr"), false));
  ASSERT_TRUE(imgtest::writeWith(saveTIFF, ramp.p, dir.file("ramp.tif").c_str(), "ramp.tif"));
  auto a = runMain({"-q", "ramp.exr", "from_exr.tif"}, dir.path());
  auto b = runMain({"-q", "ramp.tif", "from_tif.tif"}, dir.path());
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  Owned fromExr(loadTIFF(dir.file("from_exr.tif").c_str()));
  Owned fromTif(loadTIFF(dir.file("from_tif.tif").c_str()));
  ASSERT_NE(fromExr.p.data, nullptr);
  ASSERT_NE(fromTif.p.data, nullptr);
  ASSERT_EQ(fromExr.p.bps, 32);
  ASSERT_EQ(imgtest::rasterBytes(fromExr.p), imgtest::rasterBytes(fromTif.p));
  double largest = 0;
  for (int i = 0; i < 17 * 2 * 3; ++i) largest = std::max(largest, sampleAt(fromExr.p, i));
  // Equal outputs alone would not show that values above one survive, since both runs could have
  // been clamped alike.
  EXPECT_GT(largest, 1.5);

  // Written back as EXR: --exr-float keeps every sample, the default half
  // floats keep 11 significant bits.
  auto f = runMain({"-q", "--exr-float", "ramp.exr", "full.exr"}, dir.path());
  auto h = runMain({"-q", "ramp.exr", "half.exr"}, dir.path());
  ASSERT_EQ(f.status, 0) << f.err;
  ASSERT_EQ(h.status, 0) << h.err;
  Owned full(loadEXR(dir.file("full.exr").c_str()));
  Owned half(loadEXR(dir.file("half.exr").c_str()));
  ASSERT_NE(full.p.data, nullptr);
  ASSERT_NE(half.p.data, nullptr);
  // The float EXR is compared with the TIFF output, so the choice of output format must not change
  // a single bit of the result.
  EXPECT_EQ(imgtest::rasterBytes(full.p), imgtest::rasterBytes(fromTif.p));
  // The relative part of the tolerance shrinks to nothing near zero, where halves have a fixed
  // spacing of about 6e-8; the added 1e-7 covers that.
  for (int i = 0; i < 17 * 2 * 3; ++i)
    EXPECT_NEAR(sampleAt(half.p, i), sampleAt(fromTif.p, i),
                std::fabs(sampleAt(fromTif.p, i)) / 2048 + 1e-7);
}

// A batch reads and writes EXR files on several threads at once; each output
// is the one a single run gives.
TEST(ExrFile, BatchOfExrFilesOnSeveralThreads) {
  TempDir dir;
  testutil::writeCurveSet(dir.path());
  Owned ramp(floatRamp(40, 30, 4));
  std::vector<std::string> args = {"-q", "-j", "4", "-o", "out", "--format", "exr"};
  for (int i = 0; i < 8; ++i) {
    const std::string name = "in" + std::to_string(i) + ".exr";
    // Odd inputs are stored as float and even ones as half. The ramp is exact in both, so all
    // eight files carry the same samples and one single run can serve as the reference for every
    // output.
    ASSERT_TRUE(saveWith(ramp.p, dir.file(name), i % 2 == 1));
    args.push_back(name);
  }
  auto batch = runMain(args, dir.path());
  ASSERT_EQ(batch.status, 0) << batch.err;
  // The single run names an .exr output and gives no format or sample type, so it writes default
  // halves, as the batch does.
  auto single = runMain({"-q", "in0.exr", "single.exr"}, dir.path());
  ASSERT_EQ(single.status, 0) << single.err;
  Owned expected(loadEXR(dir.file("single.exr").c_str()));
  ASSERT_NE(expected.p.data, nullptr);
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    Owned out(loadEXR(dir.file("out/in" + std::to_string(i) + ".exr").c_str()));
    ASSERT_NE(out.p.data, nullptr);
    EXPECT_EQ(imgtest::rasterBytes(out.p), imgtest::rasterBytes(expected.p));
  }
}

// The picture is the display window, as oiiotool gives it (--croptofull,
// --unpremult): the data window in its place, 0 where the file has no
// pixels, data outside the frame cut off, colour divided by alpha (colour
// under alpha 0 as stored). The windows travel in the metadata.
TEST(ExrFile, ReadsTheDisplayWindowInStraightColourAsOtherProgramsShowIt) {
  TempDir dir;
  // Colour and alpha running over the picture, alpha 0 in one corner.
  const std::string ramp =
      "--pattern fill:topleft=0.1,0.2,0.3,0:topright=2,0.5,0.1,1:bottomleft=0.3,0.3,0.9,0.5:"
      "bottomright=0,1,4,0.25 ";
  struct Case {
    const char *args;
    int display[4], data[4];
  };
  const Case cases[] = {
      // Inside a larger frame, at (16, 24).
      {"8x6 4 --origin +16+24 --fullsize 40x30+0+0", {0, 0, 39, 29}, {16, 24, 23, 29}},
      // Overscan, tiled: the frame is a part of the data.
      {"12x10 4 --origin -2-2 --fullsize 8x6+0+0 --tile 4 4", {0, 0, 7, 5}, {-2, -2, 9, 7}},
      // A frame of its own origin that the data window only overlaps.
      {"8x8 4 --origin +5+3 --fullsize 8x8+10+6 -d half", {10, 6, 17, 13}, {5, 3, 12, 10}},
      // Data all outside the frame.
      {"4x4 4 --origin +50+50 --fullsize 6x5+0+0", {0, 0, 5, 4}, {50, 50, 53, 53}},
      // Grey with alpha.
      {"7x5 4 --chnames Y,A,B,C --ch Y,A --origin +1+2 --fullsize 9x9+0+0",
       {0, 0, 8, 8},
       {1, 2, 7, 6}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    oiiotool(ramp + c.args + " -o in.exr", dir);
    oiiotool("in.exr --croptofull --unpremult -d float -o shown.exr", dir);
    const std::vector<double> expected = oiioSamples("shown.exr", dir);
    ImageMetadata meta;
    std::string err;
    testing::internal::CaptureStderr();
    Owned p(loadEXR(dir.file("in.exr").c_str(), &meta));
    err = testing::internal::GetCapturedStderr();
    ASSERT_NE(p.p.data, nullptr) << err;
    EXPECT_EQ(p.p.width, c.display[2] - c.display[0] + 1);
    EXPECT_EQ(p.p.height, c.display[3] - c.display[1] + 1);
    ASSERT_EQ(expected.size(), imgtest::rasterSize(p.p) / 4);
    for (size_t i = 0; i < expected.size(); ++i)
      ASSERT_NEAR(sampleAt(p.p, i), expected[i], std::fabs(expected[i]) * 1e-6) << i;
    EXPECT_TRUE(meta.hasExrWindows);
    EXPECT_EQ(std::vector<int>(meta.exrDisplayWindow, meta.exrDisplayWindow + 4),
              std::vector<int>(c.display, c.display + 4));
    EXPECT_EQ(std::vector<int>(meta.exrDataWindow, meta.exrDataWindow + 4),
              std::vector<int>(c.data, c.data + 4));
  }
}

// Straight alpha is premultiplied on the way into the file and divided out
// on the way back: every 8-bit colour over every 8-bit alpha comes back as
// it was through half floats, every 16-bit one through float samples (the
// product is rounded once to the file's samples, the quotient once to a
// float). Colour under alpha 0 comes back 0: the file cannot hold it.
TEST(ExrFile, StraightAlphaSurvivesTheRoundTripThroughPremultipliedSamples) {
  TempDir dir;
  const std::string path = dir.file("out.exr");
  for (int bps : {8, 16}) {
    SCOPED_TRACE(bps);
    const int top = bps == 8 ? 255 : 65535;
    // Columns: colour levels, rows: alpha levels (every one in 8 bits, 256
    // spread over the range in 16).
    Owned in(newPixmap(256, 256, 4, bps));
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        const long i = (y * 256L + x) * 4;
        const int c = bps == 8 ? x : std::min(x * 257 + y % 257, top);
        const int a = bps == 8 ? y : std::min(y * 257 + (x * 7) % 257, top);
        putSample(in.p, i, c);
        putSample(in.p, i + 1, top - c);
        putSample(in.p, i + 2, (c * 7) % (top + 1));
        putSample(in.p, i + 3, a);
      }
    ASSERT_TRUE(saveWith(in.p, path, bps == 16));
    Owned out(loadEXR(path.c_str()));
    ASSERT_NE(out.p.data, nullptr);
    for (long i = 0; i < 256L * 256 * 4; ++i) {
      const bool hidden = i % 4 != 3 && sampleAt(in.p, i - i % 4 + 3) == 0;
      const double level = std::nearbyint(sampleAt(out.p, i) * top);
      ASSERT_EQ(level, hidden ? 0 : sampleAt(in.p, i)) << i;
    }
  }
}

// What oiiotool and ImageMagick read from a file we write from straight
// alpha: the premultiplied colour a compositing program expects, and back
// through oiiotool's --unpremult the straight colour.
TEST(ExrFile, OtherProgramsFindPremultipliedColourInWhatIsWritten) {
  TempDir dir;
  Owned in(newPixmap(3, 1, 4, 8));
  const int straight[3][4] = {{255, 128, 0, 128}, {200, 100, 50, 255}, {90, 180, 250, 0}};
  for (int x = 0; x < 3; ++x)
    for (int c = 0; c < 4; ++c) putSample(in.p, x * 4 + c, straight[x][c]);
  ASSERT_TRUE(saveWith(in.p, dir.file("out.exr"), true));
  oiiotool("out.exr --unpremult -o straight.exr", dir);
  const std::vector<double> stored = oiioSamples("out.exr", dir);
  const std::vector<double> back = oiioSamples("straight.exr", dir);
  auto magick = runShell("convert out.exr -depth 16 txt:-", dir.path());
  ASSERT_EQ(magick.status, 0) << magick.err;
  ASSERT_EQ(stored.size(), 12u);
  ASSERT_EQ(back.size(), 12u);
  for (int x = 0; x < 3; ++x) {
    const double a = straight[x][3] / 255.0;
    int levels[4] = {-1, -1, -1, -1};
    const size_t at = magick.out.find("\n" + std::to_string(x) + ",0: (");
    ASSERT_NE(at, std::string::npos) << magick.out;
    std::sscanf(magick.out.c_str() + at, " %*d,0: (%d,%d,%d,%d)", &levels[0], &levels[1],
                &levels[2], &levels[3]);
    for (int c = 0; c < 4; ++c) {
      const double v = straight[x][c] / 255.0;
      const double premultiplied = c == 3 ? a : v * a;
      EXPECT_NEAR(stored[x * 4 + c], premultiplied, 1e-6) << x << " " << c;
      // Under alpha 0 the straight colour is gone.
      EXPECT_NEAR(back[x * 4 + c], a == 0 && c < 3 ? 0 : v, 1e-6) << x << " " << c;
      // ImageMagick reads the file through half floats.
      EXPECT_NEAR(levels[c], premultiplied * 65535, 65535.0 / 1024) << x << " " << c << "\n"
                                                                    << magick.out;
    }
  }
}

// From EXR to EXR the windows are kept; to PNG the picture is the frame.
TEST(ExrFile, WindowsAreKeptFromExrToExrAndTheFrameGoesToOtherFormats) {
  TempDir dir;
  testutil::writeCurveSet(dir.path());
  oiiotool("--pattern constant:color=0.5,0.2,0.8,0.5 8x6 4 --origin +16+24 --fullsize 40x30+4+2 "
           "-o in.exr",
           dir);
  auto exr = runMain({"-q", "in.exr", "out.exr"}, dir.path());
  auto png = runMain({"-q", "in.exr", "out.png"}, dir.path());
  auto stripped = runMain({"-q", "--strip", "in.exr", "stripped.exr"}, dir.path());
  ASSERT_EQ(exr.status, 0) << exr.err;
  ASSERT_EQ(png.status, 0) << png.err;
  ASSERT_EQ(stripped.status, 0) << stripped.err;
  auto info = runShell("oiiotool --info -v out.exr", dir.path());
  EXPECT_TRUE(contains(info.out, "8 x    6, 4 channel, half openexr")) << info.out;
  EXPECT_TRUE(contains(info.out, "pixel data origin: x=16, y=24"));
  EXPECT_TRUE(contains(info.out, "full/display size: 40 x 30"));
  EXPECT_TRUE(contains(info.out, "full/display origin: 4, 2"));
  auto bare = runShell("oiiotool --info stripped.exr", dir.path());
  EXPECT_TRUE(contains(bare.out, "40 x   30, 4 channel, half openexr")) << bare.out;
  // The same picture each way, the outside of the data window transparent.
  Owned framed(loadEXR(dir.file("out.exr").c_str()));
  Owned whole(loadEXR(dir.file("stripped.exr").c_str()));
  Owned shown(loadPNG(dir.file("out.png").c_str()));
  ASSERT_NE(framed.p.data, nullptr);
  ASSERT_NE(whole.p.data, nullptr);
  ASSERT_NE(shown.p.data, nullptr);
  EXPECT_EQ(imgtest::rasterBytes(framed.p), imgtest::rasterBytes(whole.p));
  EXPECT_EQ(shown.p.width, 40);
  EXPECT_EQ(shown.p.height, 30);
  EXPECT_EQ(getPixel(shown.p, 0, 0).a, 0);
  EXPECT_NEAR(getPixel(shown.p, 12, 22).a, 0.5, 1.0 / 255);
  EXPECT_EQ(getPixel(shown.p, 20, 22).a, 0);
}
