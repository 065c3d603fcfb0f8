// Samples that are not finite numbers (NaN, infinities) in the input: taken
// as 0 and the largest float of their sign before the film process, in every
// form of the program, with one note per input; every finite pixel keeps the
// bytes the stages give it.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "PixFileIO.h"
#include "PixFormats.h"
#include "banded_run.h"
#include "engine_test_util.h"
#include "film_access.h"
#include "film_curves.h"
#include "film_run.h"
#include "image_file_test_util.h"
#include "options.h"
#include "pixels.h"
#include "test_preamble.h"

using namespace cli;

using imgtest::Owned;

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

const film_curves &curves() {
  static film_curves c;
  static bool loaded = load_film_curves(kCurves, c, stderr);
  EXPECT_TRUE(loaded);
  return c;
}

// A float picture of ramps over -0.5 .. 2 with the largest floats among
// them, and non-finite samples in a few pixels: alone, several in a pixel,
// in alpha. Returns how many samples are not finite.
long long spoil(TovuPixmap p) {
  const long long n = static_cast<long long>(p.width) * p.height * p.spp;
  for (long long i = 0; i < n; ++i) imgtest::putSample(p, i, (i * 7 % 51) / 20.0 - 0.5);
  imgtest::putSample(p, 1, FLT_MAX);
  imgtest::putSample(p, 2 * p.spp, -FLT_MAX);
  const struct {
    int pixel, channel;
    float value;
  } spoilt[] = {
      {3, 0, kInf}, {4, 1, -kInf}, {5, 2, kNaN},  {6, 0, kInf},
      {6, 1, kNaN}, {6, 2, -kInf}, {9, 0, -kNaN}, {p.width * p.height - 1, p.spp - 1, kNaN}};
  for (const auto &s : spoilt) imgtest::putSample(p, s.pixel * p.spp + s.channel, s.value);
  return 8;
}

// The picture as the process takes it.
TovuPixmap replaced(TovuPixmap p) {
  TovuPixmap r = filmtest::copy_of(p);
  const long long n = static_cast<long long>(p.width) * p.height * p.spp;
  for (long long i = 0; i < n; ++i) {
    const double v = imgtest::sampleAt(r, i);
    if (!std::isfinite(v)) imgtest::putSample(r, i, std::isnan(v) ? 0 : v > 0 ? FLT_MAX : -FLT_MAX);
  }
  return r;
}

// What the stages make of `p` (after the hand-over, as the program runs).
TovuPixmap staged(TovuPixmap p) {
  TovuPixmap in = filmtest::copy_of(p);
  float range[6] = {1, 0, 1, 0, 1, 0};
  TovuPixmap out = take_pixels(in, range);
  const film_curves &c = curves();
  curvy xyz = c.xyz, wr = c.wr, ss = c.ss;
  filmtest::staged_process(out, c.film_mat, xyz, wr, ss);
  return out;
}

std::string pixelBytes(const TovuPixmap &p, long long pixel) {
  const size_t size = static_cast<size_t>(p.spp) * p.bps / 8;
  return std::string(reinterpret_cast<const char *>(p.data) + pixel * size, size);
}

bool pixelFinite(const TovuPixmap &p, long long pixel) {
  for (int c = 0; c < p.spp; ++c)
    if (!std::isfinite(imgtest::sampleAt(p, pixel * p.spp + c))) return false;
  return true;
}

}  // namespace

TEST(NonFiniteInput, FinitePixelsKeepTheStagesBytesAndTheOthersThoseOfTheirReplacement) {
  for (int spp : {3, 4}) {
    SCOPED_TRACE(spp);
    Owned in(newPixmap(11, 5, spp, 32));
    const long long spoilt = spoil(in.p);
    Owned bare(staged(in.p));
    Owned stand_in(replaced(in.p));
    Owned expected(staged(stand_in.p));
    TovuPixmap taken = filmtest::copy_of(in.p);
    long long count = -1;
    Owned out(film_image(curves(), taken, 0, film_look(), &count));
    EXPECT_EQ(count, spoilt);
    ASSERT_TRUE(filmtest::bytes_of(out.p) == filmtest::bytes_of(expected.p));
    for (long long i = 0; i < 11 * 5; ++i) {
      if (pixelFinite(in.p, i)) {
        EXPECT_EQ(pixelBytes(out.p, i), pixelBytes(bare.p, i)) << i;
      } else {
        for (int c = 0; c < spp; ++c)
          EXPECT_TRUE(std::isfinite(imgtest::sampleAt(out.p, i * spp + c))) << i;
      }
    }
  }
  // Integer samples hold no such values and are not looked at.
  Owned eight(imgtest::patternPixmap(4, 3, 3, 8));
  EXPECT_EQ(take_non_finite(eight.p), 0);
}

// Single (the bare form), banded, batch and standard-output runs: one note naming the input
// and the count, and the bytes of the same run over the replaced picture.
TEST(NonFiniteInput, EveryFormNotesTheInputOnceAndWritesTheReplacementsBytes) {
  TempDir dir;
  Owned in(newPixmap(11, 5, 3, 32));
  spoil(in.p);
  Owned stand_in(replaced(in.p));
  ASSERT_TRUE(savePixmap(in.p, dir.file("in.tif").c_str()));
  ASSERT_TRUE(savePixmap(stand_in.p, dir.file("fine.tif").c_str()));
  const std::string note = "in.tif holds 8 samples not finite: NaN taken as 0, infinity as the "
                           "largest float of its sign\n";
  testutil::writeCurveSet(dir.path());
  auto expect = runMain({"fine.tif", "expected.tif"}, dir.path());
  auto expect_pam = runMain({"fine.tif", "-"}, dir.path());
  ASSERT_EQ(expect.status, 0) << expect.err;
  EXPECT_EQ(expect.err.find("not finite"), std::string::npos);

  auto single = runMain({"in.tif", "single.tif"}, dir.path());
  EXPECT_EQ(single.status, 0);
  EXPECT_EQ(single.err, "main: " + note);
  auto batch = runMain({"-q", "-o", "out", "in.tif", "fine.tif"}, dir.path());
  EXPECT_EQ(batch.status, 0);
  EXPECT_TRUE(imgtest::contains(batch.err, "main: " + note));
  EXPECT_EQ(batch.err.find("fine.tif holds"), std::string::npos);
  auto piped = runMain({"in.tif", "-"}, dir.path());
  EXPECT_EQ(piped.status, 0);
  EXPECT_TRUE(imgtest::contains(piped.err, "main: " + note));
  EXPECT_TRUE(piped.out == expect_pam.out);

  const std::string expected = testutil::readFile(dir.file("expected.tif"));
  EXPECT_TRUE(testutil::readFile(dir.file("single.tif")) == expected);
  EXPECT_TRUE(testutil::readFile(dir.file("out/in.tif")) == expected);

  // Band by band, the note comes once for the whole image.
  film_curves set;
  ASSERT_TRUE(load_film_curves(dir.file("curves"), set, stderr));
  cli_options o;
  o.bare = true;
  o.quiet = true;
  o.input = dir.file("in.tif");
  o.output = dir.file("bands.tif");
  testing::internal::CaptureStderr();
  const bool banded =
      run_banded_image(three_strip::film_access::over(set, dir.file("curves"), o.look), o, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(banded);
  EXPECT_EQ(err, "main: " + dir.file(note));
  EXPECT_TRUE(testutil::readFile(dir.file("bands.tif")) == expected);
}
