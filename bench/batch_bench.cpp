// Batch mode against single runs, on 300 PAL frames (720 x 576) and 30
// 24-megapixel frames (6000 x 4000), as PPM and as JPEG files it generates.
//
// For each set it times, in the same run, the whole set through
//   loop      a shell loop of single runs, one after another;
//   xargs     xargs -P<hardware threads> of single runs;
//   parallel  GNU parallel -j<hardware threads> of single runs;
//   batch     one batch run: main -q -o out in/*
// and prints frames per second with the batch's ratio to each of the others.
// Every output is saved atomically (flushed to disk) in every method.
//
// Run: build/bench/batch_bench [--rounds N] [--only pal|large] [--dir DIR]
// It needs some 6 GB of free disk in DIR (default: the system's temporary
// directory) and takes a few minutes; the machine should be otherwise idle.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "PixFileIO.h"
#include "TovuPixmap.h"

namespace {

using clock_type = std::chrono::steady_clock;

std::string quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

int shell(const std::string &command) {
  std::fflush(stdout);
  return std::system(command.c_str());
}

// A picture-like frame: gradients, a pattern and noise that differ from
// frame to frame, so that no two inputs are the same.
TovuPixmap make_frame(int w, int h, unsigned seed) {
  TovuPixmap p = newPixmap(w, h, 3, 8);
  unsigned noise = 12345 + seed * 7919;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      noise = noise * 1103515245u + 12345u;
      int n = static_cast<int>((noise >> 16) & 15) - 8;
      uint8_t *px = p.data + (static_cast<size_t>(y) * w + x) * 3;
      px[0] = static_cast<uint8_t>(std::clamp(255 * x / w + n + static_cast<int>(seed), 0, 255));
      px[1] = static_cast<uint8_t>(std::clamp(255 * y / h + n, 0, 255));
      px[2] = static_cast<uint8_t>(std::clamp(128 + (x ^ y) % 128 + n, 0, 255));
    }
  return p;
}

// count frames named f0000.EXT ... under dir/in, written in parallel.
void write_frames(const std::string &dir, int count, int w, int h, const char *ext) {
  std::vector<std::thread> pool;
  const int threads = std::max(1u, std::thread::hardware_concurrency());
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (int i = t; i < count; i += threads) {
        char name[64];
        std::snprintf(name, sizeof name, "/in/f%04d.%s", i, ext);
        TovuPixmap p = make_frame(w, h, static_cast<unsigned>(i));
        if (!savePixmap(p, (dir + name).c_str())) {
          std::fprintf(stderr, "cannot write %s%s\n", dir.c_str(), name);
          std::exit(1);
        }
        destroyPixmap(p);
      }
    });
  for (std::thread &t : pool) t.join();
}

struct method {
  const char *name;
  std::string command;  // run in the set's directory, which has in/ and out/
};

std::vector<method> methods(int threads) {
  const std::string main_exe = quote(MAIN_EXE), n = std::to_string(threads);
  return {
      {"loop",
       "for f in in/*; do " + main_exe + " \"$f\" out/\"${f#in/}\" >/dev/null || exit 1; done"},
      {"xargs", "ls in | xargs -P" + n + " -I{} " + main_exe + " in/{} out/{} >/dev/null"},
      {"parallel",
       "ls in | parallel --will-cite -j" + n + " " + main_exe + " in/{} out/{} >/dev/null"},
      {"batch", main_exe + " -q -o out in/*"},
  };
}

// Seconds for one method over the set, with a fresh, empty output directory.
double time_method(const std::string &dir, const method &m, int count) {
  shell("rm -rf " + quote(dir + "/out") + " && mkdir " + quote(dir + "/out") + " && sync");
  auto t0 = clock_type::now();
  int status = shell("cd " + quote(dir) + " && " + m.command);
  double seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
  int written = 0;
  std::string listing = "ls " + quote(dir + "/out") + " | wc -l";
  if (FILE *p = popen(listing.c_str(), "r")) {
    if (std::fscanf(p, "%d", &written) != 1) written = -1;
    pclose(p);
  }
  if (status != 0 || written != count) {
    std::fprintf(stderr, "%s: status %d, %d of %d outputs\n", m.name, status, written, count);
    std::exit(1);
  }
  return seconds;
}

void bench_set(const std::string &root, const char *label, int count, int w, int h, const char *ext,
               int rounds, int threads) {
  const std::string dir = root + "/" + label + "_" + ext;
  shell("rm -rf " + quote(dir) + " && mkdir -p " + quote(dir + "/in"));
  // Single runs read curves/ from the working directory.
  shell("ln -s " + quote(std::string(SOURCE_DIR) + "/curves") + " " + quote(dir + "/curves"));
  write_frames(dir, count, w, h, ext);
  std::printf("%s, %d frames of %d x %d, %s:\n", label, count, w, h, ext);
  std::vector<method> ms = methods(threads);
  std::vector<std::vector<double>> fps(ms.size());
  for (int r = 0; r < rounds; ++r)
    for (size_t i = 0; i < ms.size(); ++i) fps[i].push_back(count / time_method(dir, ms[i], count));
  const std::vector<double> &batch = fps.back();
  for (size_t i = 0; i < ms.size(); ++i) {
    std::printf("  %-9s", ms[i].name);
    for (int r = 0; r < rounds; ++r) {
      std::printf(" %8.1f frames/s", fps[i][r]);
      if (i + 1 < ms.size()) std::printf(" (batch %5.2fx)", batch[r] / fps[i][r]);
    }
    std::printf("\n");
  }
  shell("rm -rf " + quote(dir));
}

}  // namespace

int main(int argc, char **argv) {
  int rounds = 1;
  std::string only, root = getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--only")) only = argv[i + 1];
    if (!std::strcmp(argv[i], "--dir")) root = argv[i + 1];
  }
  root += "/batch_bench." + std::to_string(getpid());
  if (mkdir(root.c_str(), 0777) != 0) {
    std::perror(root.c_str());
    return 1;
  }
  const int threads = std::max(1u, std::thread::hardware_concurrency());
  std::printf("hardware threads: %d; xargs -P%d, parallel -j%d, batch on every thread\n", threads,
              threads, threads);
  for (const char *ext : {"ppm", "jpg"}) {
    if (only.empty() || only == "pal") bench_set(root, "PAL", 300, 720, 576, ext, rounds, threads);
    if (only.empty() || only == "large")
      bench_set(root, "24MP", 30, 6000, 4000, ext, rounds, threads);
  }
  rmdir(root.c_str());
  return 0;
}
