/*
 * Holds the results of the Film interface byte for byte against the program's own, taken either
 * from film_image on the same samples or from files written by a run of main. test_samples makes
 * the input, expected puts it through film_image on one thread, and the tests give the same
 * samples to Film::process as buffers, a pixmap or an image. tree_curves is the state the tests
 * share, loaded on first use. The last test instead passes bad files and arguments and matches the
 * text of the Error thrown.
 */
#include "test_preamble.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "TovuPixmap.h"
#include "film_access.h"
#include "film_curves.h"
#include "film_run.h"
#include "three_strip_film.h"

namespace {

using three_strip::Buffer;
using three_strip::Error;
using three_strip::Film;
using three_strip::Image;
using three_strip::Look;
using three_strip::SampleType;

int bits(SampleType t) { return three_strip::sample_bytes(t) * 8; }

// Samples covering each type's range, with out-of-range floats, NaN and
// infinity among the float ones so that every way through the engine runs.
std::vector<uint8_t> test_samples(int w, int h, int ch, SampleType t) {
  // The cast comes first so that the whole product is taken in size_t rather than int.
  const size_t n = static_cast<size_t>(w) * h * ch;
  std::vector<uint8_t> b(n * three_strip::sample_bytes(t));
  for (size_t i = 0; i < n; ++i) {
    // Multiplying by a large odd constant scatters neighbouring indices, and the input is the same
    // on each run. For i = 1 this gives 2654435761 >> 7 = 20737779, stored as 243 in a uint8
    // sample.
    const unsigned v = static_cast<unsigned>(i * 2654435761u >> 7);
    if (t == SampleType::uint8) {
      b[i] = static_cast<uint8_t>(v);
    } else if (t == SampleType::uint16) {
      const uint16_t s = static_cast<uint16_t>(v);
      std::memcpy(&b[2 * i], &s, 2);
    } else {
      // Runs from -0.1 (remainder 0) to 1.14875 (remainder 999), so some samples fall on either
      // side of 0 .. 1.
      float f = (v % 1000) / 800.0f - 0.1f;
      // With four channels, samples 5 and 9 are the greens of pixels 1 and 2.
      // FilmOverALoadedSetRunsItsLook counts on exactly these two, so its expected count must
      // follow any change here.
      if (i == 5) f = NAN;
      if (i == 9) f = INFINITY;
      std::memcpy(&b[4 * i], &f, 4);
    }
  }
  return b;
}

// What the program's own run (film_image, which every form of main goes
// through) makes of those samples.
std::vector<uint8_t> expected(const film_curves &curves, const std::vector<uint8_t> &samples, int w,
                              int h, int ch, SampleType t, const film_look &look) {
  TovuPixmap p = newPixmap(w, h, ch, bits(t));
  std::memcpy(p.data, samples.data(), samples.size());
  TovuPixmap r = film_image(curves, p, 1, look);
  // Copied out before r is destroyed; p was handed to film_image and is not touched again here.
  std::vector<uint8_t> out(r.data, r.data + samples.size());
  destroyPixmap(r);
  return out;
}

const film_curves &tree_curves() {
  // Function statics, so the files are read once however many tests ask, and the reference stays
  // good after the return. The check below runs on each call, so a failed load shows in each test
  // that uses the set.
  static film_curves curves;
  static bool loaded = load_film_curves(kCurves, curves, stderr);
  EXPECT_TRUE(loaded);
  return curves;
}

}  // namespace

// Every sample type and channel count, rows padded, in place and into
// another buffer: the bytes of the program's run, the padding untouched.
TEST(FilmApi, BuffersGiveTheProgramsBytes) {
  Look look;
  look.exposure = 0.5;
  look.strength = 0.8;
  // Repeats the numbers of look in the engine's own type. Change both together, or the two sides
  // of the comparison are made with different settings.
  film_look fl;
  fl.exposure = 0.5;
  fl.strength = 0.8;
  const Film plain(kCurves), styled(kCurves, look);
  const int w = 37, h = 5;  // not a whole number of engine blocks
  for (SampleType t : {SampleType::uint8, SampleType::uint16, SampleType::float32})
    for (int ch = 1; ch <= 4; ++ch)
      for (bool with_look : {false, true}) {
        SCOPED_TRACE(std::to_string(bits(t)) + " bits, " + std::to_string(ch) + " channels" +
                     (with_look ? ", look" : ""));
        const Film &film = with_look ? styled : plain;
        const std::vector<uint8_t> samples = test_samples(w, h, ch, t);
        const std::vector<uint8_t> want =
            expected(tree_curves(), samples, w, h, ch, t, with_look ? fl : film_look());
        // An odd amount of padding puts the second row of 16-bit and float samples at an odd
        // offset: three 16-bit channels give a row of 222 bytes and a stride of 235.
        const size_t row = samples.size() / h, stride = row + 13;
        std::vector<uint8_t> padded(stride * h, 0xA5);
        for (int y = 0; y < h; ++y) std::memcpy(&padded[y * stride], &samples[y * row], row);
        Buffer in{padded.data(), w, h, ch, t, static_cast<std::ptrdiff_t>(stride)};

        std::vector<uint8_t> packed(samples.size());
        // Stride 0 means rows that follow each other without padding.
        Buffer out{packed.data(), w, h, ch, t, 0};
        // Must come before the in-place call, which overwrites the input. Three threads here
        // against one in expected also shows that the thread count leaves the bytes alone.
        film.process(in, out, 3);
        EXPECT_TRUE(packed == want);

        film.process(in);  // in place
        for (int y = 0; y < h; ++y) {
          EXPECT_EQ(0, std::memcmp(&padded[y * stride], &want[y * row], row)) << "row " << y;
          // ASSERT ends the test at the first padding byte that changed, where a mismatched row
          // above only records a failure and goes on.
          for (size_t k = row; k < stride; ++k) ASSERT_EQ(padded[y * stride + k], 0xA5);
        }
      }
}

// A file through Image and Film, from the installed-style default of a
// named directory, gives main's file; the exports give main's exports.
TEST(FilmApi, ImagesAndExportsAsMainWritesThem) {
  TempDir dir;
  const std::string chart = std::string(SOURCE_DIR) + "/examples/chart.ppm";
  // The run works inside the temporary directory, so the output names are relative while the chart
  // needs its full path.
  auto r = runMain({"-q", "--curves", kCurves, "--exposure", "-1", chart, "main.ppm"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  r = runMain({"-q", "--curves", kCurves, "--export-cube", "main.cube", "--cube-size", "5",
               "--export-hald", "main.png", "--hald-level", "3"},
              dir.path());
  ASSERT_EQ(r.status, 0) << r.err;

  Look look;
  // One stop down, a gain of 2^-1 = 0.5, to match the --exposure -1 given to main above.
  look.exposure = -1;
  Image img = Image::load(chart);
  Film(kCurves, look).process(img);
  img.save(dir.file("api.ppm"));
  EXPECT_TRUE(readFile(dir.file("api.ppm")) == readFile(dir.file("main.ppm")));

  const Film film(kCurves);
  // Size 5 and level 3 must equal the options of the second run above.
  film.export_cube(dir.file("api.cube"), 5);
  film.export_hald(dir.file("api.png"), 3);
  EXPECT_EQ(readFile(dir.file("api.cube")), readFile(dir.file("main.cube")));
  EXPECT_TRUE(readFile(dir.file("api.png")) == readFile(dir.file("main.png")));
}

// A Film over a curve set the program read itself (as the command line
// makes its own): the look it was given, read back as a Look, the program's
// bytes for it, and the count of samples that were not finite.
TEST(FilmApi, FilmOverALoadedSetRunsItsLook) {
  struct Case {
    film_look look;
    Look want;
  };
  // Case 0 is left untouched on both sides, which checks that the defaults of film_look and Look
  // agree.
  std::vector<Case> cases(4);
  cases[1].look.process = film_process_kind::dye_filter;
  cases[1].look.balance_white = true;
  cases[1].want.process = three_strip::Process::dye_filter;
  cases[1].want.balance_white = true;
  cases[2].look.process = film_process_kind::cheap;
  cases[2].look.exposure = -2.5;
  cases[2].look.log_adjust = true;
  cases[2].want.process = three_strip::Process::cheap;
  cases[2].want.exposure = -2.5;
  cases[2].want.log_adjust = true;
  cases[3].look.fit_range = true;
  cases[3].look.strength = 0.25;
  cases[3].want.fit_range = true;
  cases[3].want.strength = 0.25;
  const int w = 21, h = 4, ch = 4;
  const std::vector<uint8_t> samples = test_samples(w, h, ch, SampleType::float32);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const Film film = three_strip::film_access::over(tree_curves(), kCurves, cases[i].look);
    const Look &got = film.look();
    EXPECT_EQ(got.process, cases[i].want.process);
    EXPECT_EQ(got.balance_white, cases[i].want.balance_white);
    EXPECT_EQ(got.strength, cases[i].want.strength);
    EXPECT_EQ(got.exposure, cases[i].want.exposure);
    EXPECT_EQ(got.log_adjust, cases[i].want.log_adjust);
    EXPECT_EQ(got.fit_range, cases[i].want.fit_range);
    EXPECT_EQ(film.curve_dir(), kCurves);

    TovuPixmap p = newPixmap(w, h, ch, 32);
    std::memcpy(p.data, samples.data(), samples.size());
    // Starts at a value no count can have, so a process call that never writes it fails the check.
    long long non_finite = -1;
    film.process(p, 2, &non_finite);
    EXPECT_EQ(non_finite, 2);
    const std::vector<uint8_t> want =
        expected(tree_curves(), samples, w, h, ch, SampleType::float32, cases[i].look);
    EXPECT_EQ(0, std::memcmp(p.data, want.data(), want.size()));
    destroyPixmap(p);
  }
}

// One Film shared by several threads at once, each with images of its own.
TEST(FilmApi, SeveralThreadsShareOneFilm) {
  const Film film(kCurves);
  const int w = 300, h = 200;
  const std::vector<uint8_t> samples = test_samples(w, h, 3, SampleType::uint16);
  const std::vector<uint8_t> want =
      expected(tree_curves(), samples, w, h, 3, SampleType::uint16, film_look());
  std::vector<std::vector<uint8_t>> outs(6, samples);
  std::vector<std::thread> threads;
  // Each lambda refers to its own element of outs, which stays in place because outs is not
  // resized while the threads run.
  for (auto &o : outs)
    threads.emplace_back([&film, &o] {
      // Both rounds start from the unprocessed samples: o is replaced only after the second, since
      // storing the first result would put the film on twice.
      for (int k = 0; k < 2; ++k) {
        std::vector<uint8_t> mine = o;
        film.process(Buffer{mine.data(), w, h, 3, SampleType::uint16, 0}, 2);
        if (k == 1) o = mine;
      }
    });
  // All threads must have finished before outs is read, and a std::thread destroyed while joinable
  // ends the process.
  for (auto &t : threads) t.join();
  for (const auto &o : outs) EXPECT_TRUE(o == want);
}

// Every fault is an Error naming the file or argument and why; nothing is
// printed and the process goes on.
TEST(FilmApi, FaultsAreThrownNamingTheCause) {
  TempDir dir;
  writeCurveSet(dir.path());
  std::remove(dir.file("curves/xyz_functions/ybar.match").c_str());
  // The set now has one file gone and one malformed; the second case expects the malformed one to
  // be named.
  writeFile(dir.file("curves/filmss/hd.jpg.cv"), "380 1\nabc\n");
  const Film film(kCurves);
  // Large enough for the biggest buffer described below, 4 x 2 pixels of three 16-bit channels, 48
  // bytes.
  uint8_t px[64] = {};
  struct Case {
    // Run later, inside the loop's captures. The lambdas hold references, so dir, film and px must
    // outlive the cases.
    std::function<void()> call;
    // Looked for as a part of what(), so entries ending in a colon leave the rest of the reason
    // open.
    std::string message;
  };
  const std::vector<Case> cases = {
      {[&] { Film f(dir.file("missing")); },
       dir.file("missing") + "/wratten/green61.cv: does not exist"},
      {[&] { Film f(dir.file("curves")); },
       dir.file("curves") + "/filmss/hd.jpg.cv: holds \"abc\", which is not a number"},
      {[&] {
         Look l;
         l.strength = 1.5;
         Film f(kCurves, l);
       },
       "look: strength 1.500000 is outside 0 .. 1"},
      {[&] {
         film.process(Buffer{nullptr, 4, 4, 3, SampleType::uint8, 0});
       },
       "input buffer: no pixels (data is null)"},
      {[&] {
         film.process(Buffer{px, 4, 0, 3, SampleType::uint8, 0});
       },
       "input buffer: 4 x 0 is not an image size"},
      {[&] {
         film.process(Buffer{px, 4, 2, 5, SampleType::uint8, 0});
       },
       "input buffer: 5 channels (1 to 4 are taken)"},
      {[&] {
         // One byte short: a row takes 4 * 3 * 1 = 12.
         film.process(Buffer{px, 4, 2, 3, SampleType::uint8, 11});
       },
       "input buffer: row stride 11 is shorter than a row (12 bytes)"},
      {[&] {
         film.process(Buffer{px, 4, 2, 3, SampleType::uint8, 0},
                      Buffer{px, 4, 2, 3, SampleType::uint16, 0});
       },
       "output buffer: its size, channels or sample type differ from the input's"},
      {[&] {
         film.process(Buffer{px, 2, 2, 3, SampleType::uint8, 0}, -1);
       },
       "threads: -1 is below 0"},
      {[&] { Image::load(dir.file("none.png")); }, dir.file("none.png") + ": "},
      {[&] { film.export_cube(dir.file("no/such/dir/a.cube"), 3); },
       dir.file("no/such/dir/a.cube") + ": "},
      {[&] { film.export_hald(dir.file("h.jpg"), 2); },
       dir.file("h.jpg") + ": a Hald CLUT is written with 16 bits per sample; name it "},
      {[&] { Image(3, 3, 3, SampleType::uint8).save(dir.file("no/such/dir/a.png")); },
       dir.file("no/such/dir/a.png") + ": "},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // Contains none of the expected messages, so a call that returns normally fails the search
    // below.
    std::string what = "(nothing thrown)";
    try {
      c.call();
    } catch (const Error &e) {
      what = e.what();
    }
    // Both captures end before the checks, so that a failure report reaches the terminal and the
    // next case can start its own.
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(what.find(c.message), std::string::npos) << what;
    EXPECT_EQ(err + out, "") << c.message;
  }
}
