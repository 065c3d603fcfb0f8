#include "spectral.h"

// ---- Film colour matrix --------------------------------------------------

// Row i holds the y values of the three channels at channel i's peak sample,
// so the diagonal is each channel's own maximum. A channel that has no sample
// at another channel's peak index contributes 0 there.
void fill_film_col_matrix(curvy &col_ss, matrix &mat) {
  int max[3];
  for (int i = 0; i < 3; ++i) max[i] = col_ss.max_y(i);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const double val = max[i] < col_ss.sz(j)
                             ? col_ss.get(static_cast<char>(j), 1, static_cast<char>(max[i]))
                             : 0.0;
      mat.set(i, j, val);
    }
}

// ---- Colour to spectrum and back, filters, film, dyes --------------------

#include "pixels.h"

const separation_product separation_products[separation_product_count] = {
    {1, 0},  // green record: the green filter
    {0, 1},  // red record: the magenta filter ...
    {2, 1},  // blue record: the magenta filter
    {0, 2},  // ... and the yellow filter
};
const double separation_gain = 3.0;
const double exposure_divisors[3] = {5.6836, 5.6856, 5.02506};

void pixel_spectrum(curvy &P, const curvy &xyz, TovuPixel p) {
  P = xyz;
  P.scale(0, 1, p.r);
  P.scale(1, 1, p.g);
  P.scale(2, 1, p.b);
  P.sum_channels();
}

void pixel_separate(curvy &P, const curvy &filter) {
  for (const separation_product &s : separation_products) P.mult_ch(filter, s.ch, s.filter_ch);
  for (char ch = 0; ch < 3; ++ch) P.scale(ch, 1, separation_gain);
}

TovuPixel pixel_exposure(curvy &P, const curvy &sens, float alpha) {
  for (int ch = 0; ch < 3; ++ch) P.mult_ch(sens, ch, ch);
  TovuPixel e;
  e.r = static_cast<float>(P.sum_y(0) / exposure_divisors[0]);
  e.g = static_cast<float>(P.sum_y(1) / exposure_divisors[1]);
  e.b = static_cast<float>(P.sum_y(2) / exposure_divisors[2]);
  e.a = alpha;
  return e;
}

double spectrum_divisor(const curvy &xyz) { return xyz.sum_y(0); }

TovuPixel pixel_colour(curvy &P, const curvy &xyz, double divisor, float alpha) {
  for (int ch = 0; ch < 3; ++ch) P.mult_ch(xyz, ch, ch);
  TovuPixel c;
  c.r = static_cast<float>(P.sum_y(0) / divisor);
  c.g = static_cast<float>(P.sum_y(1) / divisor);
  c.b = static_cast<float>(P.sum_y(2) / divisor);
  c.a = alpha;
  return c;
}

void xyz_spectral(TovuPixmap &img, curvy &xyz, curvy **specimg) {
  xyz.fit_y(1.0, 0.0);
  for (int x = 0; x < img_w; ++x)
    for (int y = 0; y < img_h; ++y) pixel_spectrum(specimg[x][y], xyz, getPixel(img, x, y));
}

void spectral_xyz(curvy **specimg, curvy &xyz, TovuPixmap &img) {
  const double divisor = spectrum_divisor(xyz);
  for (int x = 0; x < img_w; ++x)
    for (int y = 0; y < img_h; ++y) {
      // The pixel keeps the alpha it has in the pixmap.
      float alpha = getPixel(img, x, y).a;
      setPixelColour(img, x, y, pixel_colour(specimg[x][y], xyz, divisor, alpha));
    }
}

void filter(curvy **specimg, curvy &filter) {
  for (int x = 0; x < img_w; ++x)
    for (int y = 0; y < img_h; ++y) pixel_separate(specimg[x][y], filter);
}

void filmss(curvy **specimg, curvy &filter, TovuPixmap &img) {
  for (int x = 0; x < img_w; ++x)
    for (int y = 0; y < img_h; ++y) {
      float alpha = getPixel(img, x, y).a;
      setPixelColour(img, x, y, pixel_exposure(specimg[x][y], filter, alpha));
    }
}

// The dye set becomes three weighting curves: for each channel, the mean of
// the other two dyes' sum turned upside down and the channel's own dye, both
// rescaled to 0..1. Every pixel then gets p.r, p.g, p.b times those curves,
// merged into one spectrum.
void dye_weights(curvy &dyes) {
  curvy temp = dyes;
  curvy temp1 = dyes;
  const int size = dyes.sz(0);
  for (int i = 0; i < size; ++i)
    for (int ch = 0; ch < 3; ++ch) {
      double hold = temp.get((ch + 1) % 3, 1, static_cast<char>(i)) +
                    temp.get((ch + 2) % 3, 1, static_cast<char>(i));
      dyes.sety(ch, static_cast<char>(i), hold);
    }
  for (int ch = 0; ch < 3; ++ch) dyes.flip_y(ch);
  dyes.fit_y(1.0, 0.0);
  temp.fit_y(1.0, 0.0);
  for (int ch = 0; ch < 3; ++ch)
    for (int i = 0; i < size; ++i) {
      const char id = static_cast<char>(i);
      double hold = (dyes.get(ch, 1, id) + temp.get(ch, 1, id)) / 2.0;
      temp1.sety(ch, static_cast<char>(i), hold);
    }
  dyes = temp1;
}

void dye_filter(TovuPixmap &img, curvy &dyes, curvy **specimg) {
  dye_weights(dyes);
  for (int x = 0; x < img_w; ++x)
    for (int y = 0; y < img_h; ++y) pixel_spectrum(specimg[x][y], dyes, getPixel(img, x, y));
}
