// The pixmap record: allocation, sample conversions in every format, the
// grey, global and antialiased reads, and the precondition stops.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "PixelSamples.h"
#include "TovuPixmap.h"
#include "owned_pixmaps.h"

namespace {

// The first four fields are the arguments to newPixmap; the other three are the byte count and
// offsets expected from them.
struct Shape {
  int w, h, spp, bps;
  int bytes, xd, yd;
};

TEST(NewPixmap, SizeOffsetsAndClearedBuffer) {
  OwnedPixmaps own;
  // Bytes are width * height * samples * bytes per sample: 4 * 3 * 3 * 1 = 36 and 5 * 5 * 1 * 2 =
  // 50. Offsets are minus half of each side, rounded toward zero, so 5 gives -2, 3 gives -1 and 1
  // gives 0.
  const Shape cases[] = {
      {4, 3, 3, 8, 36, -2, -1}, {5, 5, 1, 16, 50, -2, -2}, {1, 1, 4, 32, 16, 0, 0}};
  for (const Shape &c : cases) {
    TovuPixmap p = own(newPixmap(c.w, c.h, c.spp, c.bps));
    EXPECT_EQ(p.width, c.w);
    EXPECT_EQ(p.height, c.h);
    EXPECT_EQ(p.spp, c.spp);
    EXPECT_EQ(p.bps, c.bps);
    EXPECT_EQ(pixmapByteCount(c.w, c.h, c.spp, c.bps), c.bytes);
    EXPECT_EQ(p.xdisplace, c.xd);
    EXPECT_EQ(p.ydisplace, c.yd);
    for (int i = 0; i < c.bytes; ++i) ASSERT_EQ(p.data[i], 0) << i;
  }
}

TEST(NewPixmap, LikeKeepsShapeAndOffsetsWithOwnBuffer) {
  OwnedPixmaps own;
  TovuPixmap orig = own(newPixmap(6, 4, 2, 16));
  // A fresh 6 x 4 pixmap would have offsets -3 and -2, so these values show that newPixmapLike
  // copies them instead of working them out again.
  orig.xdisplace = 7;
  orig.ydisplace = -9;
  TovuPixmap p = own(newPixmapLike(orig));
  EXPECT_EQ(p.width, 6);
  EXPECT_EQ(p.height, 4);
  EXPECT_EQ(p.spp, 2);
  EXPECT_EQ(p.bps, 16);
  EXPECT_EQ(p.xdisplace, 7);
  EXPECT_EQ(p.ydisplace, -9);
  // The copy shares only the shape. With one buffer between them, a write to either picture would
  // change the other.
  EXPECT_NE(p.data, orig.data);
  destroyPixmap(TovuPixmap{});  // a null buffer is ignored
}

TEST(NewPixmap, SizeCheck) {
  EXPECT_TRUE(pixmapSizeFits(4, 3, 3, 8));
  EXPECT_TRUE(pixmapSizeFits(0, 0, 3, 8));
  EXPECT_FALSE(pixmapSizeFits(-1, 3, 3, 8));
  // One limit for every format: what the record's 32-bit width and height
  // and 64-bit byte counts and sample indices can hold.
  EXPECT_TRUE(pixmapSizeFits(20000, 20000, 3, 8));
  // The area alone is 2^32 pixels and the bytes come to 2^36, so this passes only if the products
  // are taken in 64 bits.
  EXPECT_TRUE(pixmapSizeFits(65536, 65536, 4, 32));
  // The LL suffix matters: INT32_MAX + 1 in plain int would overflow before the call.
  EXPECT_FALSE(pixmapSizeFits(INT32_MAX + 1LL, 1, 1, 8));
  // Each side fits on its own, but about 4.6e18 pixels of 16 bytes exceed what a signed 64-bit
  // count can hold, so the check must catch the product too.
  EXPECT_FALSE(pixmapSizeFits(INT32_MAX, INT32_MAX, 4, 32));
  // newPixmap stops the program on a size that does not fit, while tryNewPixmap below hands back a
  // record with null data.
  EXPECT_DEATH(newPixmap(INT32_MAX, INT32_MAX, 4, 32), "pixmapSizeFits");
  // A lower limit, as fuzz targets set it, and back.
  setPixmapByteLimit(1000);
  EXPECT_TRUE(pixmapSizeFits(10, 10, 1, 8));
  EXPECT_FALSE(pixmapSizeFits(100, 100, 1, 8));
  EXPECT_EQ(tryNewPixmap(100, 100, 1, 8).data, nullptr);
  // The limit is shared state that outlasts the test. Setting 0 lifts it; left at 1000, it would
  // make later tests in the same process fail on larger pictures.
  setPixmapByteLimit(0);
  EXPECT_TRUE(pixmapSizeFits(100, 100, 1, 8));
}

// ---- the sample conversions -----------------------------------------------

TEST(PixelSamples, ReadConversions) {
  EXPECT_EQ(sample8ToFloat(0), 0.0f);
  EXPECT_EQ(sample8ToFloat(255), 1.0f);
  EXPECT_FLOAT_EQ(sample8ToFloat(128), 0.5019608f);
  EXPECT_EQ(sample16ToFloat(65535), 1.0f);
  // Integer samples are divided by their maximum, not by a power of two: 32768 / 65535 is
  // 0.5000076, and only 65535 gives exactly 1.
  EXPECT_FLOAT_EQ(sample16ToFloat(32768), 0.5000076f);
  EXPECT_EQ(sample32ToFloat(-2.5f), -2.5f);
}

TEST(PixelSamples, WriteConversionsClampRoundAndNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The input is a double so that values such as 1e300, far beyond the range of float, can be
  // tried.
  struct Case {
    double v;
    int s8, s16;
  } cases[] = {
      {0.0, 0, 0},      {1.0, 255, 65535},   {1.7, 255, 65535},
      {-0.3, 0, 0},     {0.5, 128, 32768},   {0.25, 64, 16384},
      {0.2, 51, 13107}, {0.75, 191, 49151},  {0.5 / 255 - 1e-9, 0, 128},
      {nan, 0, 0},      {1e300, 255, 65535}, {-1e300, 0, 0},
  };
  for (const Case &c : cases) {
    // Values are clamped, scaled and rounded to nearest: 0.5 * 255 = 127.5 gives 128 and 0.75 *
    // 255 = 191.25 gives 191. The entry just below 0.5 / 255 scales to slightly under one half and
    // gives 0. NaN has to be caught before the cast, since converting it to an integer is
    // undefined.
    EXPECT_EQ(floatToSample8(c.v), c.s8) << c.v;
    EXPECT_EQ(floatToSample16(c.v), c.s16) << c.v;
  }
  EXPECT_EQ(floatToSample32(-0.0375), -0.0375f);
  EXPECT_EQ(clampUnit(1.2f), 1.0f);
  EXPECT_EQ(clampUnit(-0.1f), 0.0f);
  // NaN equals nothing, itself included, so it needs isnan. clampUnit lets it through, while the
  // integer conversions turn it into 0.
  EXPECT_TRUE(std::isnan(clampUnit(nan)));
}

TEST(PixelSamples, EveryIntegerSampleRoundTrips) {
  // This needs rounding on the way back: s / 255 may land just below its true value in float, and
  // cutting off the fraction would then give s - 1.
  for (int s = 0; s < 256; ++s) ASSERT_EQ(floatToSample8(sample8ToFloat(s)), s);
  for (int s = 0; s < 65536; ++s) ASSERT_EQ(floatToSample16(sample16ToFloat(s)), s);
}

// ---- getPixel / setPixelColour --------------------------------------------

uint16_t *samples16(TovuPixmap p) { return reinterpret_cast<uint16_t *>(p.data); }
// Views the buffer as floats, so indices count samples, not bytes, and the pixmap must have 32-bit
// samples. The record is passed by value, but its pointer leads to the caller's pixels.
float *samples32(TovuPixmap p) { return reinterpret_cast<float *>(p.data); }

TEST(PixelAccess, ReadsEveryFormat) {
  OwnedPixmaps own;
  TovuPixmap rgb = own(newPixmap(2, 1, 3, 8));
  // Pixel 1 of an RGB row starts at sample 1 * 3 = 3. With no alpha sample stored, the read
  // reports an alpha of 1.
  rgb.data[3] = 255;
  rgb.data[4] = 0;
  rgb.data[5] = 128;
  TovuPixel px = getPixel(rgb, 1, 0);
  EXPECT_EQ(px.r, 1.0f);
  EXPECT_EQ(px.g, 0.0f);
  EXPECT_FLOAT_EQ(px.b, 0.5019608f);
  EXPECT_EQ(px.a, 1.0f);

  TovuPixmap ga = own(newPixmap(1, 1, 2, 16));
  samples16(ga)[0] = 0;
  // In a two-sample picture the first sample fills r, g and b alike and the second becomes a.
  samples16(ga)[1] = 32768;
  px = getPixel(ga, 0, 0);
  EXPECT_EQ(px.r, 0.0f);
  EXPECT_EQ(px.g, 0.0f);
  EXPECT_EQ(px.b, 0.0f);
  EXPECT_FLOAT_EQ(px.a, 0.5000076f);

  TovuPixmap grey = own(newPixmap(1, 1, 1, 32));
  samples32(grey)[0] = 3.25f;
  px = getPixel(grey, 0, 0);
  EXPECT_EQ(px.r, 3.25f);
  EXPECT_EQ(px.b, 3.25f);
  EXPECT_EQ(px.a, 1.0f);
}

TEST(PixelAccess, ReadsClampCoordinatesIntoTheImage) {
  OwnedPixmaps own;
  TovuPixmap p = own(newPixmap(4, 3, 1, 8));
  // The sample at (x, y) is (4 * y + x) * 10, so the last pixel (3, 2) holds 110, and each clamped
  // read can be told from its neighbours.
  for (int i = 0; i < 12; ++i) p.data[i] = (uint8_t)(i * 10);
  EXPECT_EQ(getPixel(p, -3, 2).r, getPixel(p, 0, 2).r);
  EXPECT_EQ(getPixel(p, 10, 10).r, getPixel(p, 3, 2).r);
  EXPECT_EQ(getPixel(p, 4, 0).r, getPixel(p, 3, 0).r);
  EXPECT_EQ(getPixel(p, 3, 2).r, sample8ToFloat(110));
}

TEST(PixelAccess, WritesClampAndRound) {
  OwnedPixmaps own;
  TovuPixmap rgb = own(newPixmap(1, 1, 3, 8));
  setPixelColour(rgb, 0, 0, {1.2f, -0.1f, 0.5f, 1.0f});
  EXPECT_EQ(rgb.data[0], 255);
  EXPECT_EQ(rgb.data[1], 0);
  EXPECT_EQ(rgb.data[2], 128);

  TovuPixmap rgba16 = own(newPixmap(1, 1, 4, 16));
  setPixelColour(rgba16, 0, 0, {0.25f, 2.0f, -1.0f, 0.5f});
  EXPECT_EQ(samples16(rgba16)[0], 16384);
  EXPECT_EQ(samples16(rgba16)[1], 65535);
  EXPECT_EQ(samples16(rgba16)[2], 0);
  EXPECT_EQ(samples16(rgba16)[3], 32768);

  TovuPixmap f = own(newPixmap(1, 1, 4, 32));
  // Float pictures keep values outside 0 to 1 as they are; clamping belongs to the integer
  // formats.
  setPixelColour(f, 0, 0, {1.5f, -2.0f, 0.25f, 0.8f});
  EXPECT_EQ(samples32(f)[0], 1.5f);
  EXPECT_EQ(samples32(f)[1], -2.0f);
  EXPECT_EQ(samples32(f)[2], 0.25f);
  EXPECT_EQ(samples32(f)[3], 0.8f);
  TovuPixel back = getPixel(f, 0, 0);
  EXPECT_EQ(back.r, 1.5f);
  EXPECT_EQ(back.a, 0.8f);
}

TEST(PixelAccess, NaNChannelStoresZeroInIntegerFormats) {
  OwnedPixmaps own;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  TovuPixmap rgba8 = own(newPixmap(1, 1, 4, 8));
  setPixelColour(rgba8, 0, 0, {nan, 1.0f, nan, nan});
  EXPECT_EQ(rgba8.data[0], 0);
  EXPECT_EQ(rgba8.data[1], 255);
  EXPECT_EQ(rgba8.data[2], 0);
  EXPECT_EQ(rgba8.data[3], 0);
  TovuPixmap grey16 = own(newPixmap(1, 1, 1, 16));
  // A new buffer is already zero, so a nonzero value goes in first to show that the write really
  // happens.
  samples16(grey16)[0] = 999;
  // Only green is NaN, but grey is a weighted sum of the three channels, so the whole result
  // becomes NaN and is stored as 0.
  setPixelColour(grey16, 0, 0, {1.0f, nan, 1.0f, 1.0f});
  EXPECT_EQ(samples16(grey16)[0], 0);
}

TEST(PixelAccess, GreyWeights) {
  OwnedPixmaps own;
  struct Case {
    TovuPixel c;
    int s8;
  } cases[] = {
      {{1, 0, 0, 1}, 102}, {{0, 1, 0, 1}, 89},           {{0, 0, 1, 1}, 64},
      {{1, 1, 1, 1}, 255}, {{0.5f, 0.5f, 0.5f, 1}, 128}, {{2, 2, -1, 1}, 191},
  };
  TovuPixmap g = own(newPixmap(1, 1, 1, 8));
  for (const Case &c : cases) {
    // The weights are 0.4, 0.35 and 0.25, so pure green gives 89.25, stored as 89. Channels are
    // clamped before the sum: (2, 2, -1) becomes (1, 1, 0), which gives 0.75 and 191. Clamping the
    // raw sum of 1.25 instead would give 255.
    setPixelColour(g, 0, 0, c.c);
    EXPECT_EQ(g.data[0], c.s8) << c.c.r << " " << c.c.g << " " << c.c.b;
  }
  TovuPixmap ga16 = own(newPixmap(1, 1, 2, 16));
  setPixelColour(ga16, 0, 0, {0.2f, 0.2f, 0.2f, 1.0f});
  EXPECT_EQ(samples16(ga16)[0], 13107);
  EXPECT_EQ(samples16(ga16)[1], 65535);
  TovuPixmap g32 = own(newPixmap(1, 1, 1, 32));
  setPixelColour(g32, 0, 0, {1.5f, -2.0f, 0.25f, 0.8f});
  // The float format sums unclamped channels: 0.6 - 0.7 + 0.0625 = -0.0375. The exact comparison
  // holds only if the sum is taken in double and narrowed once at the end.
  EXPECT_EQ(samples32(g32)[0], (float)(0.4 * 1.5 + 0.35 * -2.0 + 0.25 * 0.25));
  EXPECT_FLOAT_EQ(samples32(g32)[0], -0.0375f);
}

TEST(PixelAccess, ReadWriteRoundTripKeepsEverySample) {
  OwnedPixmaps own;
  // Every 8-bit value in every channel position of a grey-alpha and an RGBA
  // image, every 16-bit value in an RGB image.
  TovuPixmap ga = own(newPixmap(256, 1, 2, 8));
  TovuPixmap rgba = own(newPixmap(256, 1, 4, 8));
  for (int x = 0; x < 256; ++x) {
    ga.data[2 * x] = (uint8_t)x;
    ga.data[2 * x + 1] = (uint8_t)(255 - x);
    // The cast wraps at 256, so each channel still passes through every value, 64 steps apart: at
    // x = 200 the second channel is 264 - 256 = 8.
    for (int c = 0; c < 4; ++c) rgba.data[4 * x + c] = (uint8_t)(x + 64 * c);
  }
  TovuPixmap rgb16 = own(newPixmap(65536, 1, 3, 16));
  for (int x = 0; x < 65536; ++x)
    for (int c = 0; c < 3; ++c) samples16(rgb16)[3 * x + c] = (uint16_t)(x + 21845 * c);
  for (TovuPixmap p : {ga, rgba, rgb16}) {
    size_t bytes = (size_t)pixmapByteCount(p.width, p.height, p.spp, p.bps);
    std::string before(reinterpret_cast<char *>(p.data), bytes);
    // Each pixel is written back onto itself. For the grey-alpha picture the value also passes
    // through the three grey weights, whose sum must bring back the same sample.
    for (int x = 0; x < p.width; ++x) setPixelColour(p, x, 0, getPixel(p, x, 0));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(p.data), bytes), before)
        << "spp " << p.spp << " bps " << p.bps;
  }
}

// ---- grey, global and antialiased access -----------------------------------

TEST(GreyAccess, SetPixelGreyInEveryFormat) {
  OwnedPixmaps own;
  TovuPixmap rgba8 = own(newPixmap(1, 1, 4, 8));
  // Grey goes to every colour channel and alpha becomes opaque: 0.5 is stored as 128, or 0x80,
  // beside an alpha of 0xff.
  setPixelGrey(rgba8, 0, 0, 0.5f);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(rgba8.data), 4), "\x80\x80\x80\xff");
  TovuPixmap g8 = own(newPixmap(1, 1, 1, 8));
  setPixelGrey(g8, 0, 0, 1.7f);
  EXPECT_EQ(g8.data[0], 255);
  setPixelGrey(g8, 0, 0, -0.3f);
  EXPECT_EQ(g8.data[0], 0);
  setPixelGrey(g8, 0, 0, 1e30f);
  EXPECT_EQ(g8.data[0], 255);
  TovuPixmap ga16 = own(newPixmap(1, 1, 2, 16));
  setPixelGrey(ga16, 0, 0, 0.25f);
  EXPECT_EQ(samples16(ga16)[0], 16384);
  EXPECT_EQ(samples16(ga16)[1], 65535);
  TovuPixmap rgb32 = own(newPixmap(1, 1, 3, 32));
  setPixelGrey(rgb32, 0, 0, 3.5f);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(samples32(rgb32)[c], 3.5f);
  TovuPixmap ga32 = own(newPixmap(1, 1, 2, 32));
  setPixelGrey(ga32, 0, 0, -1.0f);
  EXPECT_EQ(samples32(ga32)[0], -1.0f);
  EXPECT_EQ(samples32(ga32)[1], 1.0f);
}

TEST(GreyAccess, GetPixelGreyReadsFirstSampleWithClamping) {
  OwnedPixmaps own;
  TovuPixmap g = own(newPixmap(2, 1, 2, 8));
  g.data[0] = 51;
  // Alpha differs from the grey beside it, so a read that took the wrong sample would show.
  g.data[1] = 7;
  g.data[2] = 204;
  EXPECT_EQ(getPixelGrey(g, -4, 0), sample8ToFloat(51));
  EXPECT_EQ(getPixelGrey(g, 9, 9), sample8ToFloat(204));
  TovuPixmap g16 = own(newPixmap(1, 1, 1, 16));
  samples16(g16)[0] = 65535;
  EXPECT_EQ(getPixelGrey(g16, 0, 0), 1.0f);
}

TEST(GlobalAccess, ShiftsByDisplacementAndIsTransparentOutside) {
  OwnedPixmaps own;
  TovuPixmap p = own(newPixmap(5, 5, 3, 8));
  // Only red is set, to the pixel's index 5 * y + x. The offsets of a 5 x 5 pixmap are -2, so
  // global (0, 0) is pixel (2, 2), with value 12.
  for (int i = 0; i < 25; ++i) p.data[3 * i] = (uint8_t)i;
  EXPECT_EQ(getGlobalPixel(p, 0, 0).r, sample8ToFloat(2 * 5 + 2));
  EXPECT_EQ(getGlobalPixel(p, -2, -2).r, sample8ToFloat(0));
  EXPECT_EQ(getGlobalPixel(p, 2, 1).r, sample8ToFloat(3 * 5 + 4));
  // Global x = 3 becomes column 5, one past the edge. Unlike getPixel, this read does not clamp to
  // the nearest pixel but returns zero colour and zero alpha.
  TovuPixel out = getGlobalPixel(p, 3, 0);
  EXPECT_EQ(out.r, 0.0f);
  EXPECT_EQ(out.a, 0.0f);
  EXPECT_EQ(getGlobalPixel(p, 0, -3).a, 0.0f);
}

TEST(AntialiasedAccess, BlendsNeighbours) {
  OwnedPixmaps own;
  TovuPixmap p = own(newPixmap(4, 4, 4, 32));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) setPixelColour(p, x, y, {0.2f * x + y, 0.0f, 1.0f, 0.5f});
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      TovuPixel a = getAAPixel(p, (float)x, (float)y), b = getPixel(p, x, y);
      // Comparing bytes demands the identical floats: at whole coordinates the blend must not add
      // even a rounding error.
      EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    }
  EXPECT_FLOAT_EQ(getAAPixel(p, 1.5f, 0.0f).r, 0.3f);
  // (1.25, 2.5): 0.375, 0.125, 0.375, 0.125 of (1,2), (2,2), (1,3), (2,3).
  float want = 0.375f * 2.2f + 0.125f * 2.4f + 0.375f * 3.2f + 0.125f * 3.4f;
  // The weights are products of the fractions 0.25 and 0.5: (1 - 0.25) * (1 - 0.5) = 0.375 for the
  // nearer column and 0.25 * 0.5 = 0.125 for the other. The sum is 2.75.
  EXPECT_FLOAT_EQ(getAAPixel(p, 1.25f, 2.5f).r, want);
  EXPECT_FLOAT_EQ(getAAPixel(p, 1.25f, 2.5f).a, 0.5f);
  // Beyond the last column both reads land on it; between -1 and 0 the
  // blend extrapolates.
  EXPECT_FLOAT_EQ(getAAPixel(p, 3.5f, 0.0f).r, 0.6f);
  // The blend takes columns 0 and 1 with a fraction of -0.5: 0 + -0.5 * (0.2 - 0) = -0.1.
  EXPECT_FLOAT_EQ(getAAPixel(p, -0.5f, 0.0f).r, -0.1f);
}

// ---- precondition stops -----------------------------------------------------

TEST(PixmapDeathTest, PreconditionStopsNameTheCondition) {
  OwnedPixmaps own;
  TovuPixmap p = own(newPixmap(4, 3, 3, 8));
  TovuPixel c{0, 0, 0, 1};
  EXPECT_DEATH(setPixelColour(p, 4, 0, c), "x>=0 && x <p.width");
  // Both coordinates are out of range, and the message names x, so x is checked first.
  EXPECT_DEATH(setPixelColour(p, -1, 5, c), "x>=0 && x <p.width");
  EXPECT_DEATH(setPixelColour(p, 0, 3, c), "y>=0 && y <p.height");
  EXPECT_DEATH(setPixelGrey(p, 0, -1, 0.5f), "y>=0 && y <p.height");

  // A copy of the record that shares the buffer, so its format fields can be spoiled without
  // touching p.
  TovuPixmap bad = p;
  bad.bps = 12;
  bad.spp = 7;
  EXPECT_DEATH(getPixel(bad, 0, 0),
               "pixmap.bps==8 \\|\\| pixmap.bps==16 \\|\\| pixmap.bps==8\\*sizeof\\(float\\)");
  EXPECT_DEATH(setPixelColour(bad, 0, 0, c), "p.bps ==8 \\|\\| p.bps ==8\\*sizeof\\(float\\)");
  EXPECT_DEATH(setPixelGrey(bad, 0, 0, 0.5f),
               "p.bps==8 \\|\\| p.bps==16 \\|\\| p.bps == sizeof\\(float\\)\\*8");
  bad.bps = 8;
  bad.spp = 5;
  EXPECT_DEATH(getPixel(bad, 0, 0), "pixmap.spp==3 \\|\\| pixmap.spp==4");
  EXPECT_DEATH(setPixelColour(bad, 0, 0, c), "p.spp>0 && p.spp<5");
  EXPECT_DEATH(setPixelGrey(bad, 0, 0, 0.5f), "p.spp>0 && p.spp<5");
  // With float samples an unsupported count is reported by a different check than in the 8-bit
  // case above.
  bad.bps = 32;
  bad.spp = 6;
  EXPECT_DEATH(setPixelGrey(bad, 0, 0, 0.5f), "p.spp==1");

  EXPECT_DEATH(getPixelGrey(p, 0, 0), "pixmap.spp==1 \\|\\| pixmap.spp==2");
  TovuPixmap g = own(newPixmap(1, 1, 1, 8));
  g.bps = 12;
  EXPECT_DEATH(getPixelGrey(g, 0, 0),
               "pixmap.bps==8 \\|\\| pixmap.bps==16 \\|\\| pixmap.bps==sizeof\\(float\\)\\*8");
  TovuPixmap p16 = own(newPixmap(5, 5, 3, 16));
  EXPECT_DEATH(getGlobalPixel(p16, 0, 0), "pixmap.bps==8");
  // This pixmap has both a wrong sample count and a wrong depth; the message shows that the count
  // is checked first.
  EXPECT_DEATH(getGlobalPixel(g, 0, 0), "pixmap.spp==3 \\|\\| pixmap.spp==4");
  // A width of 0 may be allocated but not read, as clamping has no column to land on. The pixmap
  // is made inside the statement, so only the child process holds it.
  EXPECT_DEATH(getPixel(newPixmap(0, 3, 3, 8), 0, 0), "pixmap.width>0");
}

}  // namespace
