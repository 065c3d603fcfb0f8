// The look options on the command line: their usage errors, and that every
// form (one image, in bands, a stream, a batch, the LUT exports) gives the
// same look.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>

#include "PixFileIO.h"
#include "test_util.h"

using testutil::readFile;
using testutil::runMain;
using testutil::runShell;
using testutil::TempDir;
using testutil::writeFile;

namespace {

// The runs start in a temporary directory, so the curves have to be named by their path in the
// source tree.
const std::string kCurves = std::string(SOURCE_DIR) + "/curves";

// A 16-bit or 8-bit PPM whose pixels run through many colours.
std::string test_ppm(int w, int h, int bps) {
  std::string s = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n" +
                  (bps == 8 ? "255" : "65535") + "\n";
  for (int i = 0; i < w * h * 3; ++i) {
    // Samples step by 7919 and whole pixels by a further 104729, so the channels don't move
    // together. Sample 1 is 7919 = 0x1EEF: bytes 1E EF at 16 bits, just 1E at 8 bits. Unsigned
    // overflow does no harm, as 65536 divides the range it wraps at.
    const unsigned v = (i * 7919u + (i / 3) * 104729u) % 65536u;
    if (bps == 8)
      s += static_cast<char>(v >> 8);
    else {
      // PPM stores 16-bit samples with the high byte first.
      s += static_cast<char>(v >> 8);
      s += static_cast<char>(v & 255);
    }
  }
  return s;
}

// Puts the look options before the file arguments. An empty look gives the plain conversion that
// the others are compared with.
std::vector<std::string> with(std::vector<std::string> look, std::vector<std::string> rest) {
  std::vector<std::string> all = {"-q", "--curves", kCurves};
  all.insert(all.end(), look.begin(), look.end());
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

}  // namespace

TEST(LookOptions, BadValuesNameTheOptionAndItsRange) {
  TempDir dir;
  const struct {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{"--balance", "grey"}, "invalid balance 'grey' for --balance (white or none)"},
      {{"--strength", "1.5"}, "invalid strength '1.5' for --strength (a number from 0 to 1)"},
      {{"--strength", "-0.1"}, "invalid strength '-0.1' for --strength (a number from 0 to 1)"},
      {{"--strength", "nan"}, "invalid strength 'nan' for --strength (a number from 0 to 1)"},
      {{"--strength=0.5x"}, "invalid strength '0.5x' for --strength (a number from 0 to 1)"},
      {{"--exposure", "11"},
       "invalid exposure '11' for --exposure (a number of stops from -10 to 10)"},
      {{"--exposure", ""}, "invalid exposure '' for --exposure (a number of stops from -10 to 10)"},
      {{"--process", "sepia"},
       "invalid process 'sepia' for --process (three-strip, dye-filter or cheap)"},
      {{"--export-darktable", "look.xml"},
       "--export-darktable 'look.xml': name the style FILE.dtstyle"},
      {{"--export-rawtherapee", ".pp3"}, "--export-rawtherapee '.pp3': name the profile FILE.pp3"},
      {{"--fit-range", "--export-cube", "a.cube"},
       "--fit-range cannot be written into --export-cube: it rescales by the range of each image"},
      {{"--fit-range", "--export-hald", "a.png"},
       "--fit-range cannot be written into --export-hald: it rescales by the range of each image"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = c.args;
    // Rows whose second argument is an export option run as they stand; the others get an input
    // and an output, even "--strength=0.5x", whose single argument the size test catches before
    // args[1] is read. No in.ppm exists, so the usage error has to come before the input is
    // opened.
    if (args.size() < 2 || args[1].rfind("--export-", 0) != 0) {
      args.push_back("in.ppm");
      args.push_back("out.ppm");
    }
    auto r = runMain(args, dir.path());
    EXPECT_EQ(r.status, 2) << c.message;
    // The full text is compared, so a second message or a missing hint fails too.
    EXPECT_EQ(r.err,
              std::string("main: ") + c.message + "\nTry 'main --help' for more information.\n");
    EXPECT_EQ(r.out, "");
  }
}

// One image whole, in bands, through a stream, in a batch: the same bytes.
TEST(LookOptions, EveryFormGivesTheSameLook) {
  TempDir dir;
  // At 16 bits even a difference of one step between two processing paths changes the bytes.
  writeFile(dir.file("in.ppm"), test_ppm(40, 30, 16));
  const std::vector<std::vector<std::string>> looks = {
      {"--balance", "white", "--strength", "0.7", "--exposure", "0.5"},
      {"--process", "dye-filter", "--log-adjust"},
      {"--process=cheap", "--exposure=-1"},
      {"--fit-range", "--balance=white"},
  };
  for (const auto &look : looks) {
    SCOPED_TRACE(look[0] + " " + look[1]);
    auto whole = runMain(with(look, {"in.ppm", "whole.ppm"}), dir.path());
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::string want = readFile(dir.file("whole.ppm"));
    auto bare = runMain(with({}, {"in.ppm", "bare.ppm"}), dir.path());
    // Without this check, options that were silently ignored would pass, since all forms would
    // then agree on the plain result.
    EXPECT_NE(want, readFile(dir.file("bare.ppm")));

    // The shell splits this string at spaces, which works because no look option above contains
    // one.
    std::string cmd = std::string(MAIN_EXE) + " -q --curves " + kCurves;
    for (const std::string &a : look) cmd += " " + a;
    // This differs from the whole-image run by the variable and the output name, so any difference
    // in the bytes comes from the way the image is processed.
    auto bands = runShell("TOVU_BANDED_FROM_PIXELS=0 " + cmd + " in.ppm bands.ppm", dir.path());
    EXPECT_EQ(bands.status, 0) << bands.err;
    EXPECT_TRUE(readFile(dir.file("bands.ppm")) == want);
    // Braces: the runner's own redirections then act on the group.
    auto stream = runShell(
        "cat in.ppm in.ppm > two.ppm && { " + cmd + " - - < two.ppm > stream.ppm; }", dir.path());
    EXPECT_EQ(stream.status, 0) << stream.err;
    // Two images went in one after the other, so the same result must come out twice with nothing
    // between.
    EXPECT_TRUE(readFile(dir.file("stream.ppm")) == want + want);
    auto batch = runMain(with(look, {"-o", "batch", "in.ppm"}), dir.path());
    EXPECT_EQ(batch.status, 0) << batch.err;
    // The batch keeps the input's name inside the output directory.
    EXPECT_TRUE(readFile(dir.file("batch/in.ppm")) == want);
  }
}

// The cube's entries are the program's results, with the look, for the
// 16-bit grid colours; a Hald of level 16 is the look of every 8-bit colour.
TEST(LookOptions, ExportsCarryTheLook) {
  TempDir dir;
  const int n = 5;
  std::string grid = "P6\n" + std::to_string(n * n * n) + " 1\n65535\n";
  for (int e = 0; e < n * n * n; ++e) {
    // The first channel runs fastest, the order the cube's lines are compared in: entry 7 with n =
    // 5 gives 2, 1, 0.
    const int idx[3] = {e % n, e / n % n, e / n / n};
    for (int i : idx) {
      // Grid steps are rounded to the nearest 16-bit value: step 1 of 4 is 16383.75, stored as
      // 16384.
      const long v = std::lround(i * 65535.0 / (n - 1));
      grid += static_cast<char>(v >> 8);
      grid += static_cast<char>(v & 255);
    }
  }
  writeFile(dir.file("grid.ppm"), grid);
  const std::vector<std::vector<std::string>> looks = {
      {"--balance", "white", "--strength", "0.6", "--exposure", "-0.5"},
      {"--process", "dye-filter"},
      {"--process", "cheap", "--log-adjust"},
  };
  for (const auto &look : looks) {
    SCOPED_TRACE(look[0] + " " + look[1]);
    // The cube size has to equal n, or the entries would not line up with the pixels of the grid
    // image.
    auto r = runMain(with(look, {"--export-cube", "t.cube", "--cube-size", std::to_string(n)}),
                     dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    auto g = runMain(with(look, {"grid.ppm", "grid_out.ppm"}), dir.path());
    ASSERT_EQ(g.status, 0) << g.err;
    TovuPixmap want = loadPixmap(dir.file("grid_out.ppm").c_str());
    ASSERT_TRUE(want.data);
    std::istringstream cube(readFile(dir.file("t.cube")));
    std::string line;
    long e = 0;
    while (std::getline(cube, line)) {
      // Only lines that start with a digit count as entries, which passes over blank lines and
      // keywords.
      if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
      std::istringstream values(line);
      for (int c = 0; c < 3; ++c) {
        double v;
        values >> v;
        uint16_t s;
        // Entry e is pixel e of the one-row image, so entry 7, channel 1 is sample 22, at byte 44.
        // memcpy avoids any demand on alignment.
        std::memcpy(&s, want.data + 2 * (3 * e + c), 2);
        // The cube's decimals must be fine enough to give back the exact 16-bit sample.
        EXPECT_EQ(std::lround(v * 65535), s) << "entry " << e;
      }
      ++e;
    }
    // The count must be 125; a cube with no entries would otherwise pass without a single
    // comparison.
    EXPECT_EQ(e, n * n * n);
    destroyPixmap(want);
  }
}
