// --export-cube and --export-hald: the files they write, that their entries
// are the program's own results, the names a Hald refuses, and failed writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "PixFileIO.h"
#include "cube_file.h"
#include "lut_lattice.h"
#include "test_preamble.h"

namespace {

uint16_t sample16(const TovuPixmap &p, long i) {
  uint16_t v;
  std::memcpy(&v, p.data + 2 * i, sizeof v);
  return v;
}

// The grid colours of n points per axis in lattice order, written by the
// test itself (not by lut_lattice) as a 16-bit or an 8-bit PPM: an 8-bit
// image gets each 16-bit grid sample's nearest 8-bit value.
void writeGridImage(const std::string &path, int n, int bps) {
  const long count = (long)n * n * n;
  TovuPixmap p = newPixmap((int)count, 1, 3, bps);
  for (long e = 0; e < count; ++e) {
    const long idx[3] = {e % n, e / n % n, e / n / n};
    for (int c = 0; c < 3; ++c) {
      const long s16 = std::lround(idx[c] * 65535.0 / (n - 1) + 1e-9);
      if (bps == 16) {
        const uint16_t v = (uint16_t)s16;
        std::memcpy(p.data + 2 * (3 * e + c), &v, sizeof v);
      } else {
        p.data[3 * e + c] = (uint8_t)std::lround(s16 / 257.0);
      }
    }
  }
  ASSERT_TRUE(savePixmap(p, path.c_str()));
  destroyPixmap(p);
}

// The program's output for the grid colours, as `main` writes it.
TovuPixmap processedGrid(const TempDir &dir, const std::string &curves, int n, int bps) {
  const std::string in = dir.file("grid" + std::to_string(bps) + ".ppm");
  const std::string out = dir.file("grid" + std::to_string(bps) + "_out.ppm");
  writeGridImage(in, n, bps);
  auto r = runMain({"-q", "--curves", curves, in, out}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  return loadPixmap(out.c_str());
}

struct Cube {
  std::vector<std::string> header;  // every line before the first entry
  std::vector<std::string> entries;
};

Cube readCube(const std::string &path) {
  std::istringstream in(readFile(path));
  Cube cube;
  std::string line;
  while (std::getline(in, line)) {
    const bool entry = !line.empty() && (std::isdigit((unsigned char)line[0]) != 0);
    (entry ? cube.entries : cube.header).push_back(line);
  }
  return cube;
}

// The bundled curves, named with --curves from a directory that has none,
// so that --curves is what finds them.
std::string testCurves(const TempDir &) { return kCurves; }

TEST(LutLattice, GridSamplesAreTheNearestValues) {
  EXPECT_EQ(lattice_sample16(0, 2), 0);
  EXPECT_EQ(lattice_sample16(1, 2), 65535);
  EXPECT_EQ(lattice_sample16(1, 3), 32768);  // 32767.5, halves up
  EXPECT_EQ(lattice_sample16(1, 33), 2048);  // 2047.97
  EXPECT_EQ(lattice_sample16(255, 256), 65535);
  EXPECT_EQ(lattice_sample16(100, 256), 100 * 257);
  // Exact 8-bit colours: every grid value at 256 and 16 points, only the
  // ends and the thirds at 64 (21 / 63 = 85 / 255).
  for (int i = 0; i < 256; ++i) EXPECT_EQ(lattice_sample8(i, 256), i);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(lattice_sample8(i, 16), 17 * i);
  EXPECT_EQ(lattice_sample8(21, 64), 85);
  EXPECT_EQ(lattice_sample8(1, 64), -1);
  EXPECT_EQ(lattice_sample8(1, 33), -1);
  EXPECT_EQ(lattice_sample8(32, 33), 255);

  // Red fastest, blue slowest, rows running on.
  TovuPixmap p = lattice_pixmap16(3, 9);
  ASSERT_EQ(p.width, 9);
  ASSERT_EQ(p.height, 3);
  const long pixel = 1 + 3 * 2 + 9 * 0;  // grid point (1, 2, 0)
  EXPECT_EQ(sample16(p, 3 * pixel), 32768);
  EXPECT_EQ(sample16(p, 3 * pixel + 1), 65535);
  EXPECT_EQ(sample16(p, 3 * pixel + 2), 0);
  destroyPixmap(p);
}

TEST(CubeFile, ValuesHaveSixDecimalsRoundedToNearest) {
  const struct {
    uint16_t sample;
    const char *text;
  } cases[] = {{0, "0.000000"},   {65535, "1.000000"}, {32768, "0.500008"}, {1, "0.000015"},
               {257, "0.003922"}, {2048, "0.031250"},  {65534, "0.999985"}, {12345, "0.188373"}};
  for (const auto &c : cases) {
    char out[9] = {0};
    EXPECT_EQ(format_cube_value(out, c.sample), out + 8);
    EXPECT_STREQ(out, c.text) << c.sample;
  }
}

// The header in the order every reader accepts, and each entry the
// program's own output for the 16-bit grid colour, with --curves.
TEST(LutExport, CubeEntriesAreTheProgramsResultsFor16BitInput) {
  TempDir dir;
  const std::string curves = testCurves(dir);
  for (int n : {2, 3, 5}) {
    auto r =
        runMain({"--curves", curves, "--export-cube", "t.cube", "--cube-size", std::to_string(n)},
                dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("takes around two minutes"), std::string::npos) << r.err;

    Cube cube = readCube(dir.file("t.cube"));
    ASSERT_GE(cube.header.size(), 4u);
    EXPECT_EQ(cube.header[0].rfind("TITLE \"", 0), 0u);
    const size_t size_line = cube.header.size() - 3;
    EXPECT_EQ(cube.header[size_line], "LUT_3D_SIZE " + std::to_string(n));
    EXPECT_EQ(cube.header[size_line + 1], "DOMAIN_MIN 0 0 0");
    EXPECT_EQ(cube.header[size_line + 2], "DOMAIN_MAX 1 1 1");
    for (size_t i = 1; i < size_line; ++i) EXPECT_EQ(cube.header[i][0], '#') << cube.header[i];
    ASSERT_EQ(cube.entries.size(), (size_t)n * n * n);

    TovuPixmap expected = processedGrid(dir, curves, n, 16);
    ASSERT_EQ(expected.bps, 16);
    std::vector<uint16_t> distinct;
    for (size_t e = 0; e < cube.entries.size(); ++e) {
      std::istringstream line(cube.entries[e]);
      for (int c = 0; c < 3; ++c) {
        std::string value;
        line >> value;
        ASSERT_EQ(value.size(), 8u) << cube.entries[e];
        const uint16_t want = sample16(expected, 3 * (long)e + c);
        EXPECT_EQ(std::lround(std::stod(value) * 65535), want) << "entry " << e;
        distinct.push_back(want);
      }
    }
    // The test curves give a look, not a constant.
    std::sort(distinct.begin(), distinct.end());
    EXPECT_GT(std::unique(distinct.begin(), distinct.end()) - distinct.begin(), n);
    destroyPixmap(expected);
  }
}

// Level 3 has 9 points per axis, of which only 0 and 8 are exact 8-bit
// values: those grid colours hold the 8-bit results times 257, every other
// entry the result for 16-bit input. Level 2 is all 8-bit colours.
TEST(LutExport, HaldHoldsThe8BitResultsWhereTheGridColourIsAn8BitColour) {
  TempDir dir;
  const std::string curves = testCurves(dir);
  for (const char *name : {"h.ppm", "h.tif", "h.png", "h.pnm", "h.pam", "h.TIFF", "h.PNG"}) {
    for (int level : {2, 3}) {
      auto r = runMain(
          {"-q", "--curves", curves, "--export-hald", name, "--hald-level", std::to_string(level)},
          dir.path());
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "");
      const int n = level * level, side = n * level;
      TovuPixmap h = loadPixmap(dir.file(name).c_str());
      ASSERT_TRUE(h.data) << name;
      EXPECT_EQ(h.bps, 16);
      EXPECT_EQ(h.spp, 3);
      ASSERT_EQ(h.width, side);
      ASSERT_EQ(h.height, side);

      TovuPixmap from16 = processedGrid(dir, curves, n, 16);
      TovuPixmap from8 = processedGrid(dir, curves, n, 8);
      long exact = 0;
      for (long e = 0; e < (long)n * n * n; ++e) {
        const long idx[3] = {e % n, e / n % n, e / n / n};
        bool all8 = true;
        for (long i : idx) all8 = all8 && (i * 255) % (n - 1) == 0;
        exact += all8;
        for (int c = 0; c < 3; ++c) {
          const long s = 3 * e + c;
          const int want = all8 ? from8.data[s] * 257 : sample16(from16, s);
          ASSERT_EQ(sample16(h, s), want) << name << " level " << level << " entry " << e;
        }
      }
      EXPECT_EQ(exact, level == 2 ? 64 : 8);
      destroyPixmap(h);
      destroyPixmap(from16);
      destroyPixmap(from8);
    }
  }
  // The summary says what the file holds.
  auto r = runMain({"-q", "--curves", curves, "--export-hald", "h.png", "--hald-level", "3"},
                   dir.path());
  EXPECT_EQ(r.err,
            "main: h.png: Hald CLUT of level 3, 27 x 27, 16 bits per sample; 8 of 729 entries "
            "are 8-bit results times 257, the rest results for 16-bit input\n");
}

// A Hald needs 16-bit samples: names whose writer has fewer or other ones
// (JPEG, WebP, the floats of PFM and OpenEXR), the program's own raw
// formats, names that say grey or bitmap (PGM, PBM) and names no writer
// claims are refused before anything is done.
TEST(LutExport, HaldRefusesNamesThatCannotHold16BitColour) {
  TempDir dir;
  const std::string curves = testCurves(dir);
  for (const char *name : {"h.jpg", "h.JPEG", "h.pic", "h.pgm", "h.PGM", "h.pbm", "h.pfm", "h.exr",
                           "h.webp", "h.pix", "hald"}) {
    auto r = runMain({"--curves", curves, "--export-hald", name}, dir.path());
    EXPECT_EQ(r.status, 2) << name;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              std::string("main: --export-hald '") + name +
                  "': a Hald CLUT is written with 16 bits per sample; name it .png, "
                  ".tif, .tiff, .ppm, .pnm or .pam\nTry 'main --help' for more information.\n");
    EXPECT_FALSE(testutil::fileExists(dir.file(name))) << name;
  }
  // Refused before the cube is written too.
  auto r = runMain({"--curves", curves, "--export-cube", "c.cube", "--export-hald", "h.jpg"},
                   dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(testutil::fileExists(dir.file("c.cube")));
}

TEST(LutExport, BothAtOnceQuietAndMissingCurves) {
  TempDir dir;
  const std::string curves = testCurves(dir);
  auto r = runMain({"-q", "--curves", curves, "--export-cube", "c.cube", "--cube-size", "4",
                    "--export-hald", "h.ppm", "--hald-level", "2"},
                   dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "main: c.cube: 3D LUT of 4 points per axis (64 entries), from 16-bit input\n"
                   "main: h.ppm: Hald CLUT of level 2, 8 x 8, 16 bits per sample; 64 of 64 entries "
                   "are 8-bit results times 257, the rest results for 16-bit input\n");
  EXPECT_EQ(readCube(dir.file("c.cube")).entries.size(), 64u);

  auto missing = runMain({"--curves", dir.file("none"), "--export-cube", "m.cube"}, dir.path());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "takes around two minutes for a PAL resolution image\nFile : " +
                             dir.file("none") + "/wratten/green61.cv does not exist\n");
  EXPECT_FALSE(testutil::fileExists(dir.file("m.cube")));
}

// One line naming the file and the reason, status 1; a file that was there
// before is left as it was and no temporary file stays behind.
TEST(LutExport, FailedWritesSayWhyAndLeaveNoPartialFile) {
  TempDir dir;
  const std::string curves = testCurves(dir);
  const std::string q = "-q --curves '" + curves + "' ";
  const struct {
    std::string command;
    std::string file;
    std::string reason;
  } cases[] = {
      {q + "--export-cube nodir/c.cube", "nodir/c.cube", "No such file or directory"},
      {q + "--export-hald nodir/h.png", "nodir/h.png", "No such file or directory"},
      {q + "--export-cube full.cube", "full.cube", "No space left on device"},
      {q + "--export-hald full.png", "full.png", "No space left on device"},
      // A file size limit stops the cube part-way; the old file stays.
      {"trap '' XFSZ; ulimit -f 8; exec '" + std::string(MAIN_EXE) + "' " + q +
           "--export-cube old.cube",
       "old.cube", "File too large"},
      {"trap '' XFSZ; ulimit -f 8; exec '" + std::string(MAIN_EXE) + "' " + q +
           "--export-hald old.ppm --hald-level 8",
       "old.ppm", "File too large"},
  };
  // A name that leads to a device is written directly.
  std::filesystem::create_symlink("/dev/full", dir.file("full.png"));
  std::filesystem::create_symlink("/dev/full", dir.file("full.cube"));
  for (const auto &c : cases) {
    writeFile(dir.file("old.cube"), "old cube\n");
    writeFile(dir.file("old.ppm"), "old image\n");
    const std::string command = c.command.rfind("trap", 0) == 0
                                    ? c.command
                                    : "'" + std::string(MAIN_EXE) + "' " + c.command;
    auto r = runShell(command, dir.path());
    EXPECT_EQ(r.status, 1) << c.command << "\n" << r.err;
    EXPECT_EQ(r.out, "");
    // The save's report names the file and says why, on the last line; an
    // image writer may have named the file before it (the PNG library does).
    std::vector<std::string> lines;
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);) lines.push_back(line);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind(c.file + ": ", 0), 0u) << r.err;
    EXPECT_EQ(lines.back().substr(lines.back().size() - c.reason.size()), c.reason) << r.err;
    for (const std::string &line : lines) EXPECT_NE(line.find(c.file), std::string::npos) << line;
    if (c.file.find(".cube") != std::string::npos) {
      EXPECT_EQ(lines.size(), 1u) << r.err;
    }
    EXPECT_EQ(readFile(dir.file("old.cube")), "old cube\n");
    EXPECT_EQ(readFile(dir.file("old.ppm")), "old image\n");
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
      files += entry.is_regular_file();
    EXPECT_EQ(files, 2) << c.command;  // old.cube and old.ppm, nothing else
  }
}

}  // namespace
