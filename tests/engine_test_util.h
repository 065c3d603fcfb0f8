#ifndef ENGINE_TEST_UTIL_H
#define ENGINE_TEST_UTIL_H

// Fixtures for the tests of the film stages and the film engine: curve sets
// made from sample lists, the staged process over a whole image, and test
// images in every sample format.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "TovuPixmap.h"
#include "curve.h"
#include "matrix.h"
#include "pixels.h"
#include "spectral.h"
#include "test_util.h"

namespace filmtest {

// One channel: the first wavelength and the y values, 10 nm apart.
struct channel_data {
  double start;
  std::vector<double> y;
};

inline std::string curve_text(const channel_data &c) {
  std::ostringstream s;
  s.precision(17);
  for (size_t i = 0; i < c.y.size(); ++i) s << c.start + 10.0 * i << " " << c.y[i] << "\n";
  return s.str();
}

// A curve set read from three files holding the given channels.
inline curvy make_curves(const channel_data &r, const channel_data &g, const channel_data &b) {
  testutil::TempDir dir;
  testutil::writeFile(dir.file("r"), curve_text(r));
  testutil::writeFile(dir.file("g"), curve_text(g));
  testutil::writeFile(dir.file("b"), curve_text(b));
  curvy c;
  c.read(dir.file("r"), dir.file("g"), dir.file("b"));
  return c;
}

inline channel_data sampled(double start, int n, const std::function<double(int)> &f) {
  channel_data c{start, {}};
  for (int i = 0; i < n; ++i) c.y.push_back(f(i));
  return c;
}

inline channel_data flat(double start, int n, double v) {
  return sampled(start, n, [v](int) { return v; });
}

// The curve set read from the project's curves/ directory.
inline curvy project_curves(const std::string &r, const std::string &g, const std::string &b) {
  const std::string d = std::string(SOURCE_DIR) + "/curves/";
  curvy c;
  c.read(d + r, d + g, d + b);
  return c;
}

// The three sets the film process reads, and its matrix.
struct film_set {
  std::string name;
  curvy xyz, filter, sens;
  matrix mat;
};

// Sets img_w and img_h for the stages, and puts them back afterwards.
struct image_size_scope {
  int w, h;
  image_size_scope(int nw, int nh) : w(img_w), h(img_h) {
    img_w = nw;
    img_h = nh;
  }
  ~image_size_scope() {
    img_w = w;
    img_h = h;
  }
};

// The driver's steps 9 to 14 as stages run one after another.
inline void staged_process(TovuPixmap &img, matrix mat, curvy &xyz, curvy &filter_set,
                           curvy &sens) {
  image_size_scope size(img.width, img.height);
  curvy **specimg = spec_pixels(img.width, img.height);
  matrix_transform(img, mat);
  xyz_spectral(img, xyz, specimg);
  filter(specimg, filter_set);
  filmss(specimg, sens, img);
  spectral_xyz(specimg, xyz, img);
  release_spec_pixels(specimg, img.width);
}

inline size_t byte_count(const TovuPixmap &p) {
  return static_cast<size_t>(p.width) * p.height * p.spp * p.bps / 8;
}

inline std::string bytes_of(const TovuPixmap &p) {
  return std::string(reinterpret_cast<const char *>(p.data), byte_count(p));
}

inline TovuPixmap copy_of(const TovuPixmap &p) {
  TovuPixmap c = newPixmapLike(p);
  std::memcpy(c.data, p.data, byte_count(p));
  return c;
}

// Stores sample i in the sample's own units (0..255, 0..65535, or a float).
inline void put_sample(TovuPixmap &p, size_t i, double v) {
  if (p.bps == 8)
    p.data[i] = static_cast<uint8_t>(v);
  else if (p.bps == 16) {
    uint16_t s = static_cast<uint16_t>(v);
    std::memcpy(p.data + 2 * i, &s, 2);
  } else {
    float f = static_cast<float>(v);
    std::memcpy(p.data + 4 * i, &f, 4);
  }
}

inline void put_float_bits(TovuPixmap &p, size_t i, uint32_t bits) {
  std::memcpy(p.data + 4 * i, &bits, 4);
}

// A deterministic sequence of pseudo-random numbers in [0, 1).
struct lcg {
  uint64_t s;
  explicit lcg(uint64_t seed) : s(seed * 2862933555777941757ULL + 3037000493ULL) {}
  double next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(s >> 11) * (1.0 / 9007199254740992.0);
  }
};

inline matrix film_matrix_of(curvy film) {
  matrix m;
  fill_film_col_matrix(film, m);
  return m;
}

inline matrix project_film_matrix() {
  return film_matrix_of(project_curves("kodak2393/red_bw.jpg.cv", "kodak2393/green_bw.jpg.cv",
                                       "kodak2393/blue_bw.jpg.cv"));
}

// A matrix that mixes with negative weights and offsets, so that float
// pixels leave 0..1 and integer ones clamp.
inline matrix mixing_matrix() {
  return matrix(0.9, 0.3, -0.2, 0.05, -0.1, 1.2, 0.1, -0.02, 0.2, -0.4, 1.1, 0.0, 0, 0, 0, 1);
}

inline matrix identity() { return matrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1); }

inline film_set project_set() {
  return {"project curves",
          project_curves("xyz_functions/xbar.match", "xyz_functions/ybar.match",
                         "xyz_functions/zbar.match"),
          project_curves("wratten/green61.cv", "wratten/magenta32.cv", "wratten/yellow12.cv"),
          project_curves("filmss/doubleX.jpg.cv", "filmss/doubleX.jpg.cv",
                         "filmss/ortho_ilford.jpg.cv"),
          project_film_matrix()};
}

inline double bump(int i, double centre, double width) {
  double d = (i - centre) / width;
  return std::exp(-d * d);
}

inline channel_data xbar(int n) {
  return sampled(380, n, [](int i) { return bump(i, 22, 4) + 0.35 * bump(i, 6.5, 2.5); });
}
inline channel_data ybar(int n) {
  return sampled(380, n, [](int i) { return bump(i, 17.5, 4.5); });
}
inline channel_data zbar(int n) {
  return sampled(380, n, [](int i) { return 1.7 * bump(i, 7, 3); });
}

// Curve sets the reader accepts that take the engine's odd corners.
inline std::vector<film_set> awkward_sets() {
  std::vector<film_set> sets;
  sets.push_back(project_set());
  // Filters starting below 380 nm (negative offsets) and above, ending early,
  // with negative values; sensitivities of different lengths.
  sets.push_back({"shifted filters", make_curves(xbar(41), ybar(41), zbar(41)),
                  make_curves(sampled(350, 30, [](int i) { return 0.1 + 0.03 * i; }),
                              sampled(405, 20, [](int i) { return 1.0 - 0.04 * i; }),
                              sampled(371, 12, [](int i) { return i % 3 == 0 ? -0.25 : 0.8; })),
                  make_curves(sampled(369, 35, [](int i) { return 2.0 - 0.05 * i; }),
                              flat(380, 41, 1.0), sampled(500, 10, [](int i) { return 0.3 * i; })),
                  mixing_matrix()});
  // Colour-matching channels of different lengths, and more than 128 samples
  // in the sensitivity and colour-matching curves.
  sets.push_back({"uneven and long channels", make_curves(xbar(150), ybar(37), zbar(140)),
                  make_curves(flat(380, 200, 0.9), flat(380, 160, 0.7), flat(360, 150, 1.1)),
                  make_curves(sampled(380, 150, [](int i) { return 0.5 + 0.01 * (i % 17); }),
                              flat(380, 37, 1.3), flat(380, 140, 0.6)),
                  project_film_matrix()});
  // Factors large enough to overflow to infinity, followed by products that
  // set samples outside their span to 0.0 (where inf * 0 would give NaN),
  // and by real zeros.
  sets.push_back({"overflowing factors", make_curves(xbar(41), ybar(41), zbar(41)),
                  make_curves(sampled(380, 41, [](int i) { return i < 20 ? 1e300 : 0.0; }),
                              flat(380, 41, 1e300), flat(380, 41, 1e200)),
                  make_curves(flat(420, 20, 1.0), flat(380, 41, 1e250), flat(400, 30, 1e-300)),
                  identity()});
  return sets;
}

struct sample_format {
  int bps, spp;
};
inline const sample_format all_formats[] = {{8, 1},  {8, 2},  {8, 3},  {8, 4},  {16, 1}, {16, 2},
                                            {16, 3}, {16, 4}, {32, 1}, {32, 2}, {32, 3}, {32, 4}};

// An image of the given format whose samples cover the format's corners:
// for integers the extremes and pseudo-random values, for floats also
// negatives, values above 1, signed zeros, infinities, NaNs with payloads,
// huge and subnormal values.
inline TovuPixmap test_image(int w, int h, sample_format f, uint64_t seed) {
  TovuPixmap p = newPixmap(w, h, f.spp, f.bps);
  lcg rnd(seed);
  const size_t n = static_cast<size_t>(w) * h * f.spp;
  const double top = f.bps == 8 ? 255.0 : 65535.0;
  for (size_t i = 0; i < n; ++i) {
    double u = rnd.next();
    if (f.bps != 32) {
      double v = u < 0.1 ? 0.0 : u < 0.2 ? top : std::floor(rnd.next() * (top + 1));
      put_sample(p, i, v);
      continue;
    }
    if (u < 0.6)
      put_sample(p, i, rnd.next() * 2.0 - 0.5);
    else if (u < 0.65)
      put_sample(p, i, 0.0);
    else if (u < 0.68)
      put_float_bits(p, i, 0x80000000u);  // -0
    else if (u < 0.71)
      put_sample(p, i, std::numeric_limits<float>::infinity());
    else if (u < 0.74)
      put_sample(p, i, -std::numeric_limits<float>::infinity());
    else if (u < 0.76)
      put_float_bits(p, i, 0x7fc12345u);  // NaN with a payload
    else if (u < 0.78)
      put_float_bits(p, i, 0xffc00001u);
    else if (u < 0.82)
      put_sample(p, i, (rnd.next() - 0.5) * 6e38);
    else if (u < 0.86)
      put_float_bits(p, i, 1u + static_cast<uint32_t>(rnd.next() * 1000));  // subnormal
    else if (u < 0.9)
      put_sample(p, i, 1.0);
    else
      put_sample(p, i, (rnd.next() - 0.5) * 1e6);
  }
  return p;
}

}  // namespace filmtest

#endif
