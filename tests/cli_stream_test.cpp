// Streams on standard input and output: a video through ffmpeg, netpbm as an
// independent reader of what we write, and the edge cases of streams (empty,
// truncated, damaged, mixed kinds, 16-bit, alpha), with the rule that
// nothing but image data goes to standard output.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "test_preamble.h"

namespace {

const std::string kStartup = "takes around two minutes for a PAL resolution image\n";

std::string quoted(const std::string &s) { return "'" + s + "'"; }

// The built program with the tree's curves, for shell command lines.
std::string mainCommand() { return quoted(MAIN_EXE) + " --curves " + quoted(kCurves); }

// A command line with redirections of its own, in a subshell so that
// runShell's own redirections come around it, not after it.
testutil::RunResult shell(const std::string &command, const std::string &cwd) {
  return runShell("(" + command + ")", cwd);
}

// A client program the test needs; CI installs them (tools/setup.sh --test).
void requireProgram(const std::string &name) {
  auto r = runShell("command -v " + name, "/");
  ASSERT_EQ(r.status, 0) << name << " is missing: run tools/setup.sh --test";
}

std::string pattern(size_t n, int seed) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>((i * 37 + seed * 11 + i / 7) % 256);
  return s;
}

std::string ppm(int w, int h, int seed) {
  return "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" +
         pattern(static_cast<size_t>(w) * h * 3, seed);
}

std::string pam(int w, int h, int depth, int maxval, const char *type, int seed) {
  size_t bytesPerSample = maxval > 255 ? 2 : 1;
  return "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) + "\nDEPTH " +
         std::to_string(depth) + "\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE " + type +
         "\nENDHDR\n" + pattern(static_cast<size_t>(w) * h * depth * bytesPerSample, seed);
}

// What the program writes for `image` given as a file named `name`, run from
// the tree.
std::string singleRun(const TempDir &dir, const std::string &name, const std::string &image,
                      const std::string &outName) {
  writeFile(dir.file(name), image);
  auto r = runMain({dir.file(name), dir.file(outName)}, SOURCE_DIR);
  EXPECT_EQ(r.status, 0) << r.err;
  return readFile(dir.file(outName));
}

// The raster of a P6 file as ffmpeg or we write it.
std::string p6Raster(const std::string &file) {
  std::istringstream in(file);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  in >> magic >> w >> h >> maxval;
  in.get();
  EXPECT_EQ(magic, "P6");
  return file.substr(static_cast<size_t>(in.tellg()));
}

TEST(Streams, VideoThroughFfmpegMatchesSingleRunsFrameByFrame) {
  requireProgram("ffmpeg");
  TempDir dir;
  const std::string ff = "ffmpeg -nostdin -loglevel error ";
  // A generated clip, and each of its frames as a file.
  auto r = shell(ff + "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 -c:v ffv1 clip.mkv" +
                     " && mkdir frames && " + ff + "-i clip.mkv frames/%03d.ppm",
                 dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // The pipeline of the README: decode, film process, lossless encode.
  r = shell(ff + "-i clip.mkv -f image2pipe -c:v ppm - | " + mainCommand() + " - - | " + ff +
                "-f image2pipe -c:v ppm -i - -c:v ffv1 film.mkv",
            dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kStartup);  // the start-up line went to standard error
  r = shell(ff + "-i film.mkv -f rawvideo -pix_fmt rgb24 film.rgb", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string film = readFile(dir.file("film.rgb"));
  const size_t frameBytes = 320 * 240 * 3;
  ASSERT_EQ(film.size(), 50 * frameBytes);
  for (int i = 1; i <= 50; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "frames/%03d.ppm", i);
    auto one = runMain({dir.file(name), dir.file("one.ppm")}, SOURCE_DIR);
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(p6Raster(readFile(dir.file("one.ppm"))),
              film.substr((i - 1) * frameBytes, frameBytes))
        << "frame " << i;
  }
}

// A video with alpha through ffmpeg's PAM pipe: the alpha comes back as it
// went in, and every frame as a single run on it as a .pam file gives it.
TEST(Streams, AlphaVideoThroughFfmpegPam) {
  requireProgram("ffmpeg");
  TempDir dir;
  const std::string ff = "ffmpeg -nostdin -loglevel error ";
  auto r = shell(ff +
                     "-f lavfi -i \"testsrc=size=64x48:rate=10:duration=1,format=rgba,"
                     "geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='X*4'\" -c:v ffv1 clip.mkv && " +
                     "mkdir frames && " + ff + "-i clip.mkv frames/%02d.pam && " + ff +
                     "-i clip.mkv -f rawvideo -pix_fmt rgba clip.rgba && " + ff +
                     "-i clip.mkv -f image2pipe -c:v pam - | " + mainCommand() + " -q - - | " + ff +
                     "-f image2pipe -c:v pam -i - -f rawvideo -pix_fmt rgba film.rgba",
                 dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string clip = readFile(dir.file("clip.rgba")), film = readFile(dir.file("film.rgba"));
  const size_t frameBytes = 64 * 48 * 4;
  ASSERT_EQ(film.size(), 10 * frameBytes);
  ASSERT_EQ(clip.size(), film.size());
  for (size_t i = 3; i < film.size(); i += 4) ASSERT_EQ(film[i], clip[i]) << "alpha at " << i;
  for (int k = 1; k <= 10; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "frames/%02d.pam", k);
    auto one = runMain({dir.file(name), dir.file("one.pam")}, SOURCE_DIR);
    ASSERT_EQ(one.status, 0) << one.err;
    const std::string single = readFile(dir.file("one.pam"));
    EXPECT_EQ(single.substr(single.size() - frameBytes),
              film.substr((k - 1) * frameBytes, frameBytes))
        << "frame " << k;
  }
}

// Every kind and depth of a stream comes out in its own kind, each image as
// a single run on it as a file gives it; netpbm reads what we write.
TEST(Streams, MixedKindsKeepTheirKindDepthAndAlpha) {
  requireProgram("pamfile");
  TempDir dir;
  const struct {
    std::string image, name, described;  // described: pamfile's words for the output
  } images[] = {
      {ppm(4, 3, 1), "a.ppm", "PPM raw, 4 by 3  maxval 255"},
      {"P5\n3 2\n65535\n" + pattern(12, 2), "b.pgm", "PGM raw, 3 by 2  maxval 65535"},
      {pam(2, 2, 4, 255, "RGB_ALPHA", 3), "c.pam", "PAM, 2 by 2 by 4 maxval 255"},
      {pam(3, 1, 2, 65535, "GRAYSCALE_ALPHA", 4), "d.pam", "PAM, 3 by 1 by 2 maxval 65535"},
      {pam(2, 1, 3, 255, "RGB", 5), "e.pam", "PAM, 2 by 1 by 3 maxval 255"},
      {pam(1, 2, 1, 255, "GRAYSCALE", 6), "f.pam", "PAM, 1 by 2 by 1 maxval 255"},
  };
  std::string stream, expected;
  for (const auto &im : images) {
    stream += im.image;
    expected += singleRun(dir, im.name, im.image, "single_" + im.name);
  }
  writeFile(dir.file("in.stream"), stream);
  auto r = shell(mainCommand() + " - - < in.stream > out.stream", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kStartup);
  EXPECT_EQ(readFile(dir.file("out.stream")), expected);

  r = shell("pamfile -allimages out.stream", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto &im : images) EXPECT_NE(r.out.find(im.described), std::string::npos) << r.out;
  r = shell("pamfile -allimages out.stream | grep -c 'Image'", dir.path());
  EXPECT_EQ(r.out, "6\n");
  // The tuple types come back as written.
  r = shell("pamfile -allimages out.stream | grep -o 'RGB_ALPHA\\|GRAYSCALE_ALPHA' | tr '\\n' ' '",
            dir.path());
  EXPECT_EQ(r.out, "RGB_ALPHA GRAYSCALE_ALPHA ");
}

// A failure ends the stream with status 1 and one message naming the frame;
// the frames before it are written.
TEST(Streams, FailuresEndTheStreamAfterTheFramesBefore) {
  TempDir dir;
  const std::string good = ppm(5, 4, 7) + ppm(5, 4, 8);
  writeFile(dir.file("good.stream"), good);
  auto whole = shell(mainCommand() + " -q - - < good.stream > good.out", dir.path());
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string goodOut = readFile(dir.file("good.out"));

  const struct {
    std::string input, message;
    bool written;  // the two good frames come out first
  } cases[] = {
      {"", "standard input: holds no PNM image (it is empty)\n", false},
      {"\n\n", "standard input: holds no PNM image (it is empty)\n", false},
      {good + "P6\n5 4\n255\n" + pattern(59, 1),
       "standard input: frame 3: PNM raster is truncated (59 of 60 bytes)\n", true},
      {good + "P8\n1 1\n255\n1 2 3\n",
       "standard input: frame 3: not a PNM image (magic \"P8\"; P1 to P7, PF or Pf expected)\n",
       true},
      {good + "P6\n5 4\n", "standard input: frame 3: PNM maxval is not a number\n", true},
  };
  for (const auto &c : cases) {
    writeFile(dir.file("in.stream"), c.input);
    // Through a pipe as well as from a file: the reader knows the length of
    // one and not of the other.
    for (const char *feed : {"cat in.stream | ", ""}) {
      std::string redirect = *feed ? "" : " < in.stream";
      auto r =
          shell(std::string(feed) + mainCommand() + " -q - -" + redirect + " > out", dir.path());
      EXPECT_EQ(r.status, 1) << c.message;
      EXPECT_EQ(r.err, c.message);
      EXPECT_EQ(readFile(dir.file("out")), c.written ? goodOut : "") << c.message;
    }
  }
}

// A header that never ends (endless spaces, endless comment bytes) is
// refused once it passes the header bound, from a pipe and from a named
// FIFO, instead of being read for ever.
TEST(Streams, EndlessHeadersEnd) {
  TempDir dir;
  const struct {
    std::string feed, reason;
  } cases[] = {
      {"{ printf 'P6 '; yes ' '; }", "PNM header is longer than 65536 bytes"},
      {"{ printf 'P6\\n'; yes '# a comment'; }", "PNM header is longer than 65536 bytes"},
      {"{ printf 'P6 1'; yes 1 | tr -d '\\n'; }", "PNM width is not a number"},
  };
  for (const auto &c : cases) {
    auto r = shell(c.feed + " | timeout 20 " + mainCommand() + " -q - out.ppm", dir.path());
    EXPECT_EQ(r.status, 1) << c.feed;
    EXPECT_EQ(r.err, "standard input: " + c.reason + "\nCouldn't load -\n") << c.feed;
  }
  // The bare form reads a FIFO under an image name.
  auto r = shell("cp -r '" SOURCE_DIR "/curves' . && mkfifo endless.ppm && "
                 "{ { printf 'P6 '; yes ' '; } > endless.ppm & } && "
                 "timeout 20 '" MAIN_EXE "' endless.ppm out.ppm",
                 dir.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err,
            "endless.ppm: PNM header is longer than 65536 bytes\nCouldn't load endless.ppm\n");
}

// The progress line, forced on, goes to standard error with the messages
// whole above it; the image data is the same.
TEST(Streams, ProgressLineStaysOffStandardOutput) {
  TempDir dir;
  const std::string good = ppm(5, 4, 7) + ppm(5, 4, 8);
  writeFile(dir.file("in.stream"), good + "P6\n5 4\n255\n");
  auto plain = shell(mainCommand() + " -q - - < in.stream > plain.out", dir.path());
  auto shown = shell(mainCommand() + " -q --progress - - < in.stream > shown.out", dir.path());
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(shown.status, 1);
  EXPECT_EQ(readFile(dir.file("shown.out")), readFile(dir.file("plain.out")));
  EXPECT_EQ(readFile(dir.file("shown.out")).size(), good.size());
  EXPECT_NE(shown.err.find(" frames, "), std::string::npos) << shown.err;
  EXPECT_NE(
      shown.err.find("\r\x1b[Kstandard input: frame 3: PNM raster is truncated (0 of 60 bytes)\n"),
      std::string::npos)
      << shown.err;
  EXPECT_EQ(shown.err.substr(shown.err.size() - 4), "\r\x1b[K");  // cleared at the end
}

// Nothing but image data on standard output, in the bare form too when the
// output path is standard output.
TEST(Streams, StartupLineGoesToStandardErrorWhenTheImageGoesToStandardOutput) {
  TempDir dir;
  const std::string image = ppm(6, 5, 9);
  const std::string single = singleRun(dir, "in.ppm", image, "ref.ppm");
  const struct {
    std::string command;
    std::string err;
  } cases[] = {
      {"'" MAIN_EXE "' in.ppm /dev/stdout", kStartup},        // bare form, to a file
      {"'" MAIN_EXE "' in.ppm /dev/stdout | cat", kStartup},  // bare form, to a pipe
      {"'" MAIN_EXE "' in.ppm -", kStartup},                  // a stream of one image
      {"'" MAIN_EXE "' -q in.ppm -", ""},
      {"cat in.ppm | '" MAIN_EXE "' - -", kStartup},
      {"cat in.ppm | '" MAIN_EXE "' - /dev/stdout", kStartup},
      // A FIFO under an image name is read once, and not waited on again.
      {"mkfifo f.ppm && { cat in.ppm > f.ppm & } && timeout 20 '" MAIN_EXE "' f.ppm /dev/stdout",
       kStartup},
  };
  for (const auto &c : cases) {
    auto r = shell("cp -r '" SOURCE_DIR "/curves' . 2>/dev/null; " + c.command, dir.path());
    EXPECT_EQ(r.status, 0) << c.command << ": " << r.err;
    EXPECT_EQ(r.out, single) << c.command;
    EXPECT_EQ(r.err, c.err) << c.command;
  }
}

// A PNM file of several images: a stream when the output is one, else its
// first image with a note; standard input to a file: its first image.
TEST(Streams, SeveralImagesToOneFileUseTheFirst) {
  TempDir dir;
  const std::string a = ppm(3, 3, 1), b = ppm(2, 2, 2), c = ppm(4, 1, 3);
  const std::string first = singleRun(dir, "a.ppm", a, "a_out.ppm");
  const std::string all =
      first + singleRun(dir, "b.ppm", b, "b_out.ppm") + singleRun(dir, "c.ppm", c, "c_out.ppm");
  writeFile(dir.file("three.ppm"), a + b + c);

  auto r = shell(mainCommand() + " -q three.ppm - > out", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(dir.file("out")), all);

  for (const std::string &form :
       {std::string("'" MAIN_EXE "' three.ppm one.ppm"), mainCommand() + " -q three.ppm one.ppm"}) {
    r = shell("cp -r '" SOURCE_DIR "/curves' . 2>/dev/null; " + form, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "main: three.ppm holds 3 images; only the first was used (2 left out)\n");
    EXPECT_EQ(readFile(dir.file("one.ppm")), first);
  }

  r = shell("cat three.ppm | " + mainCommand() + " -q - one.ppm", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "main: only the first image of standard input was used\n");
  EXPECT_EQ(readFile(dir.file("one.ppm")), first);

  r = shell(mainCommand() + " -q - one.ppm < /dev/null", dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "standard input: holds no PNM image (it is empty)\nCouldn't load -\n");
}

// Standard input to a file ends with its first image: a writer that keeps
// the input open, or sends white space without end, is not waited on.
TEST(Streams, FirstImageOfStandardInputDoesNotWaitForMore) {
  TempDir dir;
  const std::string first = singleRun(dir, "in.ppm", ppm(4, 3, 5), "ref.ppm");
  const std::string run = "timeout 10 " + mainCommand() + " -q - out.ppm";
  const struct {
    std::string feed, err;
  } cases[] = {
      // The shell holds the FIFO open as its writer until the run has ended.
      {"mkfifo f && { { " + run +
           " < f; echo $? > status; } & exec 3> f; cat in.ppm >&3; wait $!; }",
       ""},
      {"{ cat in.ppm; yes ' '; } | { " + run + "; echo $? > status; }", ""},
      {"{ cat in.ppm; printf '\\n\\nP6'; } | { " + run + "; echo $? > status; }",
       "main: only the first image of standard input was used\n"},
  };
  for (const auto &c : cases) {
    std::remove(dir.file("out.ppm").c_str());
    std::remove(dir.file("f").c_str());
    auto r = shell(c.feed, dir.path());
    EXPECT_EQ(readFile(dir.file("status")), "0\n") << c.feed << ": " << r.err;
    EXPECT_EQ(r.err, c.err) << c.feed;
    EXPECT_EQ(readFile(dir.file("out.ppm")), first) << c.feed;
  }
}

// An image file of another format to standard output: one PNM image of its
// layout, PAM when it has alpha, as the .pam file a single run writes.
TEST(Streams, OtherFormatsBecomeOnePnmImage) {
  requireProgram("/usr/bin/convert");
  TempDir dir;
  auto r = shell("/usr/bin/convert -size 3x2 'xc:rgba(10,200,30,0.5)' in.png", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  r = shell(mainCommand() + " -q in.png - > out.pam && " + mainCommand() + " -q in.png single.pam",
            dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string out = readFile(dir.file("out.pam"));
  EXPECT_EQ(
      out.rfind("P7\nWIDTH 3\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", 0), 0u);
  EXPECT_EQ(out, readFile(dir.file("single.pam")));
  EXPECT_EQ(out.substr(out.size() - 1), "\x80");  // alpha 0.5 kept
}

// Frames of every size in one stream, each deciding how it runs (small ones
// side by side at one thread each, larger ones with several): the bytes and
// order of single runs, with one thread, a few, and the default.
TEST(Streams, FramesOfEverySizeKeepTheirOrderAndBytes) {
  TempDir dir;
  const struct {
    std::string image, name;
  } images[] = {
      {ppm(5, 4, 1), "a.ppm"},
      {ppm(1024, 1024, 2), "b.ppm"},
      {pam(3, 2, 4, 65535, "RGB_ALPHA", 3), "c.pam"},
      {"P6\n1100 1000\n65535\n" + pattern(1100 * 1000 * 6, 4), "d.ppm"},
      {ppm(7, 3, 5), "e.ppm"},
      {ppm(1, 1, 6), "f.ppm"},
      {ppm(1024, 1024, 7), "g.ppm"},
  };
  std::string stream, expected;
  for (const auto &im : images) {
    stream += im.image;
    expected += singleRun(dir, im.name, im.image, "single_" + im.name);
  }
  writeFile(dir.file("in.stream"), stream);
  for (const char *threads : {"-j1", "-j3", "-j8", ""}) {
    auto r = shell("cat in.stream | " + mainCommand() + " -q " + threads + " - - > out.stream",
                   dir.path());
    ASSERT_EQ(r.status, 0) << threads << ": " << r.err;
    EXPECT_EQ(r.err, "") << threads;
    EXPECT_TRUE(readFile(dir.file("out.stream")) == expected) << threads;
  }
}

// Peak resident memory of the largest process a shell command line ran, in
// kB, and its status.
struct PeakRun {
  int status;
  long peak_kb;
};

PeakRun peakOfShell(const std::string &command, const std::string &cwd) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return {-1, 0};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), usage.ru_maxrss};
}

// Frames in flight are bounded by their own bytes, not by what the first
// frame was: a 1-pixel frame before many 4-megapixel ones into a slow reader
// costs what the same stream costs without it.
TEST(Streams, FramesInFlightAreBoundedByTheirBytes) {
  TempDir dir;
  const int frames = 20;
  const long frame_bytes = 2048L * 2048 * 3;
  const std::string header = "P6\n2048 2048\n255\n";
  const std::string large = "i=0; while [ $i -lt " + std::to_string(frames) + " ]; do printf '" +
                            header + "'; head -c " + std::to_string(frame_bytes) +
                            " /dev/zero; i=$((i+1)); done";
  // A reader of a megabyte every few milliseconds, which prints how much it read.
  const std::string slow_reader = "python3 -c 'import sys, time\n"
                                  "n = 0\n"
                                  "while True:\n"
                                  "    b = sys.stdin.buffer.read(1 << 20)\n"
                                  "    if not b: break\n"
                                  "    n += len(b)\n"
                                  "    time.sleep(0.004)\n"
                                  "print(n)' > read";
  const long large_out = frames * (static_cast<long>(header.size()) + frame_bytes);
  const struct {
    const char *first;  // the frames before the large ones
    long out_bytes;
  } cases[] = {{"", large_out}, {"printf 'P6\\n1 1\\n255\\nabc'; ", large_out + 14}};
  long peak[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    const std::string line = "{ " + std::string(cases[i].first) + large + "; } | " + mainCommand() +
                             " -q -j8 - - | " + slow_reader;
    const PeakRun r = peakOfShell(line, dir.path());
    ASSERT_EQ(r.status, 0) << line;
    EXPECT_EQ(readFile(dir.file("read")), std::to_string(cases[i].out_bytes) + "\n") << line;
    peak[i] = r.peak_kb;
  }
#ifdef TOVU_ASAN
  GTEST_SKIP() << "the address checker's shadow memory and quarantine make peak memory meaningless";
#endif
  // Within two frames of the stream without the small frame (before, eight
  // workers each held large frames: some four times as much).
  EXPECT_LT(peak[1], peak[0] + 2 * frame_bytes / 1024)
      << "peak kB with a 1-pixel first frame " << peak[1] << ", without " << peak[0];
}

}  // namespace
