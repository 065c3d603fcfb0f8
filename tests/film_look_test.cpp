// The look: the engine's gains and spectrum set against the stages, every
// look step of film_image against its stated rule run with the stages, and
// what the steps promise (neutral greys, the strength's ends, exposure).
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "engine_test_util.h"
#include "film_curves.h"
#include "film_engine.h"
#include "film_run.h"

using namespace filmtest;

namespace {

// spectral_xyz with the look's gain: the colour of each pixel times gain[c]
// in double, rounded to float, then written.
void gained_spectral_xyz(curvy **specimg, curvy &xyz, TovuPixmap &img, const double gain[3]) {
  const double divisor = spectrum_divisor(xyz);
  for (int x = 0; x < img_w; ++x)
    for (int y = 0; y < img_h; ++y) {
      const float alpha = getPixel(img, x, y).a;
      TovuPixel c = pixel_colour(specimg[x][y], xyz, divisor, alpha);
      c.r = static_cast<float>(static_cast<double>(c.r) * gain[0]);
      c.g = static_cast<float>(static_cast<double>(c.g) * gain[1]);
      c.b = static_cast<float>(static_cast<double>(c.b) * gain[2]);
      setPixelColour(img, x, y, c);
    }
}

film_curves project_film_curves() {
  film_curves fc;
  EXPECT_TRUE(load_film_curves(std::string(SOURCE_DIR) + "/curves", fc, stderr));
  return fc;
}

// The stages of a spectral process from the film matrix to the filmss
// stage over the whole of img; the spectral image is returned for the way
// back, and xyz is normalised.
curvy **staged_records(const film_curves &fc, film_process_kind kind, TovuPixmap &img, curvy &xyz) {
  curvy **specimg = spec_pixels(img.width, img.height);
  matrix_transform(img, fc.film_mat);
  if (kind == film_process_kind::dye_filter) {
    xyz.fit_y(1.0, 0.0);
    curvy dyes = fc.dye;
    dye_filter(img, dyes, specimg);
  } else {
    xyz_spectral(img, xyz, specimg);
  }
  curvy wr = fc.wr, ss = fc.ss;
  filter(specimg, wr);
  filmss(specimg, ss, img);
  return specimg;
}

// What the stages give white of an 8-bit image, before it is written.
TovuPixel staged_white(const film_curves &fc, film_process_kind kind) {
  if (kind == film_process_kind::cheap) {
    TovuPixmap w = newPixmap(1, 1, 3, 32);
    setPixelColour(w, 0, 0, {1.0f, 1.0f, 1.0f, 1.0f});
    image_size_scope size(1, 1);
    three_strip_cheap(w);
    const TovuPixel p = getPixel(w, 0, 0);
    destroyPixmap(w);
    return p;
  }
  TovuPixmap w = newPixmap(1, 1, 3, 8);
  std::memset(w.data, 255, 3);
  image_size_scope size(1, 1);
  curvy xyz = fc.xyz;
  curvy **specimg = staged_records(fc, kind, w, xyz);
  const TovuPixel p = pixel_colour(specimg[0][0], xyz, spectrum_divisor(xyz), 1.0f);
  release_spec_pixels(specimg, 1);
  destroyPixmap(w);
  return p;
}

// The look's steps as stated, with the stages over the whole image.
TovuPixmap staged_look(const film_curves &fc, const TovuPixmap &in, const film_look &look) {
  if (look.strength == 0.0) return copy_of(in);
  const float initial[6] = {1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f};
  std::memcpy(limits, initial, sizeof initial);
  image_size_scope size(in.width, in.height);
  TovuPixmap src = copy_of(in), out = newPixmapLike(in);
  copy_pixels(src, out);
  destroyPixmap(src);

  double gain[3];
  const TovuPixel w = staged_white(fc, look.process);
  const float white[3] = {w.r, w.g, w.b};
  for (int c = 0; c < 3; ++c)
    gain[c] = std::exp2(look.exposure) * (look.balance_white ? 1.0 / white[c] : 1.0);
  const bool gained = gain[0] != 1.0 || gain[1] != 1.0 || gain[2] != 1.0;

  if (look.process == film_process_kind::cheap) {
    // The stage on the colours as read, then the gain and the write.
    TovuPixmap f = newPixmap(in.width, in.height, 4, 32);
    for (int x = 0; x < in.width; ++x)
      for (int y = 0; y < in.height; ++y) setPixelColour(f, x, y, getPixel(out, x, y));
    three_strip_cheap(f);
    for (int x = 0; x < in.width; ++x)
      for (int y = 0; y < in.height; ++y) {
        TovuPixel p = getPixel(f, x, y);
        p.r = static_cast<float>(static_cast<double>(p.r) * gain[0]);
        p.g = static_cast<float>(static_cast<double>(p.g) * gain[1]);
        p.b = static_cast<float>(static_cast<double>(p.b) * gain[2]);
        setPixelColour(out, x, y, p);
      }
    destroyPixmap(f);
  } else {
    curvy xyz = fc.xyz;
    curvy **specimg = staged_records(fc, look.process, out, xyz);
    if (gained)
      gained_spectral_xyz(specimg, xyz, out, gain);
    else
      spectral_xyz(specimg, xyz, out);
    release_spec_pixels(specimg, in.width);
  }
  if (look.log_adjust) log_adjust(out);
  if (look.fit_range) fit_range(out);
  if (look.strength < 1.0) {
    const double s = look.strength;
    for (int x = 0; x < in.width; ++x)
      for (int y = 0; y < in.height; ++y) {
        const TovuPixel a = getPixel(in, x, y);
        TovuPixel b = getPixel(out, x, y);
        // The library's arithmetic for a channel (it fixes which NaN
        // payload survives when both are NaN), checked on finite values.
        b.r = film_mix_channel(a.r, b.r, s);
        b.g = film_mix_channel(a.g, b.g, s);
        b.b = film_mix_channel(a.b, b.b, s);
        setPixelColour(out, x, y, b);
      }
  }
  return out;
}

TovuPixmap looked(const film_curves &fc, const TovuPixmap &in, const film_look &look,
                  int threads = 1) {
  TovuPixmap c = copy_of(in);
  return film_image(fc, c, threads, look);
}

std::string format_name(const sample_format &f) {
  return "bps " + std::to_string(f.bps) + ", spp " + std::to_string(f.spp);
}

film_look make_look(film_process_kind kind, bool balance, double exposure, double strength,
                    bool log_adjust = false, bool fit = false) {
  film_look l;
  l.process = kind;
  l.balance_white = balance;
  l.exposure = exposure;
  l.strength = strength;
  l.log_adjust = log_adjust;
  l.fit_range = fit;
  return l;
}

}  // namespace

// The engine with gains and another spectrum set, on the curve sets that
// take its odd corners, with and without its shortcut.
TEST(FilmLookEngine, GainsAndSpectrumSetGiveTheStagesBytes) {
  const double gains[][3] = {{1.7629, 0.99813, 1.2815}, {0.125, 0.125, 0.125}, {3.1, 1.0, 0.7}};
  for (const film_set &set : awkward_sets())
    for (const sample_format &f : all_formats) {
      TovuPixmap img = test_image(23, 9, f, static_cast<uint64_t>(f.bps * 10 + f.spp));
      for (int k = 0; k < 3; ++k)
        for (bool other_spectrum : {false, true}) {
          // Another set to build spectra from: the filters, as a set of
          // curves of their own length and start.
          const curvy spectrum = set.filter;
          TovuPixmap staged = copy_of(img);
          {
            image_size_scope size(img.width, img.height);
            curvy xyz = set.xyz, filter_set = set.filter, sens = set.sens;
            curvy **specimg = spec_pixels(img.width, img.height);
            matrix_transform(staged, set.mat);
            xyz.fit_y(1.0, 0.0);
            const curvy &from = other_spectrum ? spectrum : xyz;
            for (int x = 0; x < img.width; ++x)
              for (int y = 0; y < img.height; ++y)
                pixel_spectrum(specimg[x][y], from, getPixel(staged, x, y));
            filter(specimg, filter_set);
            filmss(specimg, sens, staged);
            gained_spectral_xyz(specimg, xyz, staged, gains[k]);
            release_spec_pixels(specimg, img.width);
          }
          for (bool shortcut : {true, false}) {
            film_engine_look look;
            if (other_spectrum) look.spectrum = &spectrum;
            for (int c = 0; c < 3; ++c) look.gain[c] = gains[k][c];
            curvy xyz = set.xyz;
            const film_engine_run run(set.mat, xyz, set.filter, set.sens, shortcut, look);
            TovuPixmap engined = copy_of(img);
            run.process(engined, 1);
            EXPECT_TRUE(bytes_of(staged) == bytes_of(engined))
                << set.name << ", " << format_name(f) << ", gains " << k
                << (other_spectrum ? ", other spectrum" : "") << (shortcut ? "" : ", no shortcut");
            destroyPixmap(engined);
          }
          destroyPixmap(staged);
        }
      destroyPixmap(img);
    }
}

// Many 8-bit colours with the project's curves, where the single-precision
// way for 8-bit colour pixels takes the gains: every byte the stages'.
TEST(FilmLookEngine, GainsOnMany8BitColoursGiveTheStagesBytes) {
  const film_set set = project_set();
  const double gains[][3] = {
      {1.76291, 1.00093, 1.28152}, {0.70711, 0.70711, 0.70711}, {5.6, 2.1, 3.9}};
  for (const sample_format f : {sample_format{8, 3}, sample_format{8, 4}}) {
    TovuPixmap img = test_image(250, 160, f, 77);
    for (const auto &gain : gains) {
      TovuPixmap staged = copy_of(img), engined = copy_of(img);
      {
        image_size_scope size(img.width, img.height);
        curvy xyz = set.xyz, filter_set = set.filter, sens = set.sens;
        curvy **specimg = spec_pixels(img.width, img.height);
        matrix_transform(staged, set.mat);
        xyz_spectral(staged, xyz, specimg);
        filter(specimg, filter_set);
        filmss(specimg, sens, staged);
        gained_spectral_xyz(specimg, xyz, staged, gain);
        release_spec_pixels(specimg, img.width);
      }
      film_engine_look look;
      for (int c = 0; c < 3; ++c) look.gain[c] = gain[c];
      curvy xyz = set.xyz;
      const film_engine_run run(set.mat, xyz, set.filter, set.sens, true, look);
      const film_engine_counts counts = run.process(engined, 1);
      EXPECT_TRUE(bytes_of(staged) == bytes_of(engined)) << format_name(f) << ", gain " << gain[0];
      EXPECT_GT(counts.shortcut, counts.tables + counts.stages);
      destroyPixmap(staged);
      destroyPixmap(engined);
    }
    destroyPixmap(img);
  }
}

TEST(FilmLook, MixOfAChannelIsTheStatedSum) {
  for (double s : {0.0, 0.35, 0.5, 1.0})
    for (float a : {0.0f, 0.25f, 1.0f, 3.5f})
      for (float b : {0.0f, 0.75f, -2.0f})
        EXPECT_EQ(film_mix_channel(a, b, s), static_cast<float>((1.0 - s) * a + s * b));
}

TEST(FilmLook, WhiteResponseIsTheStagesColourForWhite) {
  const film_curves fc = project_film_curves();
  for (film_process_kind kind :
       {film_process_kind::three_strip, film_process_kind::dye_filter, film_process_kind::cheap}) {
    const TovuPixel a = film_white_response(fc, kind), b = staged_white(fc, kind);
    EXPECT_EQ(a.r, b.r);
    EXPECT_EQ(a.g, b.g);
    EXPECT_EQ(a.b, b.b);
  }
  // The process's cast, which the balance takes out: red and blue are weak.
  const TovuPixel w = film_white_response(fc, film_process_kind::three_strip);
  EXPECT_LT(w.r, 0.7f);
  EXPECT_LT(w.b, 0.9f);
  EXPECT_GT(w.g, 0.95f);
}

// Every step of every process, in every sample format, against the stated
// rule run with the stages; the default look is the bare process.
TEST(FilmLook, EveryStepGivesTheBytesOfItsRule) {
  const film_curves fc = project_film_curves();
  using K = film_process_kind;
  const film_look looks[] = {
      make_look(K::three_strip, false, 0.0, 1.0),
      make_look(K::three_strip, true, 0.0, 1.0),
      make_look(K::three_strip, false, 0.7, 1.0),
      make_look(K::three_strip, true, -1.3, 0.35),
      make_look(K::three_strip, false, 0.0, 1.0, true, true),
      make_look(K::dye_filter, false, 0.0, 1.0),
      make_look(K::dye_filter, true, 0.4, 0.5, false, true),
      make_look(K::cheap, false, 0.0, 1.0),
      make_look(K::cheap, true, 1.0, 0.8, true),
      make_look(K::dye_filter, false, 0.0, 1.0, false, true),
      make_look(K::three_strip, false, 0.0, 1.0, false, true),
      make_look(K::dye_filter, true, 0.4, 1.0),
      make_look(K::dye_filter, false, 0.0, 0.5),
  };
  for (const sample_format &f : all_formats) {
    TovuPixmap img = test_image(19, 7, f, static_cast<uint64_t>(f.bps + 3 * f.spp));
    // The rule runs over the input as the process takes it: samples that
    // are not finite replaced.
    TovuPixmap taken = copy_of(img);
    take_non_finite(taken);
    for (size_t i = 0; i < sizeof looks / sizeof looks[0]; ++i) {
      TovuPixmap want = staged_look(fc, taken, looks[i]);
      TovuPixmap got = looked(fc, img, looks[i]);
      EXPECT_TRUE(bytes_of(want) == bytes_of(got)) << "look " << i << ", " << format_name(f);
      destroyPixmap(want);
      destroyPixmap(got);
    }
    destroyPixmap(taken);
    destroyPixmap(img);
  }
}

// A grey ramp stays grey, in order, and keeps its levels in every channel.
TEST(FilmLook, BalancedGreyRampIsNeutralMonotonicAndKeepsItsLevels) {
  const film_curves fc = project_film_curves();
  for (film_process_kind kind : {film_process_kind::three_strip, film_process_kind::dye_filter}) {
    TovuPixmap ramp = newPixmap(256, 1, 3, 8);
    for (int v = 0; v < 256; ++v) std::memset(ramp.data + 3 * v, v, 3);
    film_look look;
    look.process = kind;
    look.balance_white = true;
    TovuPixmap out = looked(fc, ramp, look, 1);
    std::set<int> levels[3];
    for (int v = 0; v < 256; ++v) {
      const uint8_t *p = out.data + 3 * v;
      EXPECT_LE(std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}), 1) << v;
      for (int c = 0; c < 3; ++c) {
        levels[c].insert(p[c]);
        if (v > 0) {
          EXPECT_GE(p[c], p[c - 3]) << v;
        }
      }
    }
    for (int c = 0; c < 3; ++c) EXPECT_GE(levels[c].size(), 240u) << c;
    EXPECT_EQ(out.data[3 * 255], 255);
    destroyPixmap(ramp);
    destroyPixmap(out);
  }
}

// Strength 0 is the input, sample for sample; 1 the film result; between,
// the image sits between the two.
TEST(FilmLook, StrengthEndsAreTheInputAndTheFilmResult) {
  const film_curves fc = project_film_curves();
  for (const sample_format &f : all_formats) {
    TovuPixmap img = test_image(21, 5, f, 5);
    film_look none, all;
    none.strength = 0.0;
    all.strength = 1.0;
    none.balance_white = all.balance_white = true;
    TovuPixmap a = looked(fc, img, none), b = looked(fc, img, all);
    TovuPixmap balanced = looked(fc, img, make_look(film_process_kind::three_strip, true, 0, 1));
    // Strength 0 gives the input as the process takes it (samples that are
    // not finite replaced).
    take_non_finite(img);
    EXPECT_TRUE(bytes_of(a) == bytes_of(img)) << format_name(f);
    EXPECT_TRUE(bytes_of(b) == bytes_of(balanced)) << format_name(f);
    destroyPixmap(a);
    destroyPixmap(b);
    destroyPixmap(balanced);
    destroyPixmap(img);
  }
}

// Exposure 0 is the bare process; more stops never darken a sample, and
// brighten the image as a whole.
TEST(FilmLook, ExposureBrightensMonotonically) {
  const film_curves fc = project_film_curves();
  for (sample_format f : {sample_format{8, 3}, sample_format{16, 4}}) {
    TovuPixmap img = test_image(31, 11, f, 9);
    TovuPixmap bare = looked(fc, img, film_look());
    TovuPixmap prev = {};
    double prev_mean = -1.0;
    for (double ev : {-3.0, -0.5, 0.0, 0.25, 1.0, 2.5}) {
      film_look look;
      look.exposure = ev;
      TovuPixmap out = looked(fc, img, look);
      if (ev == 0.0) {
        EXPECT_TRUE(bytes_of(out) == bytes_of(bare));
      }
      double mean = 0.0;
      for (int x = 0; x < out.width; ++x)
        for (int y = 0; y < out.height; ++y) {
          const TovuPixel p = getPixel(out, x, y);
          mean += p.r + p.g + p.b;
          if (prev.data) {
            const TovuPixel q = getPixel(prev, x, y);
            EXPECT_TRUE(p.r >= q.r && p.g >= q.g && p.b >= q.b) << ev << " at " << x << "," << y;
          }
        }
      EXPECT_GT(mean, prev_mean) << ev;
      prev_mean = mean;
      if (prev.data) destroyPixmap(prev);
      prev = out;
    }
    destroyPixmap(prev);
    destroyPixmap(bare);
    destroyPixmap(img);
  }
}

// Bands of an image (the engine made ready once) give the whole image's
// bytes for a look that acts pixel by pixel.
TEST(FilmLook, BandsGiveTheWholeImagesBytes) {
  const film_curves fc = project_film_curves();
  const film_look look = make_look(film_process_kind::dye_filter, true, 0.5, 0.6, true);
  TovuPixmap img = test_image(17, 12, {16, 3}, 2);
  TovuPixmap whole = looked(fc, img, look);
  const film_look_run run(fc, look);
  std::string bands;
  for (int row = 0; row < img.height; row += 5) {
    const int rows = std::min(5, img.height - row);
    TovuPixmap band = newPixmap(img.width, rows, 3, 16);
    std::memcpy(band.data, img.data + static_cast<size_t>(row) * img.width * 6,
                static_cast<size_t>(rows) * img.width * 6);
    TovuPixmap out = film_band(run, band);
    bands += bytes_of(out);
    destroyPixmap(out);
  }
  EXPECT_TRUE(bands == bytes_of(whole));
  destroyPixmap(whole);
  destroyPixmap(img);
}
