// The row-by-row copy against copy_pixels' own column-by-column walk.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#include "engine_test_util.h"
#include "pixel_copy.h"

using namespace filmtest;

namespace {

// copy_pixels as a walk over the columns with getPixel and setPixelColour.
void column_copy(const TovuPixmap &src, TovuPixmap &dst, float *lim) {
  // The order of the loops matters, not only the set of pixels visited: when a minimum is tied
  // between +0 and -0, the first one met is kept.
  for (int x = 0; x < src.width; ++x)
    for (int y = 0; y < src.height; ++y) {
      TovuPixel p = getPixel(src, x, y);
      // The range is taken from the source pixel before it is stored, so converting it to the
      // target's samples cannot affect the limits.
      minmax_rgb(p, lim);
      setPixelColour(dst, x, y, p);
    }
}

void expect_same_copy(const TovuPixmap &src, const float *start, const std::string &what) {
  TovuPixmap a = newPixmapLike(src), b = newPixmapLike(src);
  float la[6], lb[6];
  // Each copy gets its own range table with the same starting bits, since both update the table in
  // place.
  std::memcpy(la, start, sizeof la);
  std::memcpy(lb, start, sizeof lb);
  column_copy(src, a, la);
  ASSERT_TRUE(copy_pixels_by_rows(src, b, lb));
  EXPECT_TRUE(bytes_of(a) == bytes_of(b)) << what;
  // Bytes are compared because -0.0f == 0.0f holds for floats, which would hide a zero of the
  // wrong sign.
  EXPECT_EQ(0, std::memcmp(la, lb, sizeof la)) << what;
  destroyPixmap(a);
  destroyPixmap(b);
}

}  // namespace

TEST(PixelCopyByRows, SameBytesAndRangesAsTheColumnWalk) {
  // Pairs of minimum and maximum for red, green and blue. Starting at 1 and 0 lets a sample
  // between them move both bounds.
  const float fresh[6] = {1, 0, 1, 0, 1, 0};
  // A range left by an earlier copy: green starts with zeros of both signs, and blue lies above 1,
  // so an 8-bit sample can lower its minimum of 2 but never raise its maximum of 3.
  const float earlier[6] = {0.25f, 0.5f, -0.0f, 0.0f, 2.0f, 3.0f};
  for (const sample_format &f : all_formats) {
    TovuPixmap img = test_image(17, 5, f, 5);
    expect_same_copy(img, fresh, "bps " + std::to_string(f.bps) + " spp " + std::to_string(f.spp));
    expect_same_copy(img, earlier, "earlier range, bps " + std::to_string(f.bps));
    destroyPixmap(img);
  }
}

TEST(PixelCopyByRows, MinimumZeroTakesTheSignOfTheFirstZeroInColumnOrder) {
  // Row order meets -0 at (1, 0) first; column order meets +0 at (0, 1).
  TovuPixmap img = newPixmap(2, 2, 1, 32);
  // Stored by rows, this puts 0.5 and -0 on top, +0 and 0.75 below. By columns the order is 0.5,
  // +0, -0, 0.75, and since -0 < +0 is false, +0 stays the minimum.
  const float v[4] = {0.5f, -0.0f, 0.0f, 0.75f};
  std::memcpy(img.data, v, sizeof v);
  const float fresh[6] = {1, 0, 1, 0, 1, 0};
  expect_same_copy(img, fresh, "zeros");
  destroyPixmap(img);
}

TEST(PixelCopyByRows, DeclinesDifferentLayouts) {
  // b differs from a only in samples per pixel, c only in width; either is enough for the row copy
  // to return false.
  TovuPixmap a = newPixmap(3, 2, 3, 8), b = newPixmap(3, 2, 4, 8), c = newPixmap(4, 2, 3, 8);
  float lim[6] = {1, 0, 1, 0, 1, 0};
  EXPECT_FALSE(copy_pixels_by_rows(a, b, lim));
  EXPECT_FALSE(copy_pixels_by_rows(a, c, lim));
  destroyPixmap(a);
  destroyPixmap(b);
  destroyPixmap(c);
}

// Every 8-bit sample value in every position of every 8-bit layout: the
// copy of 8-bit pixels goes through per-sample tables.
TEST(PixelCopyByRows, EveryEightBitSampleValue) {
  const float fresh[6] = {1, 0, 1, 0, 1, 0};
  for (int spp = 1; spp <= 4; ++spp) {
    TovuPixmap img = newPixmap(256, 2, spp, 8);
    for (int x = 0; x < 256; ++x)
      for (int s = 0; s < spp; ++s) {
        img.data[x * spp + s] = static_cast<uint8_t>(x);
        // The first row has equal samples in a pixel, this one has different ones. As 37 is odd, x
        // * 37 still passes through all 256 byte values, and s * 91 shifts them per channel: x = 1
        // gives 37, 128, 219 and, wrapped, 54.
        img.data[(256 + x) * spp + s] = static_cast<uint8_t>(x * 37 + s * 91);
      }
    expect_same_copy(img, fresh, "spp " + std::to_string(spp));
    destroyPixmap(img);
  }
}

// take_pixels against newPixmapLike and copy_pixels: the same pixmap, the
// same recorded range, and the input left without a buffer. 8-bit pixmaps
// hand their buffer over.
TEST(TakePixels, SameAsANewPixmapWithTheCopy) {
  const float earlier[6] = {0.25f, 0.5f, -0.0f, 0.0f, 2.0f, 3.0f};
  for (const sample_format &f : all_formats) {
    const std::string what = "bps " + std::to_string(f.bps) + " spp " + std::to_string(f.spp);
    TovuPixmap img = test_image(17, 5, f, 5);
    img.xdisplace = 3;
    img.ydisplace = -2;
    // limits is a global that copy_pixels and take_pixels both widen, so it is set to the same
    // start before each of them.
    std::memcpy(limits, earlier, sizeof limits);
    TovuPixmap copied = newPixmapLike(img);
    copy_pixels(img, copied);
    float copied_limits[6];
    std::memcpy(copied_limits, limits, sizeof limits);

    std::memcpy(limits, earlier, sizeof limits);
    // Remembered now because take_pixels leaves img.data null.
    const uint8_t *buffer = img.data;
    TovuPixmap taken = take_pixels(img);
    EXPECT_EQ(nullptr, img.data) << what;
    // Works in both directions: 8-bit pixmaps must keep the very same buffer, the other depths
    // must not.
    EXPECT_EQ(f.bps == 8, taken.data == buffer) << what;
    EXPECT_EQ(0, std::memcmp(copied_limits, limits, sizeof limits)) << what;
    EXPECT_TRUE(bytes_of(copied) == bytes_of(taken)) << what;
    EXPECT_EQ(std::make_tuple(copied.width, copied.height, copied.bps, copied.spp, copied.xdisplace,
                              copied.ydisplace),
              std::make_tuple(taken.width, taken.height, taken.bps, taken.spp, taken.xdisplace,
                              taken.ydisplace))
        << what;
    // img needs no destroy of its own, as it no longer has a buffer.
    destroyPixmap(copied);
    destroyPixmap(taken);
  }
}
