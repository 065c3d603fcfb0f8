// The film engine against the stages run one after another: the output
// buffers must be the same byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "PixFileIO.h"
#include "engine_test_util.h"
#include "film_engine.h"

using namespace filmtest;

namespace {

// Runs both ways on copies of img and compares the buffers.
void expect_engine_matches_stages(const film_set &set, const TovuPixmap &img,
                                  film_engine_options opt, const std::string &what) {
  TovuPixmap staged = copy_of(img), engined = copy_of(img);
  curvy xyz1 = set.xyz, filter1 = set.filter, sens1 = set.sens;
  curvy xyz2 = set.xyz, filter2 = set.filter, sens2 = set.sens;
  staged_process(staged, set.mat, xyz1, filter1, sens1);
  film_process(engined, set.mat, xyz2, filter2, sens2, opt);
  EXPECT_TRUE(bytes_of(staged) == bytes_of(engined)) << what;
  destroyPixmap(staged);
  destroyPixmap(engined);
}

}  // namespace

TEST(FilmEngine, SameBytesAsStagesForEverySampleFormatAndCurveSet) {
  for (const film_set &set : awkward_sets())
    for (const sample_format &f : all_formats) {
      TovuPixmap img = test_image(23, 9, f, static_cast<uint64_t>(f.bps * 10 + f.spp));
      for (bool shortcut : {true, false}) {
        film_engine_options opt;
        opt.threads = 1;
        opt.shortcut = shortcut;
        expect_engine_matches_stages(set, img, opt,
                                     set.name + ", bps " + std::to_string(f.bps) + ", spp " +
                                         std::to_string(f.spp) + (shortcut ? "" : ", no shortcut"));
      }
      destroyPixmap(img);
    }
}

TEST(FilmEngine, NormalisesTheColourMatchingSetLikeTheStages) {
  film_set set = project_set();
  TovuPixmap a = test_image(4, 3, {8, 3}, 1), b = copy_of(a);
  curvy xyz1 = set.xyz, xyz2 = set.xyz;
  staged_process(a, set.mat, xyz1, set.filter, set.sens);
  film_process(b, set.mat, xyz2, set.filter, set.sens);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < xyz1.sz(c); ++i) EXPECT_EQ(xyz1.sample_y(c, i), xyz2.sample_y(c, i));
  destroyPixmap(a);
  destroyPixmap(b);
}

// Many blocks, a width that is not a multiple of the block size, and a
// pixel count that leaves a part block at the end.
TEST(FilmEngine, LargerThanABlockAndOddWidth) {
  film_set set = project_set();
  for (sample_format f : {sample_format{8, 3}, sample_format{16, 2}, sample_format{32, 4}}) {
    TovuPixmap img = test_image(67, 13, f, 7);
    film_engine_options opt;
    opt.threads = 1;
    expect_engine_matches_stages(set, img, opt, "bps " + std::to_string(f.bps));
    destroyPixmap(img);
  }
}

TEST(FilmEngine, SeveralThreadsGiveTheBytesOfOne) {
  std::vector<film_set> sets = awkward_sets();
  for (const film_set *set : {&sets[0], &sets[3]})
    for (sample_format f : {sample_format{8, 3}, sample_format{32, 3}}) {
      TovuPixmap img = test_image(301, 37, f, 11);
      TovuPixmap one = copy_of(img), many = copy_of(img);
      curvy xyz1 = set->xyz, xyz2 = set->xyz;
      film_engine_options single, multi;
      single.threads = 1;
      multi.threads = 7;
      film_process(one, set->mat, xyz1, set->filter, set->sens, single);
      film_process(many, set->mat, xyz2, set->filter, set->sens, multi);
      EXPECT_TRUE(bytes_of(one) == bytes_of(many)) << set->name << ", bps " << f.bps;
      destroyPixmap(img);
      destroyPixmap(one);
      destroyPixmap(many);
    }
}

// Every 8-bit colour of the cube sampled every 5 levels, through the
// project's curves, in slices small enough for the staged spectral image.
TEST(FilmEngine, EveryFifthLevelOfTheColourCube) {
  film_set set = project_set();
  film_engine_counts counts;
  for (int r = 0; r < 256; r += 5) {
    TovuPixmap img = newPixmap(52, 52, 3, 8);
    for (int gi = 0; gi < 52; ++gi)
      for (int bi = 0; bi < 52; ++bi) {
        uint8_t *px = img.data + (gi * 52 + bi) * 3;
        px[0] = static_cast<uint8_t>(r);
        px[1] = static_cast<uint8_t>(gi * 5);
        px[2] = static_cast<uint8_t>(bi * 5);
      }
    TovuPixmap staged = copy_of(img), engined = copy_of(img);
    curvy xyz1 = set.xyz, xyz2 = set.xyz;
    staged_process(staged, set.mat, xyz1, set.filter, set.sens);
    film_engine_counts c = film_process(engined, set.mat, xyz2, set.filter, set.sens);
    counts.shortcut += c.shortcut;
    counts.tables += c.tables;
    ASSERT_TRUE(bytes_of(staged) == bytes_of(engined)) << "red level " << r;
    destroyPixmap(img);
    destroyPixmap(staged);
    destroyPixmap(engined);
  }
  // The shortcut takes nearly every pixel; the rest went the exact way.
  EXPECT_GT(counts.shortcut, 52 * 52 * 52 * 9 / 10);
}

// The bundled example through the project's curves.
TEST(FilmEngine, BundledExampleAsTheStagesMakeIt) {
  TovuPixmap img = loadPixmap((std::string(SOURCE_DIR) + "/examples/chart.ppm").c_str());
  ASSERT_TRUE(img.data);
  film_engine_options opt;
  expect_engine_matches_stages(project_set(), img, opt, "examples/chart.ppm");
  destroyPixmap(img);
}

// 8-bit colour pixels take a straight-line path that certifies blocks of
// pixels and hands each doubtful pixel to the general path. These
// colours lie so close to a step between stored samples, through the
// project's curves, that the shortcut cannot decide them; around them are
// ordinary pixels, and the last of them sits in the part block at the end.
TEST(FilmEngine, EightBitColourBlocksWithUndecidedPixels) {
  const uint8_t undecided[][3] = {{38, 179, 229}, {35, 176, 226}, {166, 227, 211}, {167, 228, 212}};
  const int at[] = {5, 70, 140, 199};
  film_set set = project_set();
  for (int spp : {3, 4}) {
    TovuPixmap img = newPixmap(200, 1, spp, 8);
    for (int x = 0; x < 200; ++x) {
      uint8_t *px = img.data + x * spp;
      px[0] = static_cast<uint8_t>(x);
      px[1] = static_cast<uint8_t>(255 - x);
      px[2] = static_cast<uint8_t>(x * 7);
      if (spp == 4) px[3] = static_cast<uint8_t>(x * 13);
    }
    for (int i = 0; i < 4; ++i) std::memcpy(img.data + at[i] * spp, undecided[i], 3);
    TovuPixmap staged = copy_of(img), engined = copy_of(img);
    curvy xyz1 = set.xyz, xyz2 = set.xyz;
    staged_process(staged, set.mat, xyz1, set.filter, set.sens);
    film_engine_options opt;
    opt.threads = 1;
    film_engine_counts n = film_process(engined, set.mat, xyz2, set.filter, set.sens, opt);
    EXPECT_TRUE(bytes_of(staged) == bytes_of(engined)) << "spp " << spp;
    EXPECT_GE(n.tables, 4) << "spp " << spp;
    EXPECT_EQ(200, n.shortcut + n.tables + n.stages);
    destroyPixmap(img);
    destroyPixmap(staged);
    destroyPixmap(engined);
  }
}

// Every one of the 2^24 8-bit colours through the project's curves: the
// straight-line 8-bit path against the tables, which take each pixel in the
// stages' own order (the staged path itself would need a spectrum per pixel
// of 16.7 million).
TEST(FilmEngine, EveryEightBitColourAsTheTablesMakeIt) {
  film_set set = project_set();
  TovuPixmap img = newPixmap(4096, 4096, 3, 8);
  for (long i = 0; i < 4096L * 4096; ++i) {
    img.data[3 * i] = static_cast<uint8_t>(i >> 16);
    img.data[3 * i + 1] = static_cast<uint8_t>(i >> 8);
    img.data[3 * i + 2] = static_cast<uint8_t>(i);
  }
  TovuPixmap quick = copy_of(img);
  curvy xyz1 = set.xyz, xyz2 = set.xyz;
  film_engine_options exact;
  exact.shortcut = false;
  film_process(img, set.mat, xyz1, set.filter, set.sens, exact);
  film_engine_counts n = film_process(quick, set.mat, xyz2, set.filter, set.sens);
  EXPECT_GT(n.shortcut, 4096L * 4096 * 99 / 100);
  EXPECT_TRUE(bytes_of(img) == bytes_of(quick));
  destroyPixmap(img);
  destroyPixmap(quick);
}
