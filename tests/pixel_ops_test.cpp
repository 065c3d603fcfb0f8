// Whole-image colour operations on pixmaps: the affine matrix transform, the
// cheap three-strip look, the log adjustment, and the pixel listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TovuPixmap.h"
#include "matrix.h"
#include "pixels.h"

namespace {

// Checks colour operations first on single pixels with known results, then on small pixmaps, and
// finally the text that print_pixel writes. The whole-image functions take their loop bounds from
// the globals img_w and img_h and not from the pixmap, so a test must set these before calling
// one, either through rowOf or by hand. The PixelOps fixture restores both globals and frees the
// pixmaps passed to keep. Integer pixmaps are expected to clamp results above 1, float pixmaps to
// hold them.
TovuPixel px(float r, float g, float b, float a = 1.0f) { return TovuPixel{r, g, b, a}; }

void expectPixel(const TovuPixel &got, const TovuPixel &want, float tol) {
  EXPECT_NEAR(got.r, want.r, tol);
  EXPECT_NEAR(got.g, want.g, tol);
  EXPECT_NEAR(got.b, want.b, tol);
  EXPECT_NEAR(got.a, want.a, tol);
}

// A one-row pixmap holding the given pixels. Sets img_w and img_h to its
// size; the fixture below puts them back.
TovuPixmap rowOf(const std::vector<TovuPixel> &pixels, int spp, int bps) {
  TovuPixmap img = newPixmap(static_cast<int>(pixels.size()), 1, spp, bps);
  for (size_t i = 0; i < pixels.size(); ++i) setPixelColour(img, static_cast<int>(i), 0, pixels[i]);
  img_w = img.width;
  img_h = img.height;
  return img;
}

// Tests that touch img_w and img_h must use this fixture, or the changed sizes would leak into
// later tests.
class PixelOps : public testing::Test {
protected:
  void TearDown() override {
    for (TovuPixmap &p : owned_) destroyPixmap(p);
    img_w = saved_w_;
    img_h = saved_h_;
  }
  // Registers the pixmap for TearDown and hands it back, so a test can wrap the call that creates
  // it and must not destroy the pixmap itself. It is then freed even when an assertion ends the
  // test early.
  TovuPixmap keep(TovuPixmap p) {
    owned_.push_back(p);
    return p;
  }

private:
  // Read when the fixture is constructed, which is before the test body can change the globals.
  int saved_w_ = img_w;
  int saved_h_ = img_h;
  std::vector<TovuPixmap> owned_;
};

// Sixteen values row by row; the fourth in each of the first three rows is a constant added to
// that channel.
const matrix kDouble(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1);

}  // namespace

TEST(PixMat, AffineMapOfOnePixel) {
  struct Case {
    const char *name;
    matrix m;
    TovuPixel in, want;
  };
  // Red becomes m0 * r + m1 * g + m2 * b + m3, green and blue likewise from the next two rows, and
  // alpha passes through. In the mixing case red and green both give 0.25 + 0.5 + 0.125 = 0.875;
  // computing green from the new red would give 1.5 instead.
  const Case cases[] = {
      {"identity", matrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1),
       px(0.3f, 0.6f, 0.9f, 0.4f), px(0.3f, 0.6f, 0.9f, 0.4f)},
      {"zero keeps alpha", matrix(), px(0.3f, 0.6f, 0.9f, 0.4f), px(0, 0, 0, 0.4f)},
      {"offset column", matrix(1, 0, 0, 0.1, 0, 1, 0, 0.2, 0, 0, 1, 0.3, 0, 0, 0, 0),
       px(0.5f, 0.5f, 0.5f), px(0.6f, 0.7f, 0.8f)},
      {"swap red and green", matrix(0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0),
       px(0.1f, 0.2f, 0.3f), px(0.2f, 0.1f, 0.3f)},
      {"row 3 unused", matrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 9, 9, 9, 9),
       px(0.1f, 0.2f, 0.3f, 0.7f), px(0.1f, 0.2f, 0.3f, 0.7f)},
      {"mix uses old values", matrix(1, 1, 1, 0, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0),
       px(0.25f, 0.5f, 0.125f), px(0.875f, 0.875f, 0.125f)},
      // In float, 1e8 + 0.5 rounds back to 1e8 and the red result would be 0.
      {"sums in double", matrix(1e8, 0.5, -1e8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), px(1, 1, 1),
       px(0.5f, 0, 0)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TovuPixel p = c.in;
    pix_mat(p, c.m);
    expectPixel(p, c.want, 1e-7f);
  }
}

TEST_F(PixelOps, MatrixTransformSaturatesIntegerSamplesOnly) {
  const std::vector<TovuPixel> in = {px(0.2f, 0.6f, 0, 0.8f), px(1, 0.4f, 0.52f, 0.2f)};
  TovuPixmap img8 = keep(rowOf(in, 4, 8));
  matrix_transform(img8, kDouble);
  // 0.2 is stored as 51 and doubles to 102, 0.6 is stored as 153 and would reach 306, so it stops
  // at 255. The fourth and eighth values are alpha, 0.8 and 0.2, which the matrix leaves at 204
  // and 51.
  const uint8_t want8[] = {102, 255, 0, 204, 255, 204, 255, 51};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(img8.data[i], want8[i]) << "sample " << i;

  TovuPixmap imgf = keep(rowOf(in, 4, 32));
  matrix_transform(imgf, kDouble);
  expectPixel(getPixel(imgf, 0, 0), px(0.4f, 1.2f, 0, 0.8f), 1e-7f);
  expectPixel(getPixel(imgf, 1, 0), px(2, 0.8f, 1.04f, 0.2f), 1e-7f);
}

TEST_F(PixelOps, WholeImageLoopsStayInsideImgWAndImgH) {
  const TovuPixel grey = px(0.25f, 0.25f, 0.25f);
  const TovuPixel red = px(0.6f, 0.4f, 0.2f);
  struct Op {
    const char *name;
    void (*run)(TovuPixmap &);
    TovuPixel in;
  };
  // Each input is one whose red the operation really changes, as the check relies on that: grey
  // would pass through three_strip_cheap untouched, so that one gets an uneven colour.
  const Op ops[] = {
      {"matrix_transform", [](TovuPixmap &img) { matrix_transform(img, kDouble); }, grey},
      {"three_strip_cheap", three_strip_cheap, red},
      {"log_adjust", log_adjust, red},
  };
  for (const Op &op : ops) {
    SCOPED_TRACE(op.name);
    TovuPixmap img = keep(newPixmap(4, 3, 3, 32));
    for (int x = 0; x < 4; ++x)
      for (int y = 0; y < 3; ++y) setPixelColour(img, x, y, op.in);
    // Smaller than the 4 x 3 pixmap on purpose: only the 2 x 2 corner may change, the other 8
    // pixels must keep their value.
    img_w = 2;
    img_h = 2;
    op.run(img);
    for (int x = 0; x < 4; ++x)
      for (int y = 0; y < 3; ++y) {
        const TovuPixel p = getPixel(img, x, y);
        const bool inside = x < 2 && y < 2;
        // Fails both for a pixel changed outside the bounds and for one missed inside them.
        EXPECT_EQ(p.r != op.in.r, inside) << "pixel " << x << "," << y;
      }
  }
}

TEST_F(PixelOps, ThreeStripCheap) {
  struct Case {
    const char *name;
    TovuPixel in, want;
  };
  // The warm colour is scaled by 1.6, 0.64 and 0.4. The cool one has red and blue exchanged and
  // must give the same numbers exchanged, so the two ends are treated alike. Equal channels stay
  // as they are, and a lone red of 1 grows to 4, which a float pixmap can hold.
  const Case cases[] = {
      {"grey unchanged", px(0.3f, 0.3f, 0.3f, 0.5f), px(0.3f, 0.3f, 0.3f, 0.5f)},
      {"warm", px(0.6f, 0.4f, 0.2f), px(0.96f, 0.256f, 0.08f)},
      {"pure red", px(1, 0, 0), px(4, 0, 0)},
      {"cool", px(0.2f, 0.4f, 0.6f, 0.1f), px(0.08f, 0.256f, 0.96f, 0.1f)},
  };
  // The cases share one pixmap, case i at x = i, so one call handles them together and a pixel
  // influencing its neighbour would show.
  std::vector<TovuPixel> in;
  for (const Case &c : cases) in.push_back(c.in);
  TovuPixmap img = keep(rowOf(in, 4, 32));
  three_strip_cheap(img);
  for (size_t i = 0; i < in.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    expectPixel(getPixel(img, static_cast<int>(i), 0), cases[i].want, 2e-7f);
  }

  // An 8-bit image clamps the boosted red.
  TovuPixmap img8 = keep(rowOf({px(1, 0, 0)}, 3, 8));
  three_strip_cheap(img8);
  EXPECT_EQ(img8.data[0], 255);
  EXPECT_EQ(img8.data[1], 0);
  EXPECT_EQ(img8.data[2], 0);
}

TEST(LogAdjustPixel, KeepsChannelSumAndAlpha) {
  struct Case {
    const char *name;
    TovuPixel in, want;
  };
  // The expected values agree with 10^(-1/v) per channel, scaled so that the sum is as before. For
  // 0.5, 0.25 and 1 that is 0.01, 0.0001 and 0.1; multiplied by 1.75 / 0.1101 it gives 0.159,
  // 0.00159 and 1.589. With 0.003 the power is 10^-333, below the smallest double, and the pixel
  // must come back unchanged and not divided by a zero sum.
  const Case cases[] = {
      {"mid grey", px(0.5f, 0.5f, 0.5f, 0.3f), px(0.5f, 0.5f, 0.5f, 0.3f)},
      {"white", px(1, 1, 1), px(1, 1, 1)},
      {"blue-heavy", px(0.5f, 0.25f, 1.0f, 0.6f), px(0.158956f, 0.00159000f, 1.589454f, 0.6f)},
      {"warm", px(0.6f, 0.4f, 0.2f), px(1.045974f, 0.153540f, 0.000485747f)},
      // Every channel underflows to 0 after the transform: nothing to rescale.
      {"too dark to rescale", px(0.001f, 0.002f, 0.003f, 0.9f), px(0.001f, 0.002f, 0.003f, 0.9f)},
      {"black", px(0, 0, 0), px(0, 0, 0)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TovuPixel p = c.in;
    log_adjust_pixel(p);
    // The tolerance grows with values above 1, where floats are spaced more widely.
    EXPECT_NEAR(p.r, c.want.r, 2e-6f * std::max(1.0f, c.want.r));
    EXPECT_NEAR(p.g, c.want.g, 2e-6f * std::max(1.0f, c.want.g));
    EXPECT_NEAR(p.b, c.want.b, 2e-6f * std::max(1.0f, c.want.b));
    EXPECT_EQ(p.a, c.want.a);
    EXPECT_NEAR(p.r + p.g + p.b, c.in.r + c.in.g + c.in.b, 1e-6f);
  }
}

TEST_F(PixelOps, LogAdjustLeavesGreyAndAlphaPixmapUnchanged) {
  // Pairs of grey and alpha. Equal red, green and blue come out of the adjustment as they went in,
  // so converting to float and back must restore each byte exactly.
  const uint8_t stored[] = {0, 255, 128, 64, 255, 0, 37, 200};
  TovuPixmap img = keep(newPixmap(4, 1, 2, 8));
  std::copy(stored, stored + 8, img.data);
  // This pixmap does not come from rowOf, so the loop bounds have to be set here.
  img_w = 4;
  img_h = 1;
  log_adjust(img);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(img.data[i], stored[i]) << "sample " << i;

  // Blue above 1 after the adjustment is clamped in an 8-bit image.
  TovuPixmap rgb = keep(rowOf({px(0.5f, 0.25f, 1.0f)}, 3, 8));
  log_adjust(rgb);
  EXPECT_EQ(rgb.data[2], 255);
}

TEST(PrintPixel, TabSeparatedChannelsThenEmptyLine) {
  TovuPixel p = px(0.5f, 0.25f, 1, 0.3f);
  testing::internal::CaptureStdout();
  print_pixel(p);
  // Alpha is not printed, and a tab follows the last channel too.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "0.5\t0.25\t1\t\n\n");

  // Six significant digits, with exponents for very small and very large values, as a C++ stream
  // prints floats by default.
  p = px(1.0f / 3, -2e-7f, 1234567);
  testing::internal::CaptureStdout();
  print_pixel(p);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "0.333333\t-2e-07\t1.23457e+06\t\n\n");
}
