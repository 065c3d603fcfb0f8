// Peak memory and time of loading small hostile files that announce huge
// pictures ("bombs", kept under tests/fixtures/), next to loading a normal
// 1024 x 1024 file of the same format written in the same run. Each load runs
// in a child process of its own, so that its peak resident size is the
// child's alone (getrusage through wait4); its peak address space (VmPeak,
// which shows buffers reserved but never touched) is read by the child
// itself, and the lines it writes to standard error are counted.
//   build/bench/reader_bomb_bench [FIXTURE_DIR]
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PixFileIO.h"

namespace {

struct LoadFigures {
  bool loaded = false;
  int width = 0, height = 0;
  long peakKb = 0;
  long peakVmKb = 0;
  double ms = 0;
  int errorLines = 0;
};

// VmPeak of this process, in kB.
long peakAddressSpaceKb() {
  FILE *f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmPeak: %ld kB", &kb) == 1) break;
  std::fclose(f);
  return kb;
}

// Loads `path` in a child process and measures it.
LoadFigures measureLoad(const std::string &path) {
  int errPipe[2], resultPipe[2];
  if (pipe(errPipe) != 0 || pipe(resultPipe) != 0) std::exit(1);
  std::fflush(stdout);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    close(errPipe[0]);
    close(resultPipe[0]);
    dup2(errPipe[1], 2);
    TovuPixmap p = loadPixmap(path.c_str());
    long result[3] = {p.width, p.height, peakAddressSpaceKb()};
    if (write(resultPipe[1], result, sizeof result) != sizeof result) _exit(3);
    _exit(p.data ? 0 : 1);
  }
  close(errPipe[1]);
  close(resultPipe[1]);
  LoadFigures f;
  char buf[4096];
  ssize_t n;
  while ((n = read(errPipe[0], buf, sizeof buf)) > 0)
    for (ssize_t i = 0; i < n; ++i) f.errorLines += buf[i] == '\n';
  long result[3] = {0, 0, 0};
  if (read(resultPipe[0], result, sizeof result) != sizeof result) result[0] = result[1] = 0;
  close(errPipe[0]);
  close(resultPipe[0]);
  int status = 0;
  struct rusage ru;
  wait4(pid, &status, 0, &ru);
  f.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  f.peakKb = ru.ru_maxrss;
  f.loaded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  f.width = static_cast<int>(result[0]);
  f.height = static_cast<int>(result[1]);
  f.peakVmKb = result[2];
  return f;
}

long long fileSize(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

std::string baseName(const std::string &path) { return path.substr(path.rfind('/') + 1); }

void printRow(const std::string &path, const LoadFigures &f, const LoadFigures *normal) {
  char result[64];
  if (f.loaded)
    std::snprintf(result, sizeof result, "loaded %dx%d", f.width, f.height);
  else
    std::snprintf(result, sizeof result, "failed");
  std::printf("%-28s %9lld B  %-19s %6d %8.1f MB %8.1f MB %8.1f ms", baseName(path).c_str(),
              fileSize(path), result, f.errorLines, f.peakKb / 1024.0, f.peakVmKb / 1024.0, f.ms);
  if (normal)
    std::printf("  x%6.2f  x%6.2f  x%6.2f", static_cast<double>(f.peakKb) / normal->peakKb,
                static_cast<double>(f.peakVmKb) / normal->peakVmKb, f.ms / normal->ms);
  std::printf("\n");
}

// A smooth 1024 x 1024 picture with a little noise, grey or RGB.
TovuPixmap normalPicture(int spp) {
  const int w = 1024, h = 1024;
  TovuPixmap p = newPixmap(w, h, spp, 8);
  unsigned noise = 12345;
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      noise = noise * 1103515245u + 12345u;
      float n = ((noise >> 16) & 0xff) / 255.0f * 0.02f;
      setPixelColour(p, x, y, TovuPixel{x / float(w) + n, y / float(h) + n, 0.5f + n, 1.0f});
    }
  }
  return p;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string fixtures = argc > 1 ? argv[1] : SOURCE_DIR "/tests/fixtures";
  // Each bomb and the normal file of its format it is set against.
  struct Bomb {
    const char *file;
    const char *normal;
  };
  const Bomb bombs[] = {
      {"jpg/progressive_grey_16383.jpg", "normal.jpg"},
      {"jpg/baseline_grey_16383.jpg", "normal.jpg"},
      {"tif/strip_past_end_16383.tif", "normal.tif"},
      {"tif/deflate_short_16383.tif", "normal.tif"},
      {"png/idat_short_16383.png", "normal.png"},
      {"pgm/header_only_46340.pgm", "normal.pgm"},
      {"pix/header_only_16383.pix", "normal.pix"},
  };

  char dir[] = "/tmp/reader_bomb_bench_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string tmp = dir;
  TovuPixmap grey = normalPicture(1);
  for (const char *ext : {"jpg", "tif", "png", "pgm", "pix"})
    savePixmap(grey, (tmp + "/normal." + ext).c_str());
  destroyPixmap(grey);

  std::printf("%-28s %11s  %-19s %6s %11s %11s %11s  %7s  %7s  %7s\n", "file", "size", "result",
              "lines", "peak RSS", "peak VM", "time", "RSS", "VM", "time");
  LoadFigures nothing = measureLoad(tmp + "/missing.pgm");
  printRow("(no such file)", nothing, nullptr);
  std::vector<std::string> normalsShown;
  for (const Bomb &b : bombs) {
    const std::string normalPath = tmp + "/" + b.normal;
    LoadFigures normal = measureLoad(normalPath);
    bool shown = false;
    for (const std::string &s : normalsShown) shown = shown || s == b.normal;
    if (!shown) {
      printRow(normalPath, normal, nullptr);
      normalsShown.push_back(b.normal);
    }
    printRow(fixtures + "/" + b.file, measureLoad(fixtures + "/" + b.file), &normal);
  }
  for (const char *ext : {"jpg", "tif", "png", "pgm", "pix"})
    unlink((tmp + "/normal." + ext).c_str());
  rmdir(dir);
  return 0;
}
