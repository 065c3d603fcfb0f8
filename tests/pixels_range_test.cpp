// Loading the input, copying it while recording the channel ranges, and
// rescaling by a recorded range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "owned_pixmaps.h"
#include "pixels.h"
#include "test_util.h"

namespace {

// Follows the global limits table, which holds a minimum and a maximum for red, green and blue in
// turn, from copy_pixels, which widens it, to fit_range, which only reads it. The table keeps its
// contents between calls, so tests reset or overwrite it before they rely on it. Pixmaps are
// handed to an OwnedPixmaps, which allows several in one test without separate cleanup. The last
// test covers load_img, which ends the process when the file cannot be loaded.
void resetLimits() {
  // Minimum 1 and maximum 0 are an inverted range, which tells an untouched channel from one that
  // has seen samples between 0 and 1.
  const float start[6] = {1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f};
  std::memcpy(limits, start, sizeof start);
}

void expectLimits(std::initializer_list<float> want) {
  int i = 0;
  for (float w : want) {
    EXPECT_FLOAT_EQ(limits[i], w) << "limits[" << i << "]";
    ++i;
  }
}

TovuPixmap filled8(OwnedPixmaps &own, int w, int h, int spp, std::initializer_list<int> values) {
  TovuPixmap p = own(newPixmap(w, h, spp, 8));
  int i = 0;
  int n = w * h * spp;
  // Repeats the values until the raster is full and may stop in the middle of the list, so {255}
  // fills a whole image. The list must not be empty, or the loop would never advance.
  while (i < n)
    for (int v : values)
      if (i < n) p.data[i++] = (uint8_t)v;
  return p;
}

TEST(CopyPixels, CopiesEverySampleAndRecordsTheRange) {
  OwnedPixmaps own;
  resetLimits();
  // Two pixels repeated three times over 6 pixels. Red alternates between 51 and 204, that is 0.2
  // and 0.8 of 255, green does the same in reverse order, and blue spans 100 to 120.
  TovuPixmap src = filled8(own, 3, 2, 3, {51, 204, 100, 204, 51, 120});
  TovuPixmap dst = own(newPixmapLike(src));
  copy_pixels(src, dst);
  EXPECT_EQ(std::memcmp(src.data, dst.data, 18), 0);
  expectLimits({0.2f, 0.8f, 0.2f, 0.8f, 100 / 255.0f, 120 / 255.0f});
}

TEST(CopyPixels, RangeStartsFromUnitBoundsAndAccumulates) {
  OwnedPixmaps own;
  resetLimits();
  TovuPixmap white = filled8(own, 2, 2, 3, {255});
  TovuPixmap out = own(newPixmapLike(white));
  copy_pixels(white, out);
  expectLimits({1, 1, 1, 1, 1, 1});
  // There is no reset before this copy: the maxima of 1 left by the white image must survive while
  // the minima fall to 128 / 255. The single grey sample counts for all three channels.
  TovuPixmap mid = filled8(own, 2, 2, 1, {128});
  TovuPixmap out2 = own(newPixmapLike(mid));
  copy_pixels(mid, out2);
  float v = 128 / 255.0f;
  expectLimits({v, 1, v, 1, v, 1});

  resetLimits();
  TovuPixmap black = filled8(own, 2, 2, 3, {0});
  copy_pixels(black, out);
  expectLimits({0, 0, 0, 0, 0, 0});
}

TEST(CopyPixels, FloatValuesWidenBeyondUnitAndNaNIsIgnored) {
  OwnedPixmaps own;
  resetLimits();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  TovuPixmap f = own(newPixmap(2, 1, 4, 32));
  setPixelColour(f, 0, 0, {1.5f, -0.25f, nan, 0.3f});
  setPixelColour(f, 1, 0, {0.5f, 0.5f, nan, 0.7f});
  TovuPixmap out = own(newPixmapLike(f));
  copy_pixels(f, out);
  // Comparisons with NaN are false, so blue keeps its starting 1 and 0, while red and green take
  // values beyond the unit range.
  expectLimits({0.5f, 1.5f, -0.25f, 0.5f, 1.0f, 0.0f});
  EXPECT_EQ(getPixel(out, 1, 0).a, 0.7f);  // alpha carried over

  TovuPixmap rgb = own(newPixmap(2, 1, 3, 32));
  // Source and target differ in samples per pixel here, so this copy has to convert each pixel and
  // cannot simply move rows.
  copy_pixels(f, rgb);
  EXPECT_EQ(getPixel(rgb, 0, 0).r, 1.5f);
  EXPECT_EQ(getPixel(rgb, 0, 0).a, 1.0f);  // no alpha sample to keep it
}

TEST(MinMax, EqualValuesLeaveTheTable) {
  float lim[6] = {0.2f, 0.8f, 0.2f, 0.8f, 0.2f, 0.8f};
  // Red equals its minimum and green its maximum, which must change nothing. The fourth value is
  // alpha, for which the table has no place, so its 0 leaves no trace.
  minmax_rgb({0.2f, 0.8f, 0.5f, 0.0f}, lim);
  const float want[6] = {0.2f, 0.8f, 0.2f, 0.8f, 0.2f, 0.8f};
  EXPECT_EQ(std::memcmp(lim, want, sizeof want), 0);
  minmax_rgb({0.1f, 0.9f, 0.5f, 0.0f}, lim);
  EXPECT_EQ(lim[0], 0.1f);
  EXPECT_EQ(lim[3], 0.9f);
}

TEST(FitRange, RescalesByRecordedRange) {
  OwnedPixmaps own;
  TovuPixmap img = own(newPixmap(2, 1, 4, 32));
  setPixelColour(img, 0, 0, {0.2f, 0.1f, 0.0f, 1.0f});
  setPixelColour(img, 1, 0, {0.6f, 0.5f, 0.4f, 0.5f});
  // fit_range works on the area given by these globals, so they must match the pixmap.
  img_w = 2;
  img_h = 1;

  // Starting bounds: every recorded range is -1, so scale is minus the
  // image's own range (0.4 in each channel).
  resetLimits();
  fit_range(img);
  TovuPixel p = getPixel(img, 1, 0);
  // The new value is v + (v * scale + recorded minimum), with scale the image's own range divided
  // by the recorded one. Here that is 0.4 / -1 = -0.4, so red goes from 0.6 to 0.6 - 0.24 + 1 =
  // 1.36.
  EXPECT_FLOAT_EQ(p.r, 0.6f + (0.6f * -0.4f + 1.0f));
  EXPECT_FLOAT_EQ(p.g, 0.5f + (0.5f * -0.4f + 1.0f));
  EXPECT_FLOAT_EQ(p.b, 0.4f + (0.4f * -0.4f + 1.0f));
  EXPECT_EQ(p.a, 0.5f);
  expectLimits({1, 0, 1, 0, 1, 0});  // only read

  // A channel whose recorded range is empty is left as it is.
  float lim[6] = {0.0f, 0.8f, 0.5f, 0.5f, 0.2f, 0.4f};
  std::memcpy(limits, lim, sizeof lim);
  TovuPixmap g = own(newPixmap(2, 1, 3, 32));
  setPixelColour(g, 0, 0, {0.0f, 0.3f, 0.2f, 1.0f});
  setPixelColour(g, 1, 0, {0.4f, 0.7f, 0.4f, 1.0f});
  fit_range(g);
  p = getPixel(g, 1, 0);
  // Red has scale 0.4 / 0.8 = 0.5 and ends at 0.6; blue has 0.2 / 0.2 = 1 and ends at 1. Green's
  // recorded range of 0.5 to 0.5 would mean dividing by zero.
  EXPECT_FLOAT_EQ(p.r, 0.4f + (0.4f * 0.5f + 0.0f));
  EXPECT_EQ(p.g, 0.7f);
  EXPECT_FLOAT_EQ(p.b, 0.4f + (0.4f * 1.0f + 0.2f));
  EXPECT_FALSE(std::isnan(getPixel(g, 0, 0).g));
  img_w = img_h = 1;
  resetLimits();
}

TEST(LoadImgDeathTest, UnloadableInputEndsTheRun) {
  testutil::TempDir dir;
  TovuPixmap img;
  std::string missing = dir.file("missing.ppm");
  // The call runs in a child process, so its exit does not end the tests and img here stays
  // untouched.
  EXPECT_EXIT(load_img(img, missing.c_str()), testing::ExitedWithCode(255),
              "Couldn't load " + missing + "\n");
  testutil::writeFile(dir.file("in.ppm"), "P6 1 1 255\n\x01\x02\x03");
  load_img(img, dir.file("in.ppm").c_str());
  OwnedPixmaps own;
  own(img);
  EXPECT_EQ(img.width, 1);
  EXPECT_EQ(img.data[2], 3);
}

}  // namespace
