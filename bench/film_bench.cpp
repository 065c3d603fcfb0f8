// The film process against the I/O floor, on a 720 x 576 PAL frame and on a
// 24-megapixel image (6000 x 4000), both 8-bit RGB PPM files it generates.
//
// For each image it times, as the median of a few runs:
//   io       a plain load and save of the same file (the I/O floor), run as
//            a child process like the whole run, so both pay the same start-up;
//   run      the whole program (build/main in the source directory, which
//            reads curves/ from there), with its peak memory (max RSS);
//   engine   film_process alone on the loaded image, one thread and every
//            hardware thread, and how many pixels took each way;
//   staged   the stages run one after another (matrix_transform,
//            xyz_spectral, filter, filmss, spectral_xyz) with a spectrum per
//            pixel: on the frame, and on a 600 x 600 crop of the large
//            image (the whole image would not fit in memory), scaled up.
// Every figure is printed with its ratio to the I/O floor of its image.
//
// Run: build/bench/film_bench        (the machine should be otherwise idle)
// The program also serves as its own I/O-floor child: film_bench --io IN OUT.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "PixFileIO.h"
#include "bench_picture.h"
#include "curve.h"
#include "film_engine.h"
#include "matrix.h"
#include "pixels.h"
#include "spectral.h"
#include "whole_run.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string self_path() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "film_bench";
  buf[n] = '\0';
  return buf;
}

struct curve_sets {
  curvy xyz, wr, ss;
  matrix film_mat;
};

curve_sets project_curves() {
  const std::string d = std::string(SOURCE_DIR) + "/curves/";
  curve_sets c;
  c.wr.read(d + "wratten/green61.cv", d + "wratten/magenta32.cv", d + "wratten/yellow12.cv");
  curvy film(d + "kodak2393/red_bw.jpg.cv", d + "kodak2393/green_bw.jpg.cv",
             d + "kodak2393/blue_bw.jpg.cv");
  c.xyz.read(d + "xyz_functions/xbar.match", d + "xyz_functions/ybar.match",
             d + "xyz_functions/zbar.match");
  c.ss.read(d + "filmss/doubleX.jpg.cv", d + "filmss/doubleX.jpg.cv",
            d + "filmss/ortho_ilford.jpg.cv");
  fill_film_col_matrix(film, c.film_mat);
  return c;
}

TovuPixmap copy_of(const TovuPixmap &p) {
  TovuPixmap c = newPixmapLike(p);
  std::memcpy(c.data, p.data, static_cast<size_t>(p.width) * p.height * p.spp * p.bps / 8);
  return c;
}

double time_engine(const TovuPixmap &img, int threads, film_engine_counts *counts, int runs) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    curve_sets c = project_curves();
    TovuPixmap work = copy_of(img);
    film_engine_options opt;
    opt.threads = threads;
    auto t0 = clock_type::now();
    film_engine_counts n = film_process(work, c.film_mat, c.xyz, c.wr, c.ss, opt);
    t.push_back(seconds_since(t0));
    if (counts) *counts = n;
    destroyPixmap(work);
  }
  return median(t);
}

// The stages one after another over a w x h corner of img.
double time_staged(const TovuPixmap &img, int w, int h) {
  curve_sets c = project_curves();
  TovuPixmap work = newPixmap(w, h, img.spp, img.bps);
  for (int y = 0; y < h; ++y)
    std::memcpy(work.data + static_cast<size_t>(y) * w * 3,
                img.data + static_cast<size_t>(y) * img.width * 3, static_cast<size_t>(w) * 3);
  int old_w = img_w, old_h = img_h;
  img_w = w;
  img_h = h;
  auto t0 = clock_type::now();
  curvy **specimg = spec_pixels(w, h);
  matrix_transform(work, c.film_mat);
  xyz_spectral(work, c.xyz, specimg);
  filter(specimg, c.wr);
  filmss(specimg, c.ss, work);
  spectral_xyz(specimg, c.xyz, work);
  release_spec_pixels(specimg, w);
  double s = seconds_since(t0);
  img_w = old_w;
  img_h = old_h;
  destroyPixmap(work);
  return s;
}

void line(const char *what, double seconds, double floor, const char *extra = "") {
  std::printf("  %-34s %9.1f ms  %7.2fx floor  %s\n", what, seconds * 1e3, seconds / floor, extra);
}

void bench_image(const std::string &dir, const char *name, int w, int h, int staged_w,
                 int staged_h) {
  const std::string in = dir + "/" + name + ".ppm", out = dir + "/" + name + ".out.ppm";
  write_test_image(in, w, h);
  const double mb = static_cast<double>(w) * h * 3 / 1e6;
  std::printf("%s: %d x %d, 8-bit RGB PPM, decoded image %.1f MB\n", name, w, h, mb);

  const int runs = w * h > 2000000 ? 3 : 7;
  std::vector<double> io_t, run_t;
  long io_rss = 0, run_rss = 0;
  for (int i = 0; i < runs; ++i) {
    child_result io = run_child({self_path(), "--io", in, out}, dir);
    child_result run = run_child({MAIN_EXE, in, out}, SOURCE_DIR);
    if (io.status != 0 || run.status != 0) {
      std::printf("  a child failed (io %d, run %d)\n", io.status, run.status);
      return;
    }
    io_t.push_back(io.seconds);
    run_t.push_back(run.seconds);
    io_rss = std::max(io_rss, io.max_rss_kb);
    run_rss = std::max(run_rss, run.max_rss_kb);
  }
  const double floor = median(io_t);
  char extra[160];
  std::snprintf(extra, sizeof extra, "peak %.1f MB", io_rss / 1024.0);
  line("io: load + save (floor)", floor, floor, extra);
  std::snprintf(extra, sizeof extra, "peak %.1f MB (2.2 x image + 50 MB = %.1f MB)",
                run_rss / 1024.0, (2.2 * mb + 50) / 1.048576);
  line(w * h >= (1 << 20) ? "run: whole program, all threads" : "run: whole program, one thread",
       median(run_t), floor, extra);

  TovuPixmap img = loadPixmap(in.c_str());
  film_engine_counts counts;
  double one = time_engine(img, 1, &counts, runs);
  std::snprintf(extra, sizeof extra, "shortcut %lld, tables %lld, stages %lld pixels",
                counts.shortcut, counts.tables, counts.stages);
  line("engine: one thread", one, floor, extra);
  const int hw = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::snprintf(extra, sizeof extra, "%d threads", hw);
  line("engine: every thread", time_engine(img, hw, nullptr, runs), floor, extra);

  double staged = time_staged(img, staged_w, staged_h);
  const double scale = static_cast<double>(w) * h / (static_cast<double>(staged_w) * staged_h);
  if (scale == 1.0) {
    line("staged: stages in turn", staged, floor);
  } else {
    std::snprintf(extra, sizeof extra, "%d x %d crop: %.1f ms", staged_w, staged_h, staged * 1e3);
    line("staged: stages in turn (scaled up)", staged * scale, floor, extra);
  }
  destroyPixmap(img);
  std::remove(in.c_str());
  std::remove(out.c_str());
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && std::strcmp(argv[1], "--io") == 0) {
    TovuPixmap p = loadPixmap(argv[2]);
    return p.data && savePixmap(p, argv[3]) ? 0 : 1;
  }
  char dir[] = "/tmp/film_bench_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  bench_image(dir, "pal", 720, 576, 720, 576);
  bench_image(dir, "24mp", 6000, 4000, 600, 600);
  rmdir(dir);
  return 0;
}
