#include "pixels.h"

#include <cstdio>
#include <cstdlib>

#include "PixFileIO.h"
#include "pixel_copy.h"

// ---- Image loading, copying and range tracking ---------------------------

int img_w = 1;
int img_h = 1;
float limits[6] = {1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f};

void load_img(TovuPixmap &img, const char *filename) {
  img = loadPixmap(filename);
  if (!img.data) {
    fprintf(stderr, "Couldn't load %s\n", filename);
    exit(-1);
  }
}

// Widens the table of minimums and maximums by one pixel's red, green and
// blue. A NaN component fails every comparison and never enters the table.
void minmax_rgb(TovuPixel p, float *lim) {
  if (lim[0] > p.r) lim[0] = p.r;
  if (lim[2] > p.g) lim[2] = p.g;
  if (lim[4] > p.b) lim[4] = p.b;
  if (p.r > lim[1]) lim[1] = p.r;
  if (p.g > lim[3]) lim[3] = p.g;
  if (p.b > lim[5]) lim[5] = p.b;
}

void copy_pixels(TovuPixmap &oldi, TovuPixmap &newi) { copy_pixels(oldi, newi, limits); }

void copy_pixels(TovuPixmap &oldi, TovuPixmap &newi, float *range) {
  // The usual case, a destination made like the source, walks the buffers
  // row by row with the same result.
  if (copy_pixels_by_rows(oldi, newi, range)) return;
  for (int x = 0; x < oldi.width; ++x) {
    for (int y = 0; y < oldi.height; ++y) {
      TovuPixel p = getPixel(oldi, x, y);
      minmax_rgb(p, range);
      setPixelColour(newi, x, y, p);
    }
  }
}

TovuPixmap take_pixels(TovuPixmap &oldi) { return take_pixels(oldi, limits); }

TovuPixmap take_pixels(TovuPixmap &oldi, float *range,
                       TovuPixmap (*make_like)(const TovuPixmap &)) {
  TovuPixmap newi;
  if (move_pixels_by_rows(oldi, newi, range)) return newi;
  newi = make_like ? make_like(oldi) : newPixmapLike(oldi);
  copy_pixels(oldi, newi, range);
  destroyPixmap(oldi);
  oldi.data = nullptr;
  return newi;
}

// Reads every pixel of img in column order (x outer, as the stages walk the
// image), lets change rework it, and writes it back.
template <typename Change>
static void change_each_pixel(TovuPixmap &img, Change change) {
  for (int x = 0; x < img_w; ++x)
    for (int y = 0; y < img_h; ++y) {
      TovuPixel p = getPixel(img, x, y);
      change(p);
      setPixelColour(img, x, y, p);
    }
}

// One channel of fit_range: unchanged when the recorded range of that
// channel is empty, since the scale would not be a number.
static float fit_channel(float v, float scale, float lo, bool usable) {
  if (!usable) return v;
  return v + (v * scale + lo);
}

// Out of line, so that fit_range and every other caller run the same code:
// with two NaN operands of different payloads, which one a float pixel keeps
// depends on the order the compiler gives the operands.
__attribute__((noinline)) void fit_range_within(TovuPixmap &img, int w, int h,
                                                const float *recorded) {
  float limited[6] = {1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f};
  float scale[3] = {0.0f, 0.0f, 0.0f};
  bool usable[3];
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) minmax_rgb(getPixel(img, x, y), limited);
  for (int c = 0; c < 3; ++c) {
    float range = recorded[2 * c + 1] - recorded[2 * c];
    usable[c] = range != 0.0f;
    scale[c] = usable[c] ? (limited[2 * c + 1] - limited[2 * c]) / range : 0.0f;
  }
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) {
      TovuPixel p = getPixel(img, x, y);
      p.r = fit_channel(p.r, scale[0], recorded[0], usable[0]);
      p.g = fit_channel(p.g, scale[1], recorded[2], usable[1]);
      p.b = fit_channel(p.b, scale[2], recorded[4], usable[2]);
      setPixelColour(img, x, y, p);
    }
}

void fit_range(TovuPixmap &img) { fit_range_within(img, img_w, img_h, limits); }

// ---- Film colour matrix transform ----------------------------------------

#include <cmath>
#include <iostream>

void pix_mat(TovuPixel &p, matrix mat) {
  double m[3][4];
  pix_mat_coeffs(mat, m);
  pix_mat_rgb(m, p.r, p.g, p.b);
}

// Written out rather than through change_each_pixel: with two NaN channels
// of different payloads, which NaN a float pixel keeps depends on the order
// the compiler gives the operands of pix_mat's sums, and the engine
// reproduces the order this loop has always produced by calling pix_mat.
void matrix_transform(TovuPixmap &img, matrix mat) {
  for (int x = 0; x < img_w; ++x)
    for (int y = 0; y < img_h; ++y) {
      TovuPixel p = getPixel(img, x, y);
      pix_mat(p, mat);
      setPixelColour(img, x, y, p);
    }
}

// ---- Cheap three-strip and log adjustment --------------------------------

// Each channel is scaled by the factors of the other two; a channel's factor
// rises above 1 as it falls below the mean of the other two.
void three_strip_cheap_pixel(TovuPixel &p) {
  const float rmat = static_cast<float>(1.0 - (2.0 * p.r - (static_cast<double>(p.g) + p.b)));
  const float gmat = static_cast<float>(1.0 - (2.0 * p.g - (static_cast<double>(p.r) + p.b)));
  const float bmat = static_cast<float>(1.0 - (2.0 * p.b - (static_cast<double>(p.g) + p.r)));
  const float r = p.r * gmat * bmat;
  const float g = p.g * bmat * rmat;
  const float b = p.b * rmat * gmat;
  p.r = r;
  p.g = g;
  p.b = b;
}

void three_strip_cheap(TovuPixmap &img) { change_each_pixel(img, three_strip_cheap_pixel); }

// v -> 1000 / 10^(1 / (v + 0.00001)), then rescaled so that r + g + b keeps
// its value. When every channel is so dark that the transform underflows to
// zero there is nothing to rescale, and the pixel is left as it is.
void log_adjust_pixel(TovuPixel &p) {
  const double x = 1000;
  const double r = x / std::pow(10.0, 1.0 / (p.r + 0.00001));
  const double g = x / std::pow(10.0, 1.0 / (p.g + 0.00001));
  const double b = x / std::pow(10.0, 1.0 / (p.b + 0.00001));
  const double sum = r + g + b;
  if (sum == 0) return;
  const double scale = (static_cast<double>(p.r) + p.g + p.b) / sum;
  p.r = static_cast<float>(r * scale);
  p.g = static_cast<float>(g * scale);
  p.b = static_cast<float>(b * scale);
}

void log_adjust(TovuPixmap &img) { change_each_pixel(img, log_adjust_pixel); }

void print_pixel(TovuPixel &p) {
  std::cout << p.r << '\t' << p.g << '\t' << p.b << '\t' << std::endl << std::endl;
}

// ---- Spectral image buffer -----------------------------------------------

curvy **spec_pixels(int w, int h) {
  curvy **specimg = new curvy *[w];
  for (int x = 0; x < w; ++x) specimg[x] = new curvy[h];
  return specimg;
}

void release_spec_pixels(curvy **specimg, int w) {
  if (!specimg) return;
  for (int x = 0; x < w; ++x) delete[] specimg[x];
  delete[] specimg;
}
