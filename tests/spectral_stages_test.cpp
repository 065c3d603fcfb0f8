// The film process stages on small curve sets whose results are worked by
// hand. Colour-matching set used throughout: x-bar (0, 0.5, 1), y-bar
// (1, 0.5, 0), z-bar (0, 2, 1) at 380, 390, 400 nm; normalising rescales
// z-bar to (0, 1, 0.5) and leaves the others. The pixel (0.5, 0.25, 1) then
// has the spectrum S = (0.25, 1.375, 1.0).
#include <gtest/gtest.h>

#include "engine_test_util.h"

using namespace filmtest;

namespace {

curvy small_xyz() { return make_curves({380, {0, 0.5, 1}}, {380, {1, 0.5, 0}}, {380, {0, 2, 1}}); }
curvy ones(double start = 380, int n = 3) {
  return make_curves(flat(start, n, 1), flat(start, n, 1), flat(start, n, 1));
}

std::vector<double> ys(const curvy &c, int ch) {
  std::vector<double> v;
  for (int i = 0; i < c.sz(ch); ++i) v.push_back(c.sample_y(ch, i));
  return v;
}

// A one-pixel image of the given format holding colour p.
TovuPixmap one_pixel(TovuPixel p, int spp = 3, int bps = 32) {
  TovuPixmap img = newPixmap(1, 1, spp, bps);
  setPixelColour(img, 0, 0, p);
  return img;
}

// Runs xyz_spectral on a one-pixel image; the caller releases the result.
struct spectral_pixel {
  image_size_scope size{1, 1};
  TovuPixmap img;
  curvy xyz = small_xyz();
  curvy **specimg = spec_pixels(1, 1);
  explicit spectral_pixel(TovuPixel p, int spp = 3, int bps = 32) : img(one_pixel(p, spp, bps)) {
    xyz_spectral(img, xyz, specimg);
  }
  ~spectral_pixel() {
    release_spec_pixels(specimg, 1);
    destroyPixmap(img);
  }
  curvy &P() { return specimg[0][0]; }
};

const std::vector<double> S = {0.25, 1.375, 1.0};

}  // namespace

TEST(SpectralBuffer, ColumnsOfEmptyCurveSets) {
  curvy **specimg = spec_pixels(3, 2);
  for (int x = 0; x < 3; ++x)
    for (int y = 0; y < 2; ++y)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(specimg[x][y].sz(c), 0);
  specimg[2][1] = small_xyz();  // the last one is addressable
  EXPECT_EQ(specimg[2][1].sz(0), 3);
  release_spec_pixels(specimg, 3);
}

TEST(XyzSpectral, NormalisesInPlaceAndMixesTheChannels) {
  spectral_pixel px({0.5f, 0.25f, 1.0f, 1.0f});
  EXPECT_EQ(ys(px.xyz, 2), (std::vector<double>{0, 1, 0.5}));
  EXPECT_EQ(ys(px.xyz, 0), (std::vector<double>{0, 0.5, 1}));
  for (int c = 0; c < 3; ++c) EXPECT_EQ(ys(px.P(), c), S);
  // A second call leaves the normalised set as it is and gives the same spectra.
  xyz_spectral(px.img, px.xyz, px.specimg);
  EXPECT_EQ(ys(px.xyz, 2), (std::vector<double>{0, 1, 0.5}));
  EXPECT_EQ(ys(px.P(), 1), S);
}

TEST(SpectralXyz, RoundTripWithNoStageBetween) {
  spectral_pixel px({1.0f, 0.0f, 0.0f, 1.0f});
  spectral_xyz(px.specimg, px.xyz, px.img);
  TovuPixel out = getPixel(px.img, 0, 0);
  // sum x^2 / sum x, sum x y / sum x, sum x z / sum x with x = (0, .5, 1).
  EXPECT_EQ(out.r, static_cast<float>(1.25 / 1.5));
  EXPECT_EQ(out.g, static_cast<float>(0.25 / 1.5));
  EXPECT_EQ(out.b, static_cast<float>(1.0 / 1.5));
  // The pixel's curve set keeps the products.
  EXPECT_EQ(ys(px.P(), 0), (std::vector<double>{0, 0.25, 1}));
}

TEST(FilmStages, BlackStaysBlack) {
  spectral_pixel px({0.0f, 0.0f, 0.0f, 1.0f}, 3, 8);
  curvy f = ones(), s = ones();
  filter(px.specimg, f);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(ys(px.P(), c), (std::vector<double>{0, 0, 0}));
  filmss(px.specimg, s, px.img);
  EXPECT_EQ(bytes_of(px.img), std::string(3, '\0'));
  spectral_xyz(px.specimg, px.xyz, px.img);
  EXPECT_EQ(bytes_of(px.img), std::string(3, '\0'));
}

TEST(FilmStages, OnesFiltersGiveThreeSAndTheExposureDivisors) {
  spectral_pixel px({0.5f, 0.25f, 1.0f, 1.0f});
  curvy f = ones(), s = ones();
  filter(px.specimg, f);
  const std::vector<double> S3 = {0.75, 4.125, 3.0};
  for (int c = 0; c < 3; ++c) EXPECT_EQ(ys(px.P(), c), S3);
  filmss(px.specimg, s, px.img);
  TovuPixel e = getPixel(px.img, 0, 0);
  EXPECT_EQ(e.r, static_cast<float>(7.875 / 5.6836));
  EXPECT_EQ(e.g, static_cast<float>(7.875 / 5.6856));
  EXPECT_EQ(e.b, static_cast<float>(7.875 / 5.02506));
  // Back to colour: 3S times x-bar, y-bar, z-bar, each sum over sum x-bar.
  spectral_xyz(px.specimg, px.xyz, px.img);
  TovuPixel c = getPixel(px.img, 0, 0);
  EXPECT_EQ(c.r, 5.0625f / 1.5f);
  EXPECT_EQ(c.g, 2.8125f / 1.5f);
  EXPECT_EQ(c.b, 5.625f / 1.5f);
}

TEST(FilmStages, ExposureAboveItsDivisorSaturatesAnEightBitImage) {
  spectral_pixel px({1.0f, 1.0f, 1.0f, 1.0f}, 3, 8);
  curvy f = ones(), s = ones();
  filter(px.specimg, f);
  filmss(px.specimg, s, px.img);  // sums of 3 (1, 2, 1.5) = 13.5, above every divisor
  EXPECT_EQ(bytes_of(px.img), std::string(3, '\xff'));
}

TEST(FilmStages, FiltersZeroTheRecordsOutsideTheirSpan) {
  spectral_pixel px({0.5f, 0.25f, 1.0f, 1.0f});
  // Green filter from 390 nm; magenta only 380 and 390 nm; yellow all ones.
  curvy f = make_curves(flat(390, 2, 1), flat(380, 2, 1), flat(380, 3, 1));
  filter(px.specimg, f);
  EXPECT_EQ(ys(px.P(), 1), (std::vector<double>{0, 4.125, 3.0}));   // green record
  EXPECT_EQ(ys(px.P(), 0), (std::vector<double>{0.75, 4.125, 0}));  // red record
  EXPECT_EQ(ys(px.P(), 2), (std::vector<double>{0.75, 4.125, 0}));  // blue record
  // A sensitivity that does not overlap the record at all leaves it 0.
  curvy s = make_curves(flat(410, 3, 1), flat(380, 3, 1), flat(380, 3, 1));
  filmss(px.specimg, s, px.img);
  EXPECT_EQ(getPixel(px.img, 0, 0).r, 0.0f);
  EXPECT_EQ(ys(px.P(), 0), (std::vector<double>{0, 0, 0}));
}

TEST(FilmStages, FilterTwiceAppliesFiltersAndGainTwice) {
  spectral_pixel px({0.5f, 0.25f, 1.0f, 1.0f});
  curvy f = make_curves(flat(380, 3, 0.5), flat(380, 3, 1), flat(380, 3, 1));
  filter(px.specimg, f);
  filter(px.specimg, f);
  // Green record: 9 S times 0.5 twice; the others 9 S.
  EXPECT_EQ(ys(px.P(), 1), (std::vector<double>{0.5625, 3.09375, 2.25}));
  EXPECT_EQ(ys(px.P(), 0), (std::vector<double>{2.25, 12.375, 9.0}));
}

TEST(FilmStages, AlphaIsKeptThroughTheStagesThatWrite) {
  for (int spp : {2, 4}) {
    spectral_pixel px({0.5f, 0.25f, 1.0f, 0.4f}, spp, 8);
    const uint8_t alpha = px.img.data[spp - 1];
    EXPECT_EQ(alpha, 102);
    curvy f = ones(), s = ones();
    filter(px.specimg, f);
    filmss(px.specimg, s, px.img);
    EXPECT_EQ(px.img.data[spp - 1], alpha);
    spectral_xyz(px.specimg, px.xyz, px.img);
    EXPECT_EQ(px.img.data[spp - 1], alpha);
  }
}

TEST(DyeFilter, WeightingCurvesAndSpectraOfTheWorkedExample) {
  curvy dyes = make_curves({400, {0, 0.5, 1}}, {400, {1, 0.5, 0.5}}, {400, {0.5, 0, 0}});
  TovuPixmap img = newPixmap(3, 1, 3, 32);
  setPixelColour(img, 0, 0, {1, 0, 0, 1});
  setPixelColour(img, 1, 0, {0, 1, 0, 1});
  setPixelColour(img, 2, 0, {0, 0, 0, 1});
  const std::string before = bytes_of(img);
  image_size_scope size(3, 1);
  curvy **specimg = spec_pixels(3, 1);
  dye_filter(img, dyes, specimg);
  EXPECT_EQ(ys(dyes, 0), (std::vector<double>{0, 0.75, 1}));
  EXPECT_EQ(ys(dyes, 1), (std::vector<double>{1, 0.5, 0}));
  EXPECT_EQ(ys(dyes, 2), (std::vector<double>{1, 0.5, 0}));
  EXPECT_EQ(dyes.get(0, 0, 2), 420.0);  // x values unchanged
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(ys(specimg[0][0], c), (std::vector<double>{0, 0.75, 1}));
    EXPECT_EQ(ys(specimg[1][0], c), (std::vector<double>{1, 0.5, 0}));
    EXPECT_EQ(ys(specimg[2][0], c), (std::vector<double>{0, 0, 0}));
  }
  EXPECT_EQ(bytes_of(img), before);
  release_spec_pixels(specimg, 3);
  destroyPixmap(img);
}
