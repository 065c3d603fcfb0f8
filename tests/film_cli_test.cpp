// The whole program on a small image, and the failures the command line shows.
#include <gtest/gtest.h>

#include <sstream>

#include "test_preamble.h"

namespace {

const char *startup = "takes around two minutes for a PAL resolution image\n";

// The test curve set, with x-bar (0, 0.5, 1), y-bar (1, 0.5, 0), z-bar
// (0, 2, 1) at 380..400 nm and film record curves that peak at different
// samples, so that the film matrix is the identity.
void write_small_curves(const std::string &dir) {
  testutil::writeCurveSet(dir);
  writeFile(dir + "/curves/xyz_functions/xbar.match", "380 0\n390 0.5\n400 1\n");
  writeFile(dir + "/curves/xyz_functions/ybar.match", "380 1\n390 0.5\n400 0\n");
  writeFile(dir + "/curves/xyz_functions/zbar.match", "380 0\n390 2\n400 1\n");
  writeFile(dir + "/curves/kodak2393/red_bw.jpg.cv", "380 1\n390 0\n400 0\n");
  writeFile(dir + "/curves/kodak2393/green_bw.jpg.cv", "380 0\n390 1\n400 0\n");
  writeFile(dir + "/curves/kodak2393/blue_bw.jpg.cv", "380 0\n390 0\n400 1\n");
}

std::string ppm(int w, int h, const std::string &samples) {
  return "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" + samples;
}

// The samples of a binary P6 file.
std::string ppm_samples(const std::string &file, int &w, int &h) {
  std::istringstream in(file);
  std::string magic;
  int maxval = 0;
  in >> magic >> w >> h >> maxval;
  in.get();
  EXPECT_EQ(magic, "P6");
  EXPECT_EQ(maxval, 255);
  return file.substr(static_cast<size_t>(in.tellg()));
}

std::string rgb(std::initializer_list<int> v) {
  std::string s;
  for (int x : v) s += static_cast<char>(x);
  return s;
}

}  // namespace

TEST(FilmCommandLine, SmallImageThroughTheWholeProcess) {
  TempDir dir;
  write_small_curves(dir.path());
  writeFile(dir.file("in.ppm"),
            ppm(5, 1, rgb({51, 102, 0, 20, 40, 30, 60, 10, 25, 0, 0, 0, 255, 255, 255})));
  auto r = runMain({"in.ppm", "out.ppm"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, startup);
  int w = 0, h = 0;
  std::string out = ppm_samples(readFile(dir.file("out.ppm")), w, h);
  EXPECT_EQ(w, 5);
  EXPECT_EQ(h, 1);
  // Worked out with a short Python script apart from this code: samples
  // s / 255 rounded to float, the identity film matrix, S = r x + g y + b z'
  // with z' = z / 2, the records 3 S (all filters and sensitivities are 1),
  // each record times its colour-matching function, summed, divided by the
  // sum of x-bar (1.5), rounded to float, clamped and stored as
  // (int)(v * 255 + 0.5). The first red value, 0.7 * 255 = 178.5 in exact
  // arithmetic, lands just below .5 in floating point.
  EXPECT_EQ(out, rgb({178, 255, 204, 130, 140, 155, 205, 80, 192, 0, 0, 0, 255, 255, 255}));
}

TEST(FilmCommandLine, MissingCurveFilesStopBeforeTheImageIsRead) {
  TempDir dir;
  writeFile(dir.file("in.ppm"), ppm(1, 1, rgb({1, 2, 3})));
  auto none = runMain({"in.ppm", "out.ppm"}, dir.path());
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.out.find("curves/wratten/green61.cv"), std::string::npos) << none.out;
  EXPECT_EQ(none.out.rfind(startup, 0), 0u);

  write_small_curves(dir.path());
  std::remove(dir.file("curves/filmss/ortho_ilford.jpg.cv").c_str());
  std::remove(dir.file("in.ppm").c_str());  // would fail the load if it got that far
  auto last = runMain({"in.ppm", "out.ppm"}, dir.path());
  EXPECT_EQ(last.status, 1);
  EXPECT_NE(last.out.find("curves/filmss/ortho_ilford.jpg.cv"), std::string::npos) << last.out;
  EXPECT_EQ(last.err.find("Couldn't load"), std::string::npos);
  EXPECT_FALSE(fileExists(dir.file("out.ppm")));
}

TEST(FilmCommandLine, InputThatCannotBeLoaded) {
  TempDir dir;
  write_small_curves(dir.path());
  // No format's magic, and a name no reader claims.
  writeFile(dir.file("in.xyz"), "a few words\n");
  // One line saying why, then the program's own.
  const std::pair<std::string, std::string> cases[] = {
      {"missing.ppm", "No such file or directory"},
      {"in.xyz", "no image format is read from files ending in \".xyz\""},
  };
  for (const auto &[in, reason] : cases) {
    auto r = runMain({in, "out.ppm"}, dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, startup);
    EXPECT_EQ(r.err, in + ": " + reason + "\nCouldn't load " + in + "\n");
    EXPECT_FALSE(fileExists(dir.file("out.ppm")));
  }
}

TEST(FilmCommandLine, OutputNameNoWriterClaimsIsWrittenAsP6) {
  TempDir dir;
  write_small_curves(dir.path());
  writeFile(dir.file("in.ppm"), ppm(2, 1, rgb({20, 40, 30, 0, 0, 0})));
  auto r = runMain({"in.ppm", "out.film"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  int w = 0, h = 0;
  EXPECT_EQ(ppm_samples(readFile(dir.file("out.film")), w, h), rgb({130, 140, 155, 0, 0, 0}));
}
