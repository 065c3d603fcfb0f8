// The whole program against libvips on the same files, in the same run:
// for each case it times, as the median of interleaved rounds,
//   main     build/main -q in.X out.X (in the source directory, for curves/);
//   recomb   vips recomb in.X out.X with a 3x3 matrix, libvips' nearest
//            counterpart of the film process (for PPM and TIFF it writes
//            float samples, four times the bytes);
//   copy     vips copy in.X out.X, libvips' load and save alone;
//   whole    main with every image run whole (TOVU_BANDED_FROM_PIXELS set
//            beyond any size): what the bands gain, from 4 megapixels on;
//   before   (with --before PATH) another build of the program;
// with the peak memory (max RSS) of each, and prints main's time over each.
//
// The cases: PNG at PAL size (720 x 576) and every format (PPM, TIFF, PNG,
// JPEG) at 24 megapixels (6000 x 4000); with --big also PPM and TIFF at 100
// megapixels (10000 x 10000) and PPM at 400 megapixels (20000 x 20000,
// 1.2 GB a file).
//
// Run: build/bench/peer_bench [--big] [--rounds N] [--main PATH] [--before PATH]
//   --main PATH times another build of the program in main's place;
//   --before PATH times a second build beside it (for before and after
//   figures). The machine should be otherwise idle; the inputs are written
//   under $TMPDIR (or /tmp) and removed at the end.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_picture.h"
#include "whole_run.h"

namespace {

struct bench_case {
  const char *label;
  int w, h;
  const char *ext;
};

struct figures {
  std::vector<double> seconds;
  long peak_kb = 0;
  bool failed = false;
  void add(const child_result &r) {
    seconds.push_back(r.seconds);
    peak_kb = std::max(peak_kb, r.max_rss_kb);
    if (r.status != 0) failed = true;
  }
  double median() const {
    std::vector<double> v = seconds;
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }
};

void print_row(const char *who, const figures &f, double main_s) {
  std::printf("    %-7s %8.3f s  %7.1f MB", who, f.median(), f.peak_kb / 1024.0);
  if (main_s > 0) std::printf("   main / %-6s %5.2fx", who, main_s / f.median());
  std::printf("%s\n", f.failed ? "  FAILED" : "");
}

void run_case(const bench_case &c, const std::string &dir, const std::string &main_exe,
              const std::string &before_exe, int rounds) {
  const std::string ppm = dir + "/in_" + std::to_string(c.w) + ".ppm";
  if (access(ppm.c_str(), R_OK) != 0) write_test_image(ppm, c.w, c.h);
  std::string in = ppm;
  if (std::strcmp(c.ext, "ppm") != 0) {
    in = dir + "/in_" + std::to_string(c.w) + "." + c.ext;
    if (run_child({"vips", "copy", ppm, in}, dir).status != 0) {
      std::printf("%s: vips cannot write the %s input\n", c.label, c.ext);
      return;
    }
  }
  const std::string out = dir + "/out." + std::string(c.ext);
  const std::string mat = dir + "/film.mat";
  figures tool, recomb, copy, whole, before;
  for (int r = 0; r < rounds; r++) {
    tool.add(run_child({main_exe, "-q", in, out}, SOURCE_DIR));
    recomb.add(run_child({"vips", "recomb", in, out, mat}, dir));
    copy.add(run_child({"vips", "copy", in, out}, dir));
    whole.add(
        run_child({"env", "TOVU_BANDED_FROM_PIXELS=9223372036854775807", main_exe, "-q", in, out},
                  SOURCE_DIR));
    if (!before_exe.empty()) before.add(run_child({before_exe, "-q", in, out}, SOURCE_DIR));
  }
  std::printf("%s (%d x %d, %s)\n", c.label, c.w, c.h, c.ext);
  print_row("main", tool, 0);
  print_row("recomb", recomb, tool.median());
  print_row("copy", copy, tool.median());
  print_row("whole", whole, tool.median());
  if (!before_exe.empty()) print_row("before", before, tool.median());
  unlink(out.c_str());
  if (in != ppm) unlink(in.c_str());
}

}  // namespace

int main(int argc, char **argv) {
  bool big = false;
  int rounds = 3;
  std::string main_exe = MAIN_EXE, before_exe;
  for (int i = 1; i < argc; i++) {
    if (!std::strcmp(argv[i], "--big")) {
      big = true;
    } else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--main") && i + 1 < argc) {
      main_exe = argv[++i];
    } else if (!std::strcmp(argv[i], "--before") && i + 1 < argc) {
      before_exe = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--big] [--rounds N] [--main PATH] [--before PATH]\n",
                   argv[0]);
      return 2;
    }
  }
  const char *tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/peer_bench_XXXXXX";
  if (!mkdtemp(&dir[0])) {
    std::perror("mkdtemp");
    return 1;
  }
  FILE *m = std::fopen((dir + "/film.mat").c_str(), "w");
  if (!m) return 1;
  std::fprintf(m, "3 3\n0.9 0.08 0.02\n0.05 0.9 0.05\n0.02 0.08 0.9\n");
  std::fclose(m);

  std::printf("main: %s; median of %d interleaved rounds; peak = max RSS\n", main_exe.c_str(),
              rounds);
  std::vector<bench_case> cases = {
      {"PNG PAL", 720, 576, "png"},      {"PNG 24 MP", 6000, 4000, "png"},
      {"PPM 24 MP", 6000, 4000, "ppm"},  {"TIFF 24 MP", 6000, 4000, "tif"},
      {"JPEG 24 MP", 6000, 4000, "jpg"},
  };
  if (big) {
    cases.push_back({"PPM 100 MP", 10000, 10000, "ppm"});
    cases.push_back({"TIFF 100 MP", 10000, 10000, "tif"});
    cases.push_back({"PPM 400 MP", 20000, 20000, "ppm"});
  }
  for (const bench_case &c : cases) run_case(c, dir, main_exe, before_exe, rounds);
  for (int w : {720, 6000, 10000, 20000})
    unlink((dir + "/in_" + std::to_string(w) + ".ppm").c_str());
  unlink((dir + "/film.mat").c_str());
  rmdir(dir.c_str());
  return 0;
}
