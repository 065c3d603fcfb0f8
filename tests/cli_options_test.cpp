// The option form of the command line: what the parser makes of the
// arguments, usage errors, --help and --version, and the statuses of the
// option form against the bare form.
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include <sstream>

#include "options.h"
#include "test_preamble.h"

using namespace cli;

namespace {

// Checks the command line at two levels. Tests of option values call parse_command_line in this
// process through parse(), which drops the messages; tests of messages, statuses and written files
// run the built program in a scratch directory. Runs that should reach an image need curves, from
// writeCurveSet, --curves or a working directory that holds them. The statuses kept apart are 2
// for a usage error, 1 for a run that fails and 255 for a failed load in the bare form.
const std::string kTry = "Try 'main --help' for more information.\n";

// What one parse gives back: the parser's answer, the status it asks for and the filled options
// record. status is -1 when the parser leaves it alone.
struct Parsed {
  bool ok;
  int status;
  cli_options opts;
};

Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "main");
  std::vector<char *> argv;
  // argv points into the strings of args, so args must not grow or change from here until the
  // parser returns. &a[0] gives the writable char * that an argv holds.
  for (std::string &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  Parsed p;
  p.status = -1;
  testing::internal::CaptureStderr();
  p.ok = parse_command_line(static_cast<int>(args.size()), argv.data(), p.opts, p.status);
  // Reading the capture also ends it; without this call the next CaptureStderr would abort, since
  // GoogleTest allows one at a time.
  testing::internal::GetCapturedStderr();
  return p;
}

TEST(CommandLineOptions, ImageModeArgumentsAndOptionsInAnyOrder) {
  Parsed p = parse({"in.ppm", "-q", "out.png", "--threads=3", "--curves", "/data/c"});
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.opts.mode, cli_mode::image);
  EXPECT_FALSE(p.opts.bare);
  EXPECT_TRUE(p.opts.quiet);
  EXPECT_EQ(p.opts.threads, 3);
  EXPECT_EQ(p.opts.curves_dir, "/data/c");
  EXPECT_EQ(p.opts.input, "in.ppm");
  EXPECT_EQ(p.opts.output, "out.png");

  // "--" ends the options: a file may begin with "-".
  p = parse({"-j", "2", "--", "-x.ppm", "--y.ppm"});
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.opts.input, "-x.ppm");
  EXPECT_EQ(p.opts.output, "--y.ppm");

  // Two plain arguments are the bare form; "-" is a stream, not the bare form.
  p = parse({"a.ppm", "b.ppm"});
  ASSERT_TRUE(p.ok);
  EXPECT_TRUE(p.opts.bare);
  // 0 records that no thread count was given; -j itself takes 1 to 1024, so the two cannot be
  // confused.
  EXPECT_EQ(p.opts.threads, 0);
  // Only the first list spells out its type: the loop deduces the element type from it, and the
  // other two convert to it.
  for (auto args : {std::vector<std::string>{"-", "b.ppm"}, {"a.ppm", "-"}, {"-", "-"}}) {
    p = parse(args);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.opts.mode, cli_mode::image);
    EXPECT_FALSE(p.opts.bare);
  }
}

TEST(CommandLineOptions, BatchAndExportModes) {
  Parsed p =
      parse({"-o", "out", "a.ppm", "b.jpg", "--format", ".png", "--progress", "--no-progress"});
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.opts.mode, cli_mode::batch);
  EXPECT_EQ(p.opts.output_dir, "out");
  EXPECT_EQ(p.opts.inputs, (std::vector<std::string>{"a.ppm", "b.jpg"}));
  EXPECT_EQ(p.opts.format, "png");
  EXPECT_EQ(p.opts.progress, progress_mode::off);  // the last one counts
  // Format names in any case, as the writers take extensions.
  for (const char *format : {"PNG", "Tif", "JPEG"}) {
    p = parse({"-o", "out", "a.ppm", "--format", format});
    ASSERT_TRUE(p.ok) << format;
    // The name is kept as typed, so whatever reads format has to allow for capitals.
    EXPECT_EQ(p.opts.format, format);
  }

  p = parse({"--export-cube", "film.cube", "--cube-size", "256", "--export-hald=h.png",
             "--hald-level=2"});
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.opts.mode, cli_mode::export_lut);
  EXPECT_EQ(p.opts.cube_file, "film.cube");
  EXPECT_EQ(p.opts.cube_size, 256);
  EXPECT_EQ(p.opts.hald_file, "h.png");
  EXPECT_EQ(p.opts.hald_level, 2);

  p = parse({"--export-cube", "film.cube"});
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.opts.cube_size, 33);
  EXPECT_EQ(p.opts.hald_level, 8);
  EXPECT_EQ(p.opts.hald_file, "");
}

TEST(CommandLineOptions, SaveOptionsFillTheSaveRecord) {
  Parsed p = parse({"a.ppm", "b.jpg"});
  ASSERT_TRUE(p.ok);
  // The unset values lie outside what the options accept: quality starts at 1, and the PNG level
  // needs -1 because 0 is a real level.
  EXPECT_EQ(p.opts.save.quality, 0);
  EXPECT_EQ(p.opts.save.jpegSubsampling, 0);
  EXPECT_EQ(p.opts.save.tiffCompression, TiffCompression::none);
  EXPECT_EQ(p.opts.save.pngLevel, -1);

  p = parse({"--quality", "1", "--subsampling=4:2:2", "--compression", "LZW", "--png-level", "0",
             "a.ppm", "b.jpg"});
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.opts.save.quality, 1);
  EXPECT_EQ(p.opts.save.jpegSubsampling, 422);
  EXPECT_EQ(p.opts.save.tiffCompression, TiffCompression::lzw);
  EXPECT_EQ(p.opts.save.pngLevel, 0);
  for (auto c : {std::pair<const char *, TiffCompression>{"none", TiffCompression::none},
                 {"deflate", TiffCompression::deflate},
                 {"zip", TiffCompression::deflate},
                 {"ZIP", TiffCompression::deflate},
                 {"jpeg", TiffCompression::jpeg}}) {
    p = parse({"--compression", c.first, "-o", "d", "a.ppm"});
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.opts.save.tiffCompression, c.second) << c.first;
  }
  p = parse({"--quality=100", "--subsampling", "420", "--png-level=9", "-", "b.png"});
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.opts.save.quality, 100);
  EXPECT_EQ(p.opts.save.jpegSubsampling, 420);
  EXPECT_EQ(p.opts.save.pngLevel, 9);
}

TEST(CommandLineOptions, UsageErrorsNameTheOptionAndEndWithStatus2) {
  const struct {
    std::vector<std::string> args;
    std::string line;  // the first line on standard error
  } cases[] = {
      {{"--bogus", "a", "b"}, "main: unrecognized option '--bogus'"},
      {{"-x.ppm", "b.ppm"}, "main: invalid option -- 'x'"},
      {{"a", "b", "-j"}, "main: option requires an argument -- 'j'"},
      {{"a", "b", "--curves"}, "main: option '--curves' requires an argument"},
      {{"--help=yes"}, "main: option '--help' doesn't allow an argument"},
      {{"--export=x"}, "main: option '--export' is ambiguous"},
      {{"-j", "0", "a", "b"},
       "main: invalid thread count '0' for -j/--threads (a whole number from 1 to 1024)"},
      {{"--threads=2x", "a", "b"},
       "main: invalid thread count '2x' for -j/--threads (a whole number from 1 to 1024)"},
      {{"--export-cube", "c.cube", "--cube-size", "1"},
       "main: invalid cube size '1' for --cube-size (2 to 256)"},
      {{"--export-cube", "c.cube", "--cube-size", "257"},
       "main: invalid cube size '257' for --cube-size (2 to 256)"},
      {{"--export-hald", "h.png", "--hald-level", "17"},
       "main: invalid Hald level '17' for --hald-level (2 to 16)"},
      {{"--cube-size", "9"}, "main: --cube-size needs --export-cube or --export-ocio"},
      {{"--hald-level", "9", "--export-cube", "c.cube"},
       "main: --hald-level needs --export-hald, --export-rawtherapee or --export-darktable"},
      {{"-o", "d", "--export-cube", "c.cube"},
       "main: -o/--output-dir cannot be combined with --export-cube"},
      {{"--export-hald", "h.png", "in.ppm"},
       "main: --export-hald takes no image argument ('in.ppm')"},
      {{"-o", "d"}, "main: -o/--output-dir needs at least one input image"},
      {{"--format", "png", "a", "b"}, "main: --format needs -o/--output-dir"},
      {{"-o", "d", "--format", "gif", "a"},
       "main: unknown output format 'gif' for --format (one of ppm, pgm, pnm, pbm, pam, pfm, "
       "png, tif, tiff, jpg, jpeg, pix, pic, exr, webp)"},
      {{"--quality", "0", "a", "b"}, "main: invalid quality '0' for --quality (1 to 100)"},
      {{"--quality=101", "a", "b"}, "main: invalid quality '101' for --quality (1 to 100)"},
      {{"--subsampling", "411", "a", "b"},
       "main: invalid subsampling '411' for --subsampling (444, 422 or 420)"},
      {{"--compression", "lz77", "a", "b"},
       "main: invalid compression 'lz77' for --compression (none, lzw, deflate, zip or jpeg)"},
      {{"--png-level", "10", "a", "b"}, "main: invalid PNG level '10' for --png-level (0 to 9)"},
      {{"--png-level=-1", "a", "b"}, "main: invalid PNG level '-1' for --png-level (0 to 9)"},
      {{"--export-hald", "h.tif", "--compression", "jpeg"},
       "main: --export-hald: a Hald CLUT has 16 bits per sample, and --compression jpeg takes "
       "8-bit images only (use lzw or deflate)"},
      {{"-q", "a"}, "main: expected two image arguments, image_in and image_out (got 1)"},
      {{"-q", "a", "b", "c"}, "main: expected two image arguments, image_in and image_out (got 3)"},
      // An output name no writer claims (the bare form writes PNM for it).
      {{"-q", "a.ppm", "b.xyz"},
       "main: no image format is written to files ending in \".xyz\" (b.xyz; one of ppm, pgm, "
       "pnm, pbm, pam, pfm, png, tif, tiff, jpg, jpeg, pix, pic, exr, webp)"},
      {{"-", "out/b"},
       "main: the output name out/b has no extension to tell its image format (one of ppm, pgm, "
       "pnm, pbm, pam, pfm, png, tif, tiff, jpg, jpeg, pix, pic, exr, webp)"},
  };
  // The directory holds no curves and no images, so the exact messages also show that the
  // arguments are refused first: a run that got to the curves would report a missing one with
  // status 1.
  TempDir dir;
  for (const auto &c : cases) {
    auto r = runMain(c.args, dir.path());
    EXPECT_EQ(r.status, 2) << c.line;
    EXPECT_EQ(r.err, c.line + "\n" + kTry);
    EXPECT_EQ(r.out, "");
  }
}

TEST(CommandLineOptions, HelpAndVersionGoToStandardOutput) {
  TempDir dir;
  for (const char *help : {"-h", "--help"}) {
    auto r = runMain({help}, dir.path());
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // the usage line.
    EXPECT_EQ(r.out.rfind("Usage: main [OPTION]... IMAGE_IN IMAGE_OUT\n", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
  }
  auto r = runMain({"--version"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("main (three-strip) ", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");
}

// The options --help lists: the lines that begin with an option.
std::set<std::string> help_options(const std::string &help) {
  std::set<std::string> found;
  // The indent is 2 to 6 spaces, and the option part stops at the first double space or the line's
  // end. In a line such as "  -j, --threads=N  text" the group holds "-j, --threads=N", so options
  // mentioned in the description are not counted.
  std::regex line("^ {2,6}(-.*?)(  |$)");
  std::regex name("--?[a-z][a-z-]*");
  std::istringstream in(help);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (!std::regex_search(l, m, line)) continue;
    // The iterators below point into this string, so it has to be a named copy that outlives the
    // loop.
    std::string head = m[1];
    for (std::sregex_iterator i(head.begin(), head.end(), name), end; i != end; ++i)
      found.insert(i->str());
  }
  return found;
}

// The options the man page lists: the tags of its OPTIONS section.
std::set<std::string> man_options(const std::string &page) {
  std::set<std::string> found;
  // Searching from from + 1 skips the section's own heading, which would otherwise be found again
  // and give an empty section. If OPTIONS is the last section, to is npos and substr takes the
  // rest; if the heading is missing, substr throws.
  size_t from = page.find(".SH OPTIONS"), to = page.find(".SH", from + 1);
  std::istringstream in(page.substr(from, to - from));
  // The pattern expects bold names with escaped hyphens, as in \fB\-\-threads\fR. The group takes
  // \-\-threads, and the replacement below turns each \- into a plain hyphen to match the help.
  std::regex name(R"(\\fB((\\-)+[a-z][a-z\\-]*)\\fR)");
  bool tag = false;
  for (std::string l; std::getline(in, l);) {
    if (tag)
      for (std::sregex_iterator i(l.begin(), l.end(), name), end; i != end; ++i)
        found.insert(std::regex_replace((*i)[1].str(), std::regex(R"(\\-)"), "-"));
    // Set after the test, so the flag holds for just the line that follows .TP, which carries the
    // tag; option names in the description lines are passed over.
    tag = l == ".TP";
  }
  return found;
}

TEST(CommandLineOptions, ManPageListsTheOptionsOfTheHelp) {
  TempDir dir;
  auto help = runMain({"--help"}, dir.path());
  const std::set<std::string> listed = help_options(help.out);
  // Two empty sets would be equal too, so the count makes sure that the patterns found the
  // options. A new option changes this number as well as the help and the man page.
  EXPECT_EQ(listed.size(), 39u);  // 5 short and 34 long names
  EXPECT_EQ(man_options(readFile(std::string(SOURCE_DIR) + "/programs/main/main.1")), listed);
}

// A failed load is 255 in the bare form only; the option form says 1.
TEST(CommandLineOptions, OptionFormNeverExits255) {
  TempDir dir;
  // With the curves in place the run gets as far as loading the image, whose failure is what the
  // statuses tell apart.
  testutil::writeCurveSet(dir.path());
  auto bare = runMain({"missing.ppm", "out.ppm"}, dir.path());
  EXPECT_EQ(bare.status, 255);
  for (auto args : {std::vector<std::string>{"-q", "missing.ppm", "out.ppm"},
                    {"--", "missing.ppm", "out.ppm"},
                    {"missing.ppm", "out.ppm", "-j", "1"}}) {
    auto r = runMain(args, dir.path());
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, "missing.ppm: No such file or directory\nCouldn't load missing.ppm\n");
  }
  auto quiet = runMain({"-q", "missing.ppm", "out.ppm"}, dir.path());
  EXPECT_EQ(quiet.out, "");
}

// The option forms refuse an output that is the input, by any name, and
// name the program as it was invoked; the bare form keeps its ways.
TEST(CommandLineOptions, OptionFormsRefuseTheInputAsOutputAndSayTheProgramsName) {
  TempDir dir;
  testutil::writeCurveSet(dir.path());
  const std::string image = "P6 2 2 255\n" + std::string(12, '\x40');
  writeFile(dir.file("in.ppm"), image);
  // A hard link is the same file under an unrelated name, so comparing the paths as text would
  // miss it.
  ASSERT_EQ(link(dir.file("in.ppm").c_str(), dir.file("same.ppm").c_str()), 0);
  const std::string named = dir.file("three-strip");
  ASSERT_EQ(symlink(MAIN_EXE, named.c_str()), 0);
  for (const char *out : {"in.ppm", "./in.ppm", "same.ppm"}) {
    auto r = testutil::runProgram(named, {"-q", "in.ppm", out}, dir.path());
    EXPECT_EQ(r.status, 1) << out;
    EXPECT_EQ(r.err, "three-strip: the output " + std::string(out) +
                         " is the input in.ppm itself; nothing written\n");
  }
  // A refusal that came only after the output was opened for writing could have emptied the input.
  EXPECT_EQ(readFile(dir.file("in.ppm")), image);

  auto r = testutil::runProgram(named, {"--bogus"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "three-strip: unrecognized option '--bogus'\n"
                   "Try 'three-strip --help' for more information.\n");
  // The directory out does not exist beforehand, so the batch has to make it. The summary line
  // appears in spite of -q.
  r = testutil::runProgram(named, {"-q", "-o", "out", "in.ppm"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "three-strip: 1 written, 0 failed\n");

  // The bare form: PNM under a name no writer claims, with the note, and
  // the output written when it is the input.
  r = testutil::runProgram(named, {"in.ppm", "out.xyz"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "out.xyz: no image format is written to files ending in \".xyz\"; written as "
                   "binary PNM\n");
  EXPECT_EQ(readFile(dir.file("out.xyz")).substr(0, 2), "P6");
  // This run comes last because same.ppm is a link to in.ppm, so it may alter the input of the
  // runs above. The bytes can match out.xyz only if the input is read before it is overwritten.
  r = testutil::runProgram(named, {"in.ppm", "same.ppm"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(dir.file("same.ppm")), readFile(dir.file("out.xyz")));
}

// The option form gives the bytes of the bare form, whatever the thread count;
// --curves finds the curves from any directory.
TEST(CommandLineOptions, ThreadsQuietAndCurvesKeepTheBytes) {
  TempDir dir;
  std::string raster;
  for (int i = 0; i < 40 * 30 * 3; ++i) raster += static_cast<char>(i * 41 % 256);
  writeFile(dir.file("in.ppm"), "P6 40 30 255\n" + raster);
  // Run from the source tree, where the bare form finds curves/ by itself, so the image paths have
  // to lead back to the scratch directory.
  auto bare = runMain({dir.file("in.ppm"), dir.file("bare.ppm")}, SOURCE_DIR);
  ASSERT_EQ(bare.status, 0) << bare.err;
  const std::string curves = kCurves;
  for (const char *threads : {"1", "4"}) {
    auto r = runMain({"-q", "-j", threads, "--curves", curves, "in.ppm", "opt.ppm"}, dir.path());
    // Both thread counts write the same opt.ppm, so a failed run must stop the test here, or the
    // file left by the run before would be compared.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFile(dir.file("opt.ppm")), readFile(dir.file("bare.ppm"))) << threads;
  }
  auto missing = runMain({"--curves", dir.file("none"), "in.ppm", "x.ppm"}, dir.path());
  EXPECT_EQ(missing.status, 1);
  // The directory given to --curves takes the place of curves in the name. The line is on standard
  // error here, while the bare form prints it on standard output.
  EXPECT_EQ(missing.err, "File : " + dir.file("none") + "/wratten/green61.cv does not exist\n");
}

}  // namespace
