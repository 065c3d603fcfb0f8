// Batch mode: every input into the output directory with the bytes of a
// single run, failures reported and counted without stopping the batch, and
// outputs that would destroy something refused.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "batch_outputs.h"
#include "test_preamble.h"

using namespace cli;

namespace {

// A w x h P6 image whose samples vary with x, y and `seed`.
std::string ppm(int w, int h, int seed) {
  // A top value of 255 means one byte per sample, so the body is exactly w * h * 3 bytes after the
  // header.
  std::string s = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The mask wraps the sums into a byte: x = 40 with seed 3 gives 280 + 93 = 373, stored as
      // 117. The seed enters each channel with a different weight, so pictures of different seeds
      // differ in more than brightness.
      s += static_cast<char>((x * 7 + seed * 31) & 255);
      s += static_cast<char>((y * 5 + seed * 17) & 255);
      s += static_cast<char>(((x ^ y) + seed) & 255);
    }
  return s;
}

// The output of a single run of `input` (absolute) into `output`.
std::string single_run(const std::string &input, const std::string &output) {
  // No --curves is given, so the run has to start in the source directory, where the curves/
  // directory is found. That is why both paths must be absolute.
  testutil::RunResult r = runMain({input, output}, SOURCE_DIR);
  // Not fatal: a failed run is recorded here with its messages, and the caller's comparison still
  // goes ahead on whatever the output holds.
  EXPECT_EQ(r.status, 0) << r.err;
  return readFile(output);
}

// Gives the last line without its newline. For "a\nb\n", end is 3 (the final newline left out),
// the search back from 2 finds the newline at 1, and one character from 2 is taken: "b". With no
// earlier newline, start is npos, and the unsigned end - npos - 1 wraps round to end, so the text
// is taken from its beginning.
std::string last_line(const std::string &text) {
  size_t end = text.size() - (text.empty() || text.back() != '\n' ? 0 : 1);
  size_t start = text.rfind('\n', end ? end - 1 : 0);
  return text.substr(start == std::string::npos || end == 0 ? 0 : start + 1, end - start - 1);
}

TEST(BatchOutputs, NamesInTheDirectoryWithTheFormatsExtension) {
  // The rows fix what counts as the extension: the last one alone is replaced (x.tar.tif keeps
  // .tar), a dot in a directory name does not count (a.b/frame), and neither does a leading dot
  // (.hidden gains .png). An empty format keeps the input's name whole.
  struct Case {
    const char *dir, *input, *format, *expected;
  } cases[] = {
      {"out", "a/b/frame1.ppm", "", "out/frame1.ppm"},
      {"out/", "frame1.ppm", "", "out/frame1.ppm"},
      {"out", "a/frame1.ppm", "png", "out/frame1.png"},
      {"out", "a.b/frame", "jpg", "out/frame.jpg"},
      {"out", "x.tar.tif", "ppm", "out/x.tar.ppm"},
      {"out", ".hidden", "png", "out/.hidden.png"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(batch_output_path(c.dir, c.input, c.format), c.expected) << c.input;
}

// Output names that differ but are one file (a link in DIR to another
// output's name, a hard link) clash as one name does.
TEST(BatchOutputs, RefusesOutputNamesThatAreOneFile) {
  const struct {
    const char *what;
    int (*make)(const char *from, const char *to);
  } cases[] = {{"symbolic link", symlink}, {"hard link", link}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string out = dir.file("out");
    for (const char *d : {"out", "x", "y"}) ASSERT_EQ(mkdir(dir.file(d).c_str(), 0777), 0);
    for (const char *f : {"x/a.ppm", "y/b.ppm", "out/b.ppm"}) writeFile(dir.file(f), "");
    ASSERT_EQ(c.make(c.make == symlink ? "b.ppm" : dir.file("out/b.ppm").c_str(),
                     dir.file("out/a.ppm").c_str()),
              0);
    std::vector<batch_job> jobs = plan_batch({dir.file("x/a.ppm"), dir.file("y/b.ppm")}, out, "");
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].refusal, "");
    EXPECT_EQ(jobs[1].refusal, "its output " + out + "/b.ppm is the same file as " + out +
                                   "/a.ppm, the output of " + dir.file("x/a.ppm"));
  }
}

TEST(BatchOutputs, RefusesClashingNamesAndOutputsThatAreInputs) {
  TempDir dir;
  const std::string out = dir.file("out");
  ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
  ASSERT_EQ(mkdir(dir.file("a").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(dir.file("b").c_str(), 0777), 0);
  // The files are empty: the plan is judged by names and places, with no image read.
  for (const char *f : {"a/x.ppm", "b/x.ppm", "out/y.ppm", "a/y.png"}) writeFile(dir.file(f), "");
  std::vector<batch_job> jobs = plan_batch(
      {dir.file("a/x.ppm"), dir.file("b/x.ppm"), dir.file("out/y.ppm"), dir.file("a/y.png")}, out,
      "ppm");
  // Fatal, because the checks below index four jobs.
  ASSERT_EQ(jobs.size(), 4u);
  // The first input to claim a name keeps it; b/x.ppm, which comes later, is the one refused.
  EXPECT_EQ(jobs[0].refusal, "");
  EXPECT_EQ(jobs[1].refusal,
            "its output " + out + "/x.ppm is also the output of " + dir.file("a/x.ppm"));
  EXPECT_EQ(jobs[2].refusal, "its output " + out + "/y.ppm is the input itself");
  // A refused job still holds its name. out/y.ppm was refused as its own output, yet a/y.png,
  // which becomes out/y.ppm by the format, is refused against it; otherwise it would overwrite an
  // input.
  EXPECT_EQ(jobs[3].refusal,
            "its output " + out + "/y.ppm is also the output of " + dir.file("out/y.ppm"));
}

TEST(Batch, EveryInputWrittenWithTheBytesOfASingleRun) {
  TempDir dir;
  std::vector<std::string> inputs;
  // Width and seed both change with i, so an output written under another input's name would show
  // in its bytes.
  for (int i = 0; i < 12; ++i) {
    inputs.push_back(dir.file("f" + std::to_string(i) + ".ppm"));
    writeFile(inputs.back(), ppm(40 + i, 30, i));
  }
  // A large image takes the engine's threads.
  inputs.push_back(dir.file("large.ppm"));
  writeFile(inputs.back(), ppm(1024, 1024, 3));
  // Both runs write into the same directory, so the byte comparison after the loop sees what the
  // four-thread run left there. The one-thread run is held to its status and summary.
  for (const char *threads : {"1", "4"}) {
    std::vector<std::string> args = {"-q", "-j", threads, "-o", dir.file("out")};
    args.insert(args.end(), inputs.begin(), inputs.end());
    testutil::RunResult r = runMain(args, SOURCE_DIR);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // Twelve small images and the large one. The summary goes to standard error and is shown even
    // with -q.
    EXPECT_EQ(r.err, "main: 13 written, 0 failed\n");
  }
  for (const std::string &in : inputs) {
    std::string name = in.substr(in.rfind('/') + 1);
    EXPECT_EQ(readFile(dir.file("out/" + name)), single_run(in, dir.file("single.ppm"))) << name;
  }
  // Another format: the bytes of a single run to that name.
  testutil::RunResult r =
      runMain({"-q", "--format", "png", "-o", dir.file("png"), inputs[0]}, SOURCE_DIR);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(dir.file("png/f0.png")), single_run(inputs[0], dir.file("single.png")));
}

TEST(Batch, FailuresAreReportedCountedAndTheRestWritten) {
  TempDir dir;
  writeFile(dir.file("good.ppm"), ppm(8, 8, 1));
  writeFile(dir.file("text.ppm"), "not an image\n");
  writeFile(dir.file("text.jpg"), "not an image\n");
  writeFile(dir.file("short.ppm"), "P6\n8 8\n255\nabc");
  writeFile(dir.file("notes.txt"), "");
  writeFile(dir.file("tiny.pix"), "too short");
  ASSERT_EQ(mkdir(dir.file("a").c_str(), 0777), 0);
  writeFile(dir.file("a/good.ppm"), ppm(8, 8, 2));
  writeFile(dir.file("out/self.ppm"), ppm(4, 4, 3));
  const std::string self = dir.file("out/self.ppm");
  testutil::RunResult r =
      runMain({"-q", "-o", dir.file("out"), dir.file("good.ppm"), dir.file("missing.ppm"),
               dir.file("text.ppm"), dir.file("text.jpg"), dir.file("notes.txt"), dir.path(),
               dir.file("a/good.ppm"), self, dir.file("short.ppm"), dir.file("tiny.pix")},
              SOURCE_DIR);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  for (const std::string &expected : {
           "Couldn't load " + dir.file("missing.ppm") + ": No such file or directory\n",
           "Couldn't load " + dir.file("tiny.pix") + ": PIX header is cut short at 9 of 256 bytes",
           "Couldn't load " + dir.file("text.ppm") + ": not a PNM image",
           "Couldn't load " + dir.file("text.jpg") + ": JPEG: Not a JPEG file",
           "Couldn't load " + dir.file("notes.txt") +
               ": no image format is read from files ending in \".txt\"\n",
           "Couldn't process " + dir.path() + ": it is a directory (-r/--recursive walks it)\n",
           "Couldn't process " + dir.file("a/good.ppm") + ": its output " +
               dir.file("out/good.ppm") + " is also the output of " + dir.file("good.ppm") + "\n",
           "Couldn't process " + self + ": its output " + self + " is the input itself\n",
           "Couldn't load " + dir.file("short.ppm") + ": PNM raster is truncated",
       })
    EXPECT_NE(r.err.find(expected), std::string::npos) << expected << "\nin:\n" << r.err;
  EXPECT_EQ(last_line(r.err), "main: 1 written, 9 failed");
  EXPECT_EQ(readFile(dir.file("out/good.ppm")),
            single_run(dir.file("good.ppm"), dir.file("single.ppm")));
  EXPECT_EQ(readFile(self), ppm(4, 4, 3));
  EXPECT_FALSE(fileExists(dir.file("out/missing.ppm")));
}

// -r walks the directories given and writes the same tree under DIR, each
// output the bytes of a single run. Left out: hidden names, symbolic links
// to directories (one here would loop) and DIR itself inside the tree, so
// that a second run over the same tree writes the same files again.
TEST(Batch, RecursiveWritesTheSameTreeUnderDir) {
  TempDir dir;
  for (const char *d : {"dt", "dt/a", "dt/a/b", "dt/.cache"})
    ASSERT_EQ(mkdir(dir.file(d).c_str(), 0777), 0);
  writeFile(dir.file("dt/one.ppm"), ppm(8, 6, 1));
  writeFile(dir.file("dt/a/b/two.ppm"), ppm(6, 8, 2));
  writeFile(dir.file("dt/.cache/three.ppm"), ppm(4, 4, 3));
  writeFile(dir.file("loose.ppm"), ppm(5, 5, 4));
  ASSERT_EQ(symlink("../..", dir.file("dt/a/b/up").c_str()), 0);
  ASSERT_EQ(symlink("one.ppm", dir.file("dt/link.ppm").c_str()), 0);
  const std::string out = dir.file("dt/out");
  for (int run = 0; run < 2; ++run) {
    testutil::RunResult r =
        runMain({"-q", "-r", "--format", "png", "-o", out, dir.file("dt/"), dir.file("loose.ppm")},
                SOURCE_DIR);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "main: 4 written, 0 failed\n");
  }
  std::vector<std::string> written;
  for (const auto &e : std::filesystem::recursive_directory_iterator(out))
    written.push_back(e.path().string().substr(out.size() + 1));
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"dt", "dt/a", "dt/a/b", "dt/a/b/two.png",
                                               "dt/link.png", "dt/one.png", "loose.png"}));
  EXPECT_EQ(readFile(out + "/dt/a/b/two.png"),
            single_run(dir.file("dt/a/b/two.ppm"), dir.file("single.png")));
  EXPECT_EQ(readFile(out + "/dt/link.png"), readFile(out + "/dt/one.png"));

  // "." puts the tree straight under DIR; the usual checks hold on every
  // output: one that is an input is refused, and so is a directory on the
  // way that is a symbolic link.
  std::filesystem::remove_all(out);
  const std::string curves = std::string(SOURCE_DIR) + "/curves";
  ASSERT_EQ(mkdir(dir.file("elsewhere").c_str(), 0777), 0);
  ASSERT_EQ(symlink(dir.file("elsewhere").c_str(), dir.file("o2").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("o3").c_str(), 0777), 0);
  ASSERT_EQ(symlink(dir.file("elsewhere").c_str(), dir.file("o3/a").c_str()), 0);
  testutil::RunResult r =
      runMain({"-q", "--curves", curves, "-r", "-o", dir.file("o3"), "."}, dir.file("dt"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Couldn't process ./a/b/two.ppm: its directory " + dir.file("o3/a") +
                       " is a symbolic link\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(last_line(r.err), "main: 2 written, 1 failed");
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("elsewhere")));
  EXPECT_EQ(readFile(dir.file("o3/one.ppm")),
            single_run(dir.file("dt/one.ppm"), dir.file("single.ppm")));
  // dt/a/b into dt/a writes dt/a/b/...: its own files.
  r = runMain({"-q", "-r", "-o", dir.file("dt/a"), dir.file("dt/a/b")}, SOURCE_DIR);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Couldn't process " + dir.file("dt/a/b/two.ppm") + ": its output " +
                       dir.file("dt/a/b/two.ppm") + " is the input itself\n"),
            std::string::npos)
      << r.err;
  r = runMain({"-q", "--curves", curves, "-r", "-o", ".", "."}, dir.file("dt/a/b"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Couldn't process .: it is the output directory\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(readFile(dir.file("dt/a/b/two.ppm")), ppm(6, 8, 2));

  r = runMain({"-r", dir.file("dt/one.ppm"), dir.file("x.ppm")}, SOURCE_DIR);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("main: -r/--recursive needs -o/--output-dir\n", 0), 0u) << r.err;
}

TEST(Batch, OutputDirectoryMadeWhenMissingRefusedWhenAFile) {
  TempDir dir;
  writeFile(dir.file("in.ppm"), ppm(4, 4, 1));
  testutil::RunResult r =
      runMain({"-q", "-o", dir.file("new/deeper"), dir.file("in.ppm")}, SOURCE_DIR);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fileExists(dir.file("new/deeper/in.ppm")));
  r = runMain({"-q", "-o", dir.file("in.ppm"), dir.file("in.ppm")}, SOURCE_DIR);
  EXPECT_EQ(r.status, 1);
  // The whole of standard error is compared, so there is neither a message per image nor a
  // summary: the batch ends before its first job.
  EXPECT_EQ(r.err, "main: " + dir.file("in.ppm") + " is not a directory\n");
  EXPECT_EQ(readFile(dir.file("in.ppm")), ppm(4, 4, 1));
  // The start-up line goes to standard output unless -q; a missing curve
  // set stops the batch before any image.
  r = runMain({"--curves", dir.file("none"), "-o", dir.file("out"), dir.file("in.ppm")},
              SOURCE_DIR);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "takes around two minutes for a PAL resolution image\n");
  // The output directory must not appear either, so the curves have to be loaded before it is
  // made.
  EXPECT_FALSE(fileExists(dir.file("out")));
}

// A batch ended by a terminating signal while many saves are under way in
// several threads leaves no temporary file behind, and every output there
// is whole.
TEST(Batch, TerminatedBatchLeavesOnlyWholeOutputs) {
  TempDir dir;
  std::string inputs;
  for (int i = 0; i < 150; ++i) {
    std::string name = "f" + std::to_string(i) + ".ppm";
    writeFile(dir.file(name), ppm(400, 300, i));
    inputs += " " + dir.file(name);
  }
  // All the inputs have the same dimensions and P6 does not compress, so the size of one finished
  // output serves for all 150.
  const std::string single = single_run(dir.file("f0.ppm"), dir.file("single.ppm"));
  for (const char *delay : {"0.1", "0.2", "0.3"}) {
    const std::string out = dir.file(std::string("out") + delay);
    // Made beforehand: on a busy machine the signal may come before the
    // batch has made it.
    std::filesystem::create_directory(out);
    // The shell runs the batch in the background, signals it after the delay and prints the status
    // that wait returns, so r.out holds the batch's status and not the shell's own.
    testutil::RunResult r =
        testutil::runShell(std::string("'") + MAIN_EXE + "' -q -o '" + out + "'" + inputs +
                               " & sleep " + delay + "; kill -TERM $!; wait $!; echo $?",
                           SOURCE_DIR);
    int whole = 0;
    // The iterator leaves out just "." and "..", so hidden files, the form a temporary file is
    // expected to take, are seen here.
    for (const auto &entry : std::filesystem::directory_iterator(out)) {
      std::string name = entry.path().filename();
      EXPECT_NE(name[0], '.') << "temporary file left: " << name;
      EXPECT_EQ(entry.file_size(), single.size()) << name;
      ++whole;
    }
    // A shell reports death by SIGTERM as 128 + 15 = 143. A fast machine may finish before the
    // signal; status 0 is then accepted, but only with all 150 outputs in place.
    EXPECT_TRUE(r.out == "143\n" || (r.out == "0\n" && whole == 150)) << r.out << r.err;
  }
}

// Under a small limit of open files every image is written: the workers
// and the saves in flight fit the descriptors the process may open.
TEST(Batch, WritesEveryImageUnderASmallDescriptorLimit) {
  TempDir dir;
  std::string inputs;
  for (int i = 0; i < 200; ++i) {
    const std::string name = "f" + std::to_string(i) + ".ppm";
    writeFile(dir.file(name), ppm(6, 4, i));
    inputs += " " + name;
  }
  for (const char *limits : {"ulimit -n 32; ", "ulimit -n 20; "}) {
    SCOPED_TRACE(limits);
    testutil::RunResult r =
        testutil::runShell(std::string("(") + limits + "'" MAIN_EXE "' -q -j15 --curves '" +
                               SOURCE_DIR "/curves' -o out" + inputs + ")",
                           dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "main: 200 written, 0 failed\n");
  }
  EXPECT_EQ(readFile(dir.file("out/f7.ppm")), single_run(dir.file("f7.ppm"), dir.file("one.ppm")));
}

// Where no more threads can be had, the batch goes on with those it has
// (the user's process limit, which root does not have, so the run is made
// as nobody). The program and its curves are copied into the temporary
// directory first: the checkout may lie where nobody cannot enter (root's
// home is 0700).
TEST(Batch, GoesOnWithTheThreadsItCanStart) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the batch as nobody";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  if (testutil::runShell("su -s /bin/bash nobody -c \"test -x '" + dir.path() + "'\"", "/")
          .status != 0)
    GTEST_SKIP() << "nobody cannot enter the temporary directory " << dir.path();
  std::string exe = dir.file("main");
  std::filesystem::copy_file(MAIN_EXE, exe);
  std::filesystem::copy(std::string(SOURCE_DIR) + "/curves", dir.file("curves"),
                        std::filesystem::copy_options::recursive);
  ASSERT_EQ(chmod(exe.c_str(), 0755), 0);
  std::string inputs;
  for (int i = 0; i < 20; ++i) {
    std::string name = dir.file("f" + std::to_string(i) + ".ppm");
    writeFile(name, ppm(30, 20, i));
    inputs += " '" + name + "'";
  }
  testutil::RunResult r =
      testutil::runShell("su -s /bin/bash nobody -c \"ulimit -u 4; '" + exe + "' -q --curves '" +
                             dir.file("curves") + "' -o '" + dir.file("out") + "'" + inputs + "\"",
                         "/");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "main: 20 written, 0 failed\n");
  EXPECT_EQ(readFile(dir.file("out/f3.ppm")),
            single_run(dir.file("f3.ppm"), dir.file("single.ppm")));
}

}  // namespace
