// curvetool on small fixture curves: each subcommand's results against the
// toolkit's own operations on the same files, its SVG read back as XML, its
// check against main's own verdicts, and its explanation against the
// engine's collapsed matrix and the film process of main.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>

#include "curve.h"
#include "curve_fixture.h"
#include "film_curves.h"
#include "film_shortcut.h"
#include "film_tables.h"
#include "test_preamble.h"

using curvetest::curveFileText;
using curvetest::gridChannel;
using curvetest::ysOf;

namespace {

RunResult curvetool(const std::vector<std::string> &args, const std::string &cwd) {
  return testutil::runProgram(CURVETOOL_EXE, args, cwd);
}

curvy readCurve(const std::string &path) {
  curvy c;
  c.read_ch(path, 0);
  return c;
}

std::vector<double> xsOf(const curvy &c) {
  std::vector<double> v;
  for (int i = 0; i < c.sz(0); ++i) v.push_back(c.sample_x(0, i));
  return v;
}

// Fixture curves written into `dir`: a.cv from 380 nm, b.cv from 400 nm,
// c.cv from 400 nm with a peak inside, hd.cv a characteristic curve.
void writeFixtures(const TempDir &dir) {
  writeFile(dir.file("a.cv"), curveFileText(gridChannel({1, 2, 3, 4, 5})));
  writeFile(dir.file("b.cv"), curveFileText(gridChannel({10, 20, 30}, 400)));
  writeFile(dir.file("c.cv"), curveFileText(gridChannel({0.2, 0.9, 0.5, 2.5}, 400)));
  writeFile(dir.file("hd.cv"), "-2.9\t0.2\n-2.8\t0.25\n-2.7\t0.4\n");
}

}  // namespace

// Each command's output file holds what the toolkit's operation makes of
// the same input, pair for pair, and ends with a line end.
TEST(Curvetool, EditCommandsGiveTheToolkitsResults) {
  TempDir dir;
  writeFixtures(dir);
  const curvy a = readCurve(dir.file("a.cv")), b = readCurve(dir.file("b.cv"));
  const curvy c = readCurve(dir.file("c.cv"));
  auto with = [](curvy v, const std::function<void(curvy &)> &op) {
    op(v);
    return v;
  };
  const struct {
    std::vector<std::string> args;
    curvy expected;
  } cases[] = {
      {{"scale", "c.cv", "2.5"}, with(c, [](curvy &v) { v.scale(0, 1, 2.5); })},
      {{"scale", "c.cv", "-1e-3"}, with(c, [](curvy &v) { v.scale(0, 1, -1e-3); })},
      {{"fit", "c.cv", "1", "0"}, with(c, [](curvy &v) { v.fit_ch_y(0, 1.0, 0.0); })},
      {{"fit", "c.cv", "10", "-2"}, with(c, [](curvy &v) { v.fit_ch_y(0, 10.0, -2.0); })},
      {{"flip", "c.cv"}, with(c, [](curvy &v) { v.flip_y(0); })},
      {{"mult", "a.cv", "b.cv"}, with(a, [&b](curvy &v) { v.mult_ch(b, 0, 0); })},
      {{"resample", "c.cv", "--step", "5"},
       with(c, [](curvy &v) { v.resample_ch(0, 400, 430, 5); })},
  };
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.args[0] + " " + tc.args[1]);
    std::vector<std::string> args = tc.args;
    args.insert(args.end(), {"-o", "out.cv"});
    RunResult r = curvetool(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string text = readFile(dir.file("out.cv"));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const curvy got = readCurve(dir.file("out.cv"));
    EXPECT_EQ(xsOf(got), xsOf(tc.expected));
    EXPECT_EQ(ysOf(got, 0), ysOf(tc.expected, 0));
  }
}

// The products and resampling by their values: A from 400 nm meets B at
// B's own wavelengths (0 where B has none), and resampling interpolates
// linearly with 0 outside the span.
TEST(Curvetool, ProductsAlignByWavelengthAndResamplingInterpolates) {
  TempDir dir;
  writeFile(dir.file("a400.cv"), curveFileText(gridChannel({1, 2, 3, 4, 5}, 400)));
  writeFile(dir.file("b420.cv"), curveFileText(gridChannel({10, 20, 30}, 420)));
  writeFile(dir.file("r.cv"), "400\t0\n410\t1\n420\t3\n");
  const struct {
    std::vector<std::string> args;
    std::vector<double> xs, ys;
  } cases[] = {
      {{"mult", "a400.cv", "b420.cv"}, {400, 410, 420, 430, 440}, {0, 0, 30, 80, 150}},
      {{"mult", "b420.cv", "a400.cv"}, {420, 430, 440}, {30, 80, 150}},
      {{"resample", "r.cv", "--step", "5", "--from", "390", "--to", "425"},
       {390, 395, 400, 405, 410, 415, 420, 425},
       {0, 0, 0, 0.5, 1, 2, 3, 0}},
      {{"resample", "r.cv", "--step=20"}, {400, 420}, {0, 3}},
  };
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.args[0] + " " + tc.args[1]);
    std::vector<std::string> args = tc.args;
    args.insert(args.end(), {"-o", "-"});
    RunResult r = curvetool(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    writeFile(dir.file("out.cv"), r.out);
    const curvy got = readCurve(dir.file("out.cv"));
    EXPECT_EQ(xsOf(got), tc.xs);
    EXPECT_EQ(ysOf(got, 0), tc.ys);
  }
}

TEST(Curvetool, ShowGivesTheFiguresAndTheToolkitsListing) {
  TempDir dir;
  writeFixtures(dir);
  RunResult r = curvetool({"show", "c.cv", "hd.cv"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "c.cv\n"
                   "  samples  4\n"
                   "  x        400 to 430, step 10\n"
                   "  y        0.2 to 2.5\n"
                   "  peak     2.5 at x 430\n"
                   "  area     4.1 (sum of y)\n"
                   "hd.cv\n"
                   "  samples  3\n"
                   "  x        -2.9 to -2.7, step 0.1\n"
                   "  y        0.2 to 0.4\n"
                   "  peak     0.4 at x -2.7\n"
                   "  area     0.85 (sum of y)\n");

  r = curvetool({"show", "--samples", "c.cv"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  testing::internal::CaptureStdout();
  readCurve(dir.file("c.cv")).print_ch(0);
  const std::string listing = testing::internal::GetCapturedStdout();
  ASSERT_GT(r.out.size(), listing.size());
  EXPECT_EQ(r.out.substr(r.out.size() - listing.size()), listing);

  // A last pair without its line end is not read, as by the program: said.
  writeFile(dir.file("open.cv"), "400\t1\n410\t2");
  r = curvetool({"show", "open.cv"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("samples  1\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err,
            "curvetool: warning: open.cv does not end with a line end, so its last pair is not "
            "read\n");
}

// The SVG is well-formed XML; each curve is one polyline whose points are
// its samples placed on the plot (one mapping for every curve: x to the
// right, y up), with the legend naming its file, and the axis says what x
// is. Drawn by librsvg, the renderer of image viewers, each curve is a thin
// line, not a band.
TEST(Curvetool, PlotIsXmlWhosePolylinesAreTheSamples) {
  TempDir dir;
  writeFixtures(dir);
  writeFile(dir.file("dump.py"), "import sys, xml.etree.ElementTree as ET\n"
                                 "ns = '{http://www.w3.org/2000/svg}'\n"
                                 "root = ET.parse(sys.argv[1]).getroot()\n"
                                 "for p in root.iter(ns + 'polyline'):\n"
                                 "    print(p.get('points'))\n"
                                 "for t in root.iter(ns + 'text'):\n"
                                 "    print('text:' + t.text)\n");
  RunResult r =
      curvetool({"plot", "a.cv", "c.cv", "--label", "A & <a>", "-o", "p.svg"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  r = testutil::runShell("python3 dump.py p.svg", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::vector<std::string> polylines, texts;
  for (std::string line; std::getline(lines, line);)
    (line.rfind("text:", 0) == 0 ? texts : polylines).push_back(line);
  ASSERT_EQ(polylines.size(), 2u);
  // The mapping from the samples of the first curve to its points; the
  // second curve's points must follow it too.
  const char *files[] = {"a.cv", "c.cv"};
  double sx = 0, tx = 0, sy = 0, ty = 0;
  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE(files[n]);
    std::string pairs = polylines[n];
    for (char &ch : pairs)
      if (ch == ',') ch = '\t';
    for (char &ch : pairs)
      if (ch == ' ') ch = '\n';
    writeFile(dir.file("points.cv"), pairs + "\n");
    const curvy drawn = readCurve(dir.file("points.cv"));
    const curvy file = readCurve(dir.file(files[n]));
    const std::vector<double> X = xsOf(drawn), Y = ysOf(drawn, 0);
    const std::vector<double> x = xsOf(file), y = ysOf(file, 0);
    ASSERT_EQ(X.size(), x.size());
    if (n == 0) {
      sx = (X.back() - X.front()) / (x.back() - x.front());
      tx = X.front() - sx * x.front();
      const size_t hi = std::max_element(y.begin(), y.end()) - y.begin();
      sy = (Y[hi] - Y[0]) / (y[hi] - y[0]);
      ty = Y[0] - sy * y[0];
      EXPECT_GT(sx, 0);
      EXPECT_LT(sy, 0);  // up the page
    }
    for (size_t i = 0; i < x.size(); ++i) {
      EXPECT_NEAR(X[i], sx * x[i] + tx, 1e-6) << i;
      EXPECT_NEAR(Y[i], sy * y[i] + ty, 1e-6) << i;
    }
  }
  auto hasText = [&texts](const std::string &t) {
    return std::find(texts.begin(), texts.end(), "text:" + t) != texts.end();
  };
  EXPECT_TRUE(hasText("A & <a>"));
  EXPECT_TRUE(hasText("c.cv"));
  EXPECT_TRUE(hasText("wavelength (nm)"));

  // Rendered: the pixels in the first curve's colour are a line two pixels
  // wide along the plot, a few percent of the plot area at most.
  r = testutil::runShell("rsvg-convert -o p.png p.svg && /usr/bin/convert p.png -fill black "
                         "-opaque '#c0392b' -fill white +opaque black -format '%[fx:mean]' info:",
                         dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const double white = std::stod(r.out);
  EXPECT_GT(white, 0.97) << "the curve covers " << 100 * (1 - white) << " % of the picture";
  EXPECT_LT(white, 0.9999) << "no curve drawn";

  r = curvetool({"plot", "hd.cv", "-o", "hd.svg"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  r = testutil::runShell("python3 dump.py hd.svg", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("text:log10 exposure\n"), std::string::npos) << r.out;
}

// Each curve is drawn in the colour its file name stands for, whatever the
// order of the files (a curve whose name tells none takes a palette colour no
// other curve stands for), and the axes say what the curves are. A
// characteristic curve and a spectral one share no x axis.
TEST(Curvetool, PlotColoursAndLabelsCurvesByWhatTheyAre) {
  TempDir dir;
  writeFixtures(dir);
  ASSERT_EQ(mkdir(dir.file("wratten").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("dyes").c_str(), 0755), 0);
  for (const char *f : {"wratten/green61.cv", "wratten/red25.cv", "dyes/mag.jpg.cv",
                        "dyes/yel.jpg.cv", "blue_bw.cv", "xbar.match"})
    writeFile(dir.file(f), readFile(dir.file("c.cv")));
  writeFile(dir.file("look.py"), "import sys, xml.etree.ElementTree as ET\n"
                                 "ns = '{http://www.w3.org/2000/svg}'\n"
                                 "root = ET.parse(sys.argv[1]).getroot()\n"
                                 "print(' '.join(p.get('stroke') for p in root.iter(ns + "
                                 "'polyline')))\n"
                                 "print(' '.join(p.get('stroke') for p in root.iter(ns + "
                                 "'line') if p.get('stroke-width') == '2'))\n"
                                 "t = [t.text for t in root.iter(ns + 'text')]\n"
                                 "n = int(sys.argv[2])\n"
                                 "print(t[-2 - n] + ' / ' + t[-1 - n])\n");
  const std::string red = "#c0392b", green = "#27ae60", blue = "#2e6fd0";
  struct Case {
    std::vector<std::string> files;
    std::string colours, labels;
  } cases[] = {
      {{"wratten/green61.cv", "wratten/red25.cv"},
       green + " " + red,
       "wavelength (nm) / transmittance"},
      {{"dyes/yel.jpg.cv", "dyes/mag.jpg.cv"}, "#d4a017 #b5338a", "wavelength (nm) / density"},
      {{"a.cv", "blue_bw.cv", "xbar.match"},
       green + " " + blue + " " + red,
       "wavelength (nm) / value"},
      {{"hd.cv"}, red, "log10 exposure / density"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.files[0]);
    std::vector<std::string> args = {"plot", "-o", "p.svg"};
    args.insert(args.end(), c.files.begin(), c.files.end());
    RunResult r = curvetool(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    r = testutil::runShell("python3 look.py p.svg " + std::to_string(c.files.size()), dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.colours + "\n" + c.colours + "\n" + c.labels + "\n");
  }

  RunResult r = curvetool({"plot", "a.cv", "hd.cv", "-o", "mixed.svg"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("curvetool: plot: hd.cv is a characteristic curve", 0), 0u) << r.err;
  EXPECT_FALSE(testutil::fileExists(dir.file("mixed.svg")));
  r = curvetool({"plot", "a.cv", "hd.cv", "--xlabel", "x", "-o", "mixed.svg"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Curvetool, UsageErrorsEndWithStatus2AndFailuresWith1) {
  TempDir dir;
  writeFixtures(dir);
  const std::vector<std::vector<std::string>> usage = {
      {},
      {"frobnicate"},
      {"scale", "c.cv", "2"},
      {"scale", "c.cv", "two", "-o", "x.cv"},
      {"fit", "c.cv", "1", "-o", "x.cv"},
      {"flip", "c.cv", "-o"},
      {"flip", "c.cv", "--bogus", "-o", "x.cv"},
      {"resample", "c.cv", "-o", "x.cv"},
      {"resample", "c.cv", "--step", "0", "-o", "x.cv"},
      {"resample", "c.cv", "--step", "1e-9", "-o", "x.cv"},
      {"plot", "-o", "x.svg"},
      {"show"},
      {"check", "a", "b"},
  };
  for (const auto &args : usage) {
    SCOPED_TRACE(args.empty() ? "(none)" : args[0] + " " + std::to_string(args.size()));
    RunResult r = curvetool(args, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("curvetool: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Try 'curvetool --help'"), std::string::npos) << r.err;
    EXPECT_FALSE(testutil::fileExists(dir.file("x.cv")));
  }

  // Bad input and an output that cannot be written: one line naming the
  // file, status 1, and an existing output left as it was.
  writeFile(dir.file("junk.cv"), "400 1\nabc 2\n");
  writeFile(dir.file("down.cv"), "400\t1\n390\t2\n");
  writeFile(dir.file("off.cv"), "385\t1\n395\t2\n");
  writeFile(dir.file("keep.cv"), "kept\n");
  writeFile(dir.file("huge.cv"), "380\t1e308\n390\t-1e308\n");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } failures[] = {
      {{"show", "none.cv"}, "curvetool: none.cv does not exist or cannot be opened\n"},
      {{"flip", "junk.cv", "-o", "keep.cv"},
       "curvetool: junk.cv holds \"abc\", which is not a number\n"},
      {{"resample", "down.cv", "--step", "5", "-o", "keep.cv"},
       "curvetool: down.cv has x values that do not increase (pair 2), so it cannot be "
       "resampled\n"},
      {{"mult", "off.cv", "b.cv", "-o", "keep.cv"},
       "curvetool: off.cv starts at 385 nm, off the 10 nm grid from 380 nm, so it cannot be "
       "aligned (curvetool resample --step 10 puts it on the grid)\n"},
      {{"flip", "c.cv", "-o", "no/such/dir/out.cv"},
       "curvetool: no/such/dir/out.cv cannot be written: No such file or directory\n"},
      // Results beyond the doubles, which the curve reader would refuse.
      {{"scale", "huge.cv", "1e308", "-o", "keep.cv"},
       "curvetool: keep.cv not written: pair 1 of the result is 380 inf, not a finite number\n"},
      {{"fit", "huge.cv", "1", "0", "-o", "keep.cv"},
       "curvetool: keep.cv not written: pair 1 of the result is 380 -nan, not a finite number\n"},
      {{"scale", "huge.cv", "1e308", "-o", "-"},
       "curvetool: standard output not written: pair 1 of the result is 380 inf, not a finite "
       "number\n"},
  };
  for (const auto &tc : failures) {
    SCOPED_TRACE(tc.args[0] + " " + tc.args[1]);
    RunResult r = curvetool(tc.args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, tc.err);
    EXPECT_EQ(readFile(dir.file("keep.cv")), "kept\n");
  }

  RunResult r = curvetool({"--help"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Usage: curvetool COMMAND", 0), 0u);
  r = curvetool({"--version"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("curvetool (three-strip) ", 0), 0u);
}

// Listings into a device that takes nothing (a full disk): every command
// that writes to standard output fails, saying why, at once or at its close.
TEST(Curvetool, ListingsThatCannotBeWrittenFail) {
  TempDir dir;
  writeFixtures(dir);
  const std::string tool = std::string("'") + CURVETOOL_EXE + "' ";
  const std::string curves = std::string("'") + SOURCE_DIR + "/curves'";
  const std::vector<std::string> commands = {"show a.cv",       "show --samples a.cv",
                                             "check " + curves, "explain " + curves,
                                             "--help",          "flip a.cv -o -"};
  for (const std::string &command : commands) {
    SCOPED_TRACE(command);
    RunResult r = testutil::runShell("(" + tool + command + " >/dev/full)", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "curvetool: standard output cannot be written: No space left on device\n");
  }
}

// The help and the man page name the same commands and options.
TEST(Curvetool, HelpAndManPageAgree) {
  TempDir dir;
  const std::string man = readFile(std::string(SOURCE_DIR) + "/programs/curvetool/curvetool.1");
  const std::string help = curvetool({"--help"}, dir.path()).out;
  for (const char *command :
       {"show", "plot", "mult", "scale", "fit", "flip", "resample", "check", "explain"}) {
    SCOPED_TRACE(command);
    EXPECT_NE(help.find(std::string("  ") + command + " "), std::string::npos);
    EXPECT_NE(man.find(std::string(".B curvetool ") + command), std::string::npos);
  }
  for (const char *option : {"samples", "title", "label", "xlabel", "ylabel", "from", "to", "step",
                             "plot", "output", "help", "version"}) {
    SCOPED_TRACE(option);
    EXPECT_NE(man.find(std::string("\\-\\-") + option), std::string::npos);
  }
}

// check lists, in main's own words, every problem that would stop main:
// each fault alone gives the line main gives, several give all of them.
TEST(Curvetool, CheckReportsWhatMainWouldStopOn) {
  const struct {
    const char *file;
    std::string contents;  // empty: the file is removed
  } faults[] = {
      {"curves/wratten/yellow12.cv", ""},
      {"curves/xyz_functions/xbar.match", "not a curve\n"},
      {"curves/wratten/green61.cv", "380 1\n390 inf\n400 1\n"},
      {"curves/filmss/ortho_ilford.jpg.cv", "385\t1\n395\t1\n"},
      {"curves/xyz_functions/zbar.match", "380\t0\n390\t0\n"},
  };
  std::vector<std::string> lines;
  TempDir all;
  testutil::writeCurveSet(all.path());
  for (const auto &f : faults) {
    SCOPED_TRACE(f.file);
    TempDir dir;
    testutil::writeCurveSet(dir.path());
    for (const TempDir *d : {&dir, &all}) {
      if (f.contents.empty())
        std::remove(d->file(f.file).c_str());
      else
        writeFile(d->file(f.file), f.contents);
    }
    RunResult m = testutil::runMain({"-q", "in.ppm", "out.ppm"}, dir.path());
    ASSERT_EQ(m.status, 1);
    const std::string said = m.out + m.err;  // a missing file is named on stdout
    RunResult r = curvetool({"check"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, said + "curves: 1 problem\n");
    lines.push_back(said);
  }
  // All at once, in reading order; zbar's set is not checked as a set while
  // xbar cannot be read.
  RunResult r = curvetool({"check", all.file("curves")}, all.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "File : " + all.file("curves/wratten/green61.cv") +
                " holds inf, which is not a finite number\n"
                "File : " +
                all.file("curves/wratten/yellow12.cv") +
                " does not exist\n"
                "File : " +
                all.file("curves/xyz_functions/xbar.match") +
                " holds \"not\", which is not a number\n"
                "File : " +
                all.file("curves/filmss/ortho_ilford.jpg.cv") +
                " starts at 385 nm, off the 10 nm grid from 380 nm, so it cannot be aligned\n" +
                all.file("curves") + ": 4 problems\n");

  TempDir good;
  testutil::writeCurveSet(good.path());
  r = curvetool({"check"}, good.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "curves: the curve files are usable\n");
}

namespace {

// The numbers on the first line after `heading` that starts with `label`.
std::vector<double> rowAfter(const std::string &text, const std::string &heading,
                             const std::string &label) {
  size_t at = text.find(heading);
  if (at == std::string::npos) return {};
  at = text.find("\n  " + label + " ", at);
  if (at == std::string::npos) return {};
  const size_t start = at + 3 + label.size(), end = text.find('\n', start);
  std::istringstream line(text.substr(start, end - start));
  std::vector<double> v;
  for (double d; line >> d;) v.push_back(d);
  return v;
}

}  // namespace

// explain shows the engine's own collapsed matrix for the curves, the film
// matrix main builds, and for the swatches the bytes main writes.
TEST(Curvetool, ExplainShowsTheEnginesMatrixAndMainsColours) {
  TempDir dir;
  const std::string curves = kCurves;
  film_curves fc;
  ASSERT_TRUE(load_film_curves(curves, fc, stdout));
  curvy xyz = fc.xyz;
  xyz.fit_y(1.0, 0.0);
  const film_shortcut s = build_film_shortcut(build_film_tables(xyz, fc.wr, fc.ss));
  ASSERT_TRUE(s.usable);

  RunResult r = curvetool({"explain", curves, "--plot", "records.svg"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const char *rows[] = {"red", "green", "blue"};
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(rows[c]);
    const std::vector<double> collapsed = rowAfter(r.out, "Collapsed matrix", rows[c]);
    const std::vector<double> film = rowAfter(r.out, "Film colour matrix", rows[c]);
    ASSERT_EQ(collapsed.size(), 3u) << r.out;
    ASSERT_EQ(film.size(), 3u) << r.out;
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(collapsed[k], s.M[c][k], 1e-8 * std::max(1.0, std::fabs(s.M[c][k])));
      EXPECT_NEAR(film[k], fc.film_mat.get(c, k), 1e-8);
    }
  }

  // The swatches through main, as one 9 x 1 picture.
  const int swatches[9][3] = {{255, 255, 255}, {128, 128, 128}, {0, 0, 0},
                              {255, 0, 0},     {0, 255, 0},     {0, 0, 255},
                              {0, 255, 255},   {255, 0, 255},   {255, 255, 0}};
  std::string ppm = "P6\n9 1\n255\n";
  for (const auto &w : swatches)
    for (int v : w) ppm += static_cast<char>(v);
  writeFile(dir.file("in.ppm"), ppm);
  RunResult m = testutil::runMain({"-q", "--curves", curves, "in.ppm", "out.ppm"}, dir.path());
  ASSERT_EQ(m.status, 0) << m.err;
  const std::string out = readFile(dir.file("out.ppm"));
  const std::string pixels = out.substr(out.size() - 27);
  const char *names[] = {"white", "mid grey", "black",   "red",   "green",
                         "blue",  "cyan",     "magenta", "yellow"};
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(names[i]);
    char want[64];
    std::snprintf(want, sizeof want, "%3d %3d %3d  ->  %3d %3d %3d", swatches[i][0], swatches[i][1],
                  swatches[i][2], static_cast<unsigned char>(pixels[3 * i]),
                  static_cast<unsigned char>(pixels[3 * i + 1]),
                  static_cast<unsigned char>(pixels[3 * i + 2]));
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
  }

  // The plot: one polyline per record.
  r = testutil::runShell("python3 -c \"import sys, xml.etree.ElementTree as E; "
                         "print(len(list(E.parse('records.svg').getroot().iter('{http://www.w3.org/"
                         "2000/svg}polyline'))))\"",
                         dir.path());
  EXPECT_EQ(r.out, "3\n") << r.err;

  // Curves main would stop on: main's message, status 1.
  testutil::writeCurveSet(dir.path());
  std::remove(dir.file("curves/filmss/hd.jpg.cv").c_str());
  r = curvetool({"explain"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "File : curves/filmss/hd.jpg.cv does not exist\n");
}

// An output that is not a regular file is written in place, as main writes
// its images: a device stays a device, a FIFO gets the curve through it, a
// link to a device stays a link.
TEST(Curvetool, OutputThatIsNotARegularFileIsWrittenInPlace) {
  TempDir dir;
  writeFixtures(dir);
  ASSERT_EQ(curvetool({"scale", "c.cv", "0.5", "-o", "want.cv"}, dir.path()).status, 0);
  const std::string want = readFile(dir.file("want.cv"));
  struct stat st;

  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  RunResult r = testutil::runShell("{ timeout 10 cat fifo >got & '" CURVETOOL_EXE
                                   "' scale c.cv 0.5 -o fifo; wait; }",
                                   dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(dir.file("got")), want);
  ASSERT_EQ(lstat(dir.file("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  ASSERT_EQ(symlink("/dev/null", dir.file("null").c_str()), 0);
  EXPECT_EQ(curvetool({"scale", "c.cv", "0.5", "-o", "null"}, dir.path()).status, 0);
  ASSERT_EQ(lstat(dir.file("null").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  if (geteuid() == 0) {
    // A device of its own (the same one as /dev/null).
    ASSERT_EQ(mknod(dir.file("dn").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    EXPECT_EQ(curvetool({"scale", "c.cv", "0.5", "-o", "dn"}, dir.path()).status, 0);
    ASSERT_EQ(lstat(dir.file("dn").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
}
