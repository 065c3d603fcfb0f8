// What the save options do to the size of a file and the time to write it,
// on the 24-megapixel bench image (6000 x 4000, 8-bit RGB, the picture of
// film_bench): every JPEG quality and subsampling, TIFF compression, PNG
// level and WebP quality a user is likely to pick, each against its format's default file
// written in the same rounds (the rows are interleaved, so a busy machine
// slows them alike). Prints the median save time of the rounds, the file
// size, and both as ratios to the format's default.
//
// Run: build/bench/save_options_bench [--rounds N] [--width W --height H]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "PixFileIO.h"
#include "available_cpus.h"
#include "bench_picture.h"

namespace {

struct variant {
  const char *format;   // the extension, and the row of the default
  const char *options;  // as given on the command line
  SaveOptions save;
};

// JPEG, and lossy WebP (subsampling 0).
SaveOptions jpeg(int quality, int subsampling = 0) {
  SaveOptions o;
  o.quality = quality;
  o.jpegSubsampling = subsampling;
  return o;
}

SaveOptions tiff(TiffCompression c, int quality = 0) {
  SaveOptions o;
  o.tiffCompression = c;
  o.quality = quality;
  return o;
}

SaveOptions png(int level) {
  SaveOptions o;
  o.pngLevel = level;
  return o;
}

// The first row of each format is its default.
std::vector<variant> variants() {
  return {
      {"jpg", "(default: quality 100, 4:4:4)", SaveOptions()},
      {"jpg", "--subsampling 420", jpeg(0, 420)},
      {"jpg", "--quality 95", jpeg(95)},
      {"jpg", "--quality 90", jpeg(90)},
      {"jpg", "--quality 90 --subsampling 420", jpeg(90, 420)},
      {"jpg", "--quality 85 (4:2:0)", jpeg(85)},
      {"jpg", "--quality 75 (4:2:0)", jpeg(75)},
      {"jpg", "--quality 50 (4:2:0)", jpeg(50)},
      {"tif", "(default: --compression none)", SaveOptions()},
      {"tif", "--compression lzw", tiff(TiffCompression::lzw)},
      {"tif", "--compression deflate", tiff(TiffCompression::deflate)},
      {"tif", "--compression jpeg (quality 100)", tiff(TiffCompression::jpeg)},
      {"tif", "--compression jpeg --quality 90", tiff(TiffCompression::jpeg, 90)},
      {"tif", "--compression jpeg --quality 75", tiff(TiffCompression::jpeg, 75)},
      {"png", "(default: level 6)", SaveOptions()},
      {"png", "--png-level 0", png(0)},
      {"png", "--png-level 1", png(1)},
      {"png", "--png-level 3", png(3)},
      {"png", "--png-level 9", png(9)},
      {"webp", "(default: lossless)", SaveOptions()},
      {"webp", "--quality 100 (lossy)", jpeg(100)},
      {"webp", "--quality 90 (lossy)", jpeg(90)},
      {"webp", "--quality 75 (lossy)", jpeg(75)},
  };
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

long long file_size(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

}  // namespace

int main(int argc, char **argv) {
  int rounds = 3, w = 6000, h = 4000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--width") == 0) w = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--height") == 0) h = std::max(1, std::atoi(argv[i + 1]));
  }
  char dir[] = "/tmp/save_options_bench_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string input = std::string(dir) + "/in.ppm";
  write_test_image(input, w, h);
  TovuPixmap picture = loadPixmap(input.c_str());
  if (!picture.data) return 1;
  unlink(input.c_str());

  const std::vector<variant> rows = variants();
  std::vector<std::vector<double>> times(rows.size());
  std::vector<long long> sizes(rows.size(), -1);
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < rows.size(); ++i) {
      const std::string out = std::string(dir) + "/out" + std::to_string(i) + "." + rows[i].format;
      auto t0 = std::chrono::steady_clock::now();
      const bool ok = savePixmap(picture, out.c_str(), rows[i].save);
      times[i].push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      sizes[i] = ok ? file_size(out) : -1;
      unlink(out.c_str());
    }
  }
  destroyPixmap(picture);
  rmdir(dir);

  const double raw = 3.0 * w * h;
  std::printf("%d x %d 8-bit RGB (%.1f MB raw), %d CPUs, median of %d rounds; ratios to the "
              "format's default in the same rounds\n\n",
              w, h, raw / 1e6, available_cpus(), rounds);
  std::printf("| format | options | save s | time ratio | size MB | size ratio | of raw |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  size_t base = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i == 0 || std::strcmp(rows[i].format, rows[i - 1].format) != 0) base = i;
    const double t = median(times[i]), t0 = median(times[base]);
    std::printf("| %s | %s | %.3f | %.2f | %.2f | %.2f | %.2f |\n", rows[i].format, rows[i].options,
                t, t / t0, sizes[i] / 1e6, static_cast<double>(sizes[i]) / sizes[base],
                sizes[i] / raw);
  }
  return 0;
}
