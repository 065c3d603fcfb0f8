// Images run band by band (cli/banded_run.cpp): the files of the whole-image
// run, the same lines on standard error, and on any failure nothing written
// and nothing said, so that the whole-image run that follows says it once.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "PixFileIO.h"
#include "banded_run.h"
#include "curve_lookup.h"
#include "film_access.h"
#include "film_curves.h"
#include "icc_test_profile.h"
#include "image_file_test_util.h"
#include "options.h"
#include "test_preamble.h"

using namespace cli;

using imgtest::Owned;
using imgtest::rasterBytes;

namespace {

const film_curves &curves() {
  static film_curves c;
  static bool loaded = load_film_curves(kCurves, c, stderr);
  EXPECT_TRUE(loaded);
  return c;
}

// A picture with smooth ramps and hard edges, odd in both directions so that
// no band or block comes out even.
TovuPixmap picture(int w, int h, int spp, int bps) {
  TovuPixmap p = newPixmap(w, h, spp, bps);
  const double top = bps == 8 ? 255 : 65535;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < spp; ++c) {
        const double ramp = (x * (c + 1) + y * (3 - c)) % (w + 7) / double(w + 6);
        const double v = ((x / 17 + y / 13) % 3 == 0) ? 1.0 - ramp : ramp;
        imgtest::putSample(p, (static_cast<size_t>(y) * w + x) * spp + c, v * top);
      }
  return p;
}

cli_options banded_options(const std::string &in, const std::string &out) {
  cli_options o;
  o.bare = true;
  o.quiet = true;
  o.curves_dir = kCurves;
  o.input = in;
  o.output = out;
  return o;
}

// The banded run in this process, with every image taken: whether it ran,
// and what it wrote on standard error.
bool run_banded(const cli_options &o, std::string *err = nullptr) {
  testing::internal::CaptureStderr();
  const bool ran =
      run_banded_image(three_strip::film_access::over(curves(), kCurves, o.look), o, 0);
  const std::string said = testing::internal::GetCapturedStderr();
  if (err) *err = said;
  return ran;
}

// The whole-image run of the program itself.
testutil::RunResult run_whole(const TempDir &dir, const std::string &in, const std::string &out) {
  return runMain({"-q", "--curves", kCurves, in, out}, dir.path());
}

std::vector<std::string> entries(const std::string &path) {
  std::vector<std::string> names;
  if (DIR *d = opendir(path.c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

struct input_case {
  const char *name;  // file written, its format by the extension
  int spp, bps;
};

const input_case kInputs[] = {
    {"rgb8.ppm", 3, 8},    {"rgb16.ppm", 3, 16}, {"grey8.pgm", 1, 8},   {"rgba8.pam", 4, 8},
    {"rgba8.png", 4, 8},   {"rgb16.png", 3, 16}, {"grey16.png", 1, 16}, {"rgb8.tif", 3, 8},
    {"rgba16.tif", 4, 16}, {"rgb8.jpg", 3, 8},
};
const char *const kOutputs[] = {"ppm", "pam", "tif", "jpg", "png"};

// A grey picture that compresses well but less so in its first rows, large
// enough that the PNG writer cuts it into many deflate bands, whose size a
// banded run sets from the first rows (a whole run from the middle ones).
const input_case kManyBands = {"grey8big.pgm", 1, 8};
const int kManyBandsWidth = 2100, kManyBandsHeight = 1500;

TovuPixmap many_bands_picture() {
  TovuPixmap p = picture(kManyBandsWidth, kManyBandsHeight, 1, 8);
  uint32_t h = 1;
  for (size_t i = 0; i < static_cast<size_t>(64) * kManyBandsWidth; ++i) {
    h ^= h << 13;  // xorshift: no pattern a PNG filter or deflate can use
    h ^= h >> 17;
    h ^= h << 5;
    p.data[i] = static_cast<uint8_t>(h >> 24);
  }
  return p;
}

}  // namespace

// Every input layout to every format written as rows: the bytes of the
// whole-image run (PNG: the samples, its deflate bands may fall elsewhere,
// and a size within 2 %).
TEST(BandedRun, WritesWhatTheWholeRunWrites) {
  TempDir dir;
  std::vector<input_case> inputs(std::begin(kInputs), std::end(kInputs));
  inputs.push_back(kManyBands);
  for (const input_case &in : inputs) {
    const bool big = &in == &inputs.back();
    Owned p(big ? many_bands_picture() : picture(301, 203, in.spp, in.bps));
    ASSERT_TRUE(savePixmap(p.p, dir.file(in.name).c_str())) << in.name;
    for (const char *ext : kOutputs) {
      if (big && std::string(ext) != "png") continue;
      SCOPED_TRACE(std::string(in.name) + " to " + ext);
      const std::string whole = std::string("whole.") + ext, banded = std::string("banded.") + ext;
      ASSERT_EQ(run_whole(dir, in.name, whole).status, 0);
      std::string err;
      ASSERT_TRUE(run_banded(banded_options(dir.file(in.name), dir.file(banded)), &err));
      EXPECT_EQ(err, "");
      if (std::string(ext) != "png") {
        EXPECT_TRUE(readFile(dir.file(whole)) == readFile(dir.file(banded)));
        continue;
      }
      Owned a(loadPixmap(dir.file(whole).c_str())), b(loadPixmap(dir.file(banded).c_str()));
      ASSERT_TRUE(a.p.data && b.p.data);
      EXPECT_TRUE(rasterBytes(a.p) == rasterBytes(b.p));
      const double ratio =
          double(readFile(dir.file(banded)).size()) / readFile(dir.file(whole)).size();
      EXPECT_LT(ratio, 1.02);
    }
  }
}

// A run that cannot finish in bands (the input ends early, the output's
// directory is missing, a format that is not read or written in rows) leaves
// no file, not even a temporary one, and says nothing: the program then runs
// the image whole, with that run's messages and status.
TEST(BandedRun, StepsAsideWithoutATraceWhenItCannotFinish) {
  TempDir dir;
  Owned p(picture(301, 203, 3, 8));
  ASSERT_TRUE(savePixmap(p.p, dir.file("in.ppm").c_str()));
  ASSERT_TRUE(savePixmap(p.p, dir.file("in.tif").c_str()));
  const std::string ppm = readFile(dir.file("in.ppm"));
  writeFile(dir.file("short.ppm"), ppm.substr(0, ppm.size() - 1000));
  const std::string tif = readFile(dir.file("in.tif"));
  writeFile(dir.file("short.tif"), tif.substr(0, tif.size() / 2));
  ASSERT_TRUE(savePixmap(p.p, dir.file("in.exr").c_str()));
  mkdir(dir.file("out").c_str(), 0755);

  struct step_aside {
    const char *in, *out;
  } cases[] = {{"short.ppm", "out/a.ppm"},
               {"short.tif", "out/a.png"},
               {"in.ppm", "no/a.ppm"},
               {"in.exr", "out/a.ppm"},
               {"in.ppm", "out/a.exr"}};
  for (const step_aside &c : cases) {
    SCOPED_TRACE(std::string(c.in) + " to " + c.out);
    std::string err;
    EXPECT_FALSE(run_banded(banded_options(dir.file(c.in), dir.file(c.out)), &err));
    EXPECT_EQ(err, "");
    EXPECT_TRUE(entries(dir.file("out")).empty());
  }

  // The program with every image taken in bands says and returns what it
  // says and returns without them.
  for (const step_aside &c : cases) {
    SCOPED_TRACE(std::string(c.in) + " to " + c.out);
    const std::string args =
        std::string(MAIN_EXE) + " --curves " + kCurves + " " + c.in + " " + c.out;
    testutil::RunResult bands = runShell("TOVU_BANDED_FROM_PIXELS=0 " + args, dir.path());
    const std::string made = readFile(dir.file(c.out));
    std::remove(dir.file(c.out).c_str());
    testutil::RunResult whole = runShell(args, dir.path());
    EXPECT_EQ(bands.status, whole.status);
    EXPECT_EQ(bands.err, whole.err);
    EXPECT_TRUE(made == readFile(dir.file(c.out)));
    std::remove(dir.file(c.out).c_str());
  }
}

// A FIFO under an image name, its writer writing at once, is read by the
// whole-image run: the choice of bands opens it no second time, so no data
// is thrown away and the run does not wait for a writer that never comes.
TEST(BandedRun, FifoInputIsReadOnce) {
  TempDir dir;
  Owned p(picture(64, 40, 3, 8));
  ASSERT_TRUE(savePixmap(p.p, dir.file("in.ppm").c_str()));
  ASSERT_EQ(mkfifo(dir.file("f.ppm").c_str(), 0600), 0);
  ASSERT_EQ(run_whole(dir, "in.ppm", "file.png").status, 0);
  for (const char *bands : {"", "TOVU_BANDED_FROM_PIXELS=0 "}) {
    SCOPED_TRACE(bands);
    std::remove(dir.file("fifo.png").c_str());
    // The program waits at the FIFO before its writer comes.
    testutil::RunResult r =
        runShell("({ " + std::string(bands) + "timeout 10 " MAIN_EXE " -q --curves " + kCurves +
                     " f.ppm fifo.png 2>err; echo $? > status; } & "
                     "sleep 1; dd if=in.ppm of=f.ppm status=none; wait)",
                 dir.path());
    EXPECT_EQ(readFile(dir.file("status")), "0\n") << readFile(dir.file("err"));
    EXPECT_TRUE(readFile(dir.file("fifo.png")) == readFile(dir.file("file.png")));
  }
}

// The lines the whole-image run shows on success come in its order: the
// reader's notes, then the note on images left out of a PNM file.
TEST(BandedRun, ShowsTheNotesOfTheWholeRun) {
  TempDir dir;
  Owned p(picture(64, 40, 3, 8));
  ASSERT_TRUE(savePixmap(p.p, dir.file("one.ppm").c_str()));
  const std::string one = readFile(dir.file("one.ppm"));
  writeFile(dir.file("two.ppm"), one + one);
  ASSERT_EQ(runShell("/usr/bin/convert one.ppm one.ppm pages.tif", dir.path()).status, 0);
  for (const char *in : {"two.ppm", "pages.tif"}) {
    SCOPED_TRACE(in);
    testutil::RunResult whole = run_whole(dir, dir.file(in), dir.file("whole.ppm"));
    ASSERT_EQ(whole.status, 0);
    ASSERT_NE(whole.err, "");
    std::string err;
    ASSERT_TRUE(run_banded(banded_options(dir.file(in), dir.file("banded.ppm")), &err));
    EXPECT_EQ(err, whole.err);
    EXPECT_TRUE(readFile(dir.file("whole.ppm")) == readFile(dir.file("banded.ppm")));
  }
}

// A big picture taken in bands by the program's own rule keeps its ICC
// profile, as exiftool reads it back, in every format that holds one.
TEST(BandedRun, BigPictureKeepsItsProfile) {
  TempDir dir;
  const std::string profile = icctest::testIccProfile("banded profile");
  ImageMetadata meta;
  meta.icc = profile;
  SaveOptions save;
  save.metadata = &meta;
  const int w = 4096, h = static_cast<int>(banded_from_pixels() / w) + 1;
  Owned p(picture(w, h, 3, 8));
  ASSERT_TRUE(savePixmap(p.p, dir.file("big.tif").c_str(), save));
  for (const char *out : {"out.png", "out.jpg", "out.tif"}) {
    SCOPED_TRACE(out);
    cli_options o = banded_options(dir.file("big.tif"), dir.file(out));
    testing::internal::CaptureStderr();
    const bool ran = run_banded_image(three_strip::film_access::over(curves(), kCurves, o.look), o,
                                      banded_from_pixels());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(ran);
    testutil::RunResult r = runShell(std::string("exiftool -b -ICC_Profile ") + out, dir.path());
    EXPECT_TRUE(r.out == profile) << r.out.size() << " bytes from exiftool";
  }
}
