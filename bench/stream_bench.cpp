// Stream throughput: frames per second of `main - -` on a 1080p PPM stream,
// against `cat` of the same stream and against a loop of single runs over the
// same frames as files, all measured in this run.
//
// It generates FRAMES (default 40) 1920 x 1080 8-bit frames, picture-like
// and each a little different, as one stream file and as one file per frame,
// then times, as the median of three runs:
//   cat        cat stream | cat | cat > /dev/null: the stream through two
//              pipes, the floor of a program between two others
//   stream     cat stream | main - - | cat > /dev/null, as between two ffmpeg
//   cat-file   cat stream > /dev/null: the floor without pipes
//   file       main - - < stream > /dev/null
//   loop       for f in frames: main f out (one process per frame)
// and prints frames per second, each with its ratio to its floor, and the
// ratio of the stream to the loop. The program runs in the source directory, where it
// finds curves/.
//
// Run: build/bench/stream_bench [FRAMES]   (the machine should be otherwise idle)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

const int width = 1920, height = 1080;

// Frame k: gradients, a hue pattern that moves with k, and a little noise.
std::string frame(int k) {
  std::string f = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  f.resize(f.size() + static_cast<size_t>(width) * height * 3);
  unsigned char *p = reinterpret_cast<unsigned char *>(&f[f.size() - width * height * 3]);
  unsigned noise = 12345u + k;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      noise = noise * 1103515245u + 12345u;
      int n = static_cast<int>((noise >> 16) & 15) - 8;
      int v[3] = {255 * x / width + n, 255 * y / height + n, 128 + ((x + 7 * k) ^ y) % 128 + n};
      for (int c = 0; c < 3; ++c) *p++ = static_cast<unsigned char>(std::clamp(v[c], 0, 255));
    }
  return f;
}

void write_file(const std::string &path, const std::string &data, const char *mode = "wb") {
  FILE *f = std::fopen(path.c_str(), mode);
  if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

std::string q(const std::string &s) { return "'" + s + "'"; }

// Seconds of the shell command line, run in the source directory; the median
// of three runs.
double timed(const std::string &command) {
  std::vector<double> t;
  for (int i = 0; i < 3; ++i) {
    const std::string line = "cd " + q(SOURCE_DIR) + " && " + command;
    auto t0 = clock_type::now();
    int status = std::system(line.c_str());
    t.push_back(std::chrono::duration<double>(clock_type::now() - t0).count());
    if (status != 0) {
      std::fprintf(stderr, "failed (%d): %s\n", status, command.c_str());
      std::exit(1);
    }
  }
  std::sort(t.begin(), t.end());
  return t[1];
}

}  // namespace

int main(int argc, char **argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 40;
  if (frames < 1) {
    std::fprintf(stderr, "usage: stream_bench [FRAMES]\n");
    return 2;
  }
  char dir_template[] = "/tmp/stream_bench_XXXXXX";
  if (!mkdtemp(dir_template)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = dir_template;
  const std::string stream = dir + "/stream.ppm";
  write_file(stream, "");
  for (int k = 0; k < frames; ++k) {
    std::string f = frame(k);
    write_file(stream, f, "ab");
    write_file(dir + "/frame" + std::to_string(k) + ".ppm", f);
  }
  const std::string main_exe = q(MAIN_EXE);

  std::printf("stream_bench: %d frames of %d x %d 8-bit RGB PPM\n", frames, width, height);
  const double cat = timed("cat " + q(stream) + " | cat | cat > /dev/null");
  const double piped = timed("cat " + q(stream) + " | " + main_exe + " -q - - | cat > /dev/null");
  const double cat_file = timed("cat " + q(stream) + " > /dev/null");
  const double direct = timed(main_exe + " -q - - < " + q(stream) + " > /dev/null");
  const double loop =
      timed("for k in $(seq 0 " + std::to_string(frames - 1) + "); do " + main_exe + " " + q(dir) +
            "/frame$k.ppm " + q(dir) + "/out.ppm > /dev/null || exit 1; done");
  auto line = [&](const char *name, double s, const char *floor, double floor_s) {
    std::printf("  %-9s %8.1f frames/s   %6.3f x the time of %s\n", name, frames / s, s / floor_s,
                floor);
  };
  line("cat", cat, "cat", cat);
  line("stream", piped, "cat", cat);
  line("cat-file", cat_file, "cat-file", cat_file);
  line("file", direct, "cat-file", cat_file);
  line("loop", loop, "cat", cat);
  std::printf("  stream runs %.2f x as fast as the loop of single runs\n", loop / piped);

  std::system(("rm -rf " + q(dir)).c_str());
  return 0;
}
