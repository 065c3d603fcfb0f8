// PNG and JPEG in bands against the whole image, in the same run: writing
// from rows handed over band by band by another thread (at memory speed,
// each band let go once the writer is done with it) against writing the
// whole pixmap, and reading band by band against loading whole. Prints the
// median of interleaved rounds and the ratio bands / whole.
//   build/bench/band_png_jpeg_bench [WIDTH HEIGHT [ROUNDS]]   (default 6000 4000 3)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BandReader.h"
#include "PixFileIO.h"
#include "PixFormats.h"
#include "PixmapRows.h"
#include "bench_picture.h"

namespace {

// The rows of a pixmap copied band by band (1 MB each) by a producer thread
// at most two bands past the furthest row asked for, each band freed once
// the writer has let all its rows go: what a pipeline that reads and
// processes bands hands a writer.
class HandedOverRows : public PixmapRowSource {
public:
  // The thread starts in the body, once rowBytes_ and perBand_ are set, because produce() reads
  // both without the lock.
  explicit HandedOverRows(TovuPixmap p) : p_(p) {
    rowBytes_ = pixmapRowBytes(p);
    // A row longer than 1 MB still gets a band of its own. With rows of 18000 bytes, 1048576 /
    // 18000 gives 58 rows a band.
    perBand_ = static_cast<int>(std::max<size_t>(1, (1 << 20) / rowBytes_));
    producer_ = std::thread([this] { produce(); });
  }
  ~HandedOverRows() override {
    {
      // quit_ is set under the lock so that the producer cannot miss it between testing its
      // condition and going to sleep. The join must come before the members the thread uses are
      // destroyed.
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    producer_.join();
  }
  TovuPixmap shape() const override { return p_; }
  // Asking for a row of a later band moves the producer's limit forward, then waits until that
  // band is there. The pointer holds until rowsDone() lets the band go, since adding to a std::map
  // does not move its other entries. Bands are made once only, so a row must not be asked for
  // after its band was let go.
  const uint8_t *row(int y) override {
    const int band = y / perBand_;
    std::unique_lock<std::mutex> lock(mutex_);
    if (band > asked_) {
      asked_ = band;
      changed_.notify_all();
    }
    changed_.wait(lock, [&] { return bands_.count(band) != 0; });
    return bands_[band].data() + static_cast<size_t>(y - band * perBand_) * rowBytes_;
  }
  // y is the first row still needed: with 58 rows a band, band 0 (rows 0 to 57) goes at y = 58,
  // not at 57.
  void rowsDone(int y) override {
    std::lock_guard<std::mutex> lock(mutex_);
    while (!bands_.empty() && (bands_.begin()->first + 1) * perBand_ <= y)
      bands_.erase(bands_.begin());
  }

private:
  void produce() {
    for (int b = 0; b * perBand_ < p_.height; b++) {
      // The last band may be shorter: 4000 rows at 58 a band make 69 bands, the last of 56 rows.
      const int rows = std::min(perBand_, p_.height - b * perBand_);
      // The copy is made before taking the lock, so row() and rowsDone() are not held up by it.
      std::vector<uint8_t> band(p_.data + static_cast<size_t>(b) * perBand_ * rowBytes_,
                                p_.data + (static_cast<size_t>(b) * perBand_ + rows) * rowBytes_);
      std::unique_lock<std::mutex> lock(mutex_);
      // asked_ starts at 0, so bands 0 to 2 are handed over before any row is asked for.
      changed_.wait(lock, [&] { return quit_ || b <= asked_ + 2; });
      if (quit_) return;
      bands_[b] = std::move(band);
      changed_.notify_all();
    }
  }

  TovuPixmap p_;
  size_t rowBytes_ = 0;
  int perBand_ = 1;
  std::mutex mutex_;
  // Both sides wait on this one condition, each with its own test.
  std::condition_variable changed_;
  std::map<int, std::vector<uint8_t>> bands_;
  int asked_ = 0;
  bool quit_ = false;
  std::thread producer_;
};

double seconds(const std::function<void()> &work) {
  const auto t0 = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Needs at least one value; for an even count it takes the upper of the middle two.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

long fileSize(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fclose(f);
  return size;
}

void saveOrDie(const std::function<bool(FILE *)> &write, const std::string &path) {
  FILE *out = std::fopen(path.c_str(), "wb");
  // Closing is checked too, as buffered bytes may fail to reach the file only then.
  if (!out || !write(out) || std::fclose(out) != 0) {
    std::fprintf(stderr, "%s: the save failed\n", path.c_str());
    std::exit(1);
  }
}

void loadWholeOrDie(const std::string &path) {
  TovuPixmap p = loadPixmap(path.c_str());
  if (!p.data) std::exit(1);
  destroyPixmap(p);
}

// One buffer serves every band, so memory stays at about 1 MB of rows plus what the reader holds.
// The time includes opening the file and finish().
void readInBandsOrDie(const std::string &path) {
  std::unique_ptr<PixmapBandReader> reader = openBandReader(path.c_str(), nullptr);
  if (!reader) {
    std::fprintf(stderr, "%s: not read in bands\n", path.c_str());
    std::exit(1);
  }
  const TovuPixmap shape = reader->shape();
  const int perBand = static_cast<int>(std::max<size_t>(1, (1 << 20) / pixmapRowBytes(shape)));
  std::vector<uint8_t> band(static_cast<size_t>(perBand) * pixmapRowBytes(shape));
  for (int y = 0; y < shape.height; y += perBand)
    if (!reader->readRows(band.data(), std::min(perBand, shape.height - y))) std::exit(1);
  if (!reader->finish()) std::exit(1);
}

struct Pair {
  const char *what;
  std::function<void()> whole, bands;
};

void compare(const Pair &pair, int rounds) {
  std::vector<double> whole, bands;
  for (int r = 0; r < rounds; r++) {
    // Whole and bands take turns, so a slow spell of the machine tends to touch both.
    whole.push_back(seconds(pair.whole));
    bands.push_back(seconds(pair.bands));
  }
  const double w = median(whole), b = median(bands);
  std::printf("%-28s whole %8.1f ms   bands %8.1f ms   bands/whole %.2f\n", pair.what, 1e3 * w,
              1e3 * b, b / w);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  // Width and height count only as a pair; a single argument leaves both at their defaults.
  const int w = argc > 2 ? std::atoi(argv[1]) : 6000, h = argc > 2 ? std::atoi(argv[2]) : 4000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  char dirTemplate[] = "/tmp/band_png_jpeg_bench_XXXXXX";
  if (!mkdtemp(dirTemplate)) return 1;
  const std::string dir = dirTemplate;
  const std::string ppm = dir + "/in.ppm", png = dir + "/whole.png", pngRows = dir + "/rows.png",
                    jpg = dir + "/whole.jpg", jpgRows = dir + "/rows.jpg";
  write_test_image(ppm, w, h);
  TovuPixmap picture = loadPixmap(ppm.c_str());
  if (!picture.data) return 1;
  std::printf("%d x %d RGB, %d interleaved rounds, %u CPUs\n", w, h, rounds,
              std::thread::hardware_concurrency());
  const SaveOptions opts;

  // The order matters: the reads load the files that the whole-pixmap writes before them left, so
  // both ways read the same file.
  const Pair pairs[] = {
      {"PNG write",
       [&] { saveOrDie([&](FILE *out) { return savePNG(picture, out, png.c_str(), opts); }, png); },
       [&] {
         // Built inside the timed work, so starting the thread, copying the bands and joining all
         // count towards the bands' time.
         HandedOverRows rows(picture);
         saveOrDie([&](FILE *out) { return savePNGRows(rows, out, pngRows.c_str(), opts); },
                   pngRows);
       }},
      {"PNG read", [&] { loadWholeOrDie(png); }, [&] { readInBandsOrDie(png); }},
      {"JPEG write",
       [&] { saveOrDie([&](FILE *out) { return saveJPG(picture, out, jpg.c_str(), opts); }, jpg); },
       [&] {
         HandedOverRows rows(picture);
         saveOrDie([&](FILE *out) { return saveJPGRows(rows, out, jpgRows.c_str(), opts); },
                   jpgRows);
       }},
      {"JPEG read", [&] { loadWholeOrDie(jpg); }, [&] { readInBandsOrDie(jpg); }},
  };
  for (const Pair &pair : pairs) compare(pair, rounds);
  std::printf("PNG file from rows / from the pixmap: %ld / %ld bytes (%.4f)\n", fileSize(pngRows),
              fileSize(png), static_cast<double>(fileSize(pngRows)) / fileSize(png));
  destroyPixmap(picture);
  // rmdir removes only an empty directory, so the files go first.
  for (const std::string &f : {ppm, png, pngRows, jpg, jpgRows}) std::remove(f.c_str());
  rmdir(dir.c_str());
  return 0;
}
