// The stream of images: a reader thread, film workers and the writer, with
// the frames between them bounded by their bytes so that memory stays at a
// few images whatever their sizes.
#include "stream_pipeline.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "PnmStream.h"
#include "available_cpus.h"
#include "film_run.h"
#include "frame_queue.h"
#include "frames_in_flight.h"
#include "usage.h"

namespace {

struct frame {
  long number = 0;  // from 1
  TovuPixmap image{};
  bool pam = false;  // written back as PAM
  size_t bytes = 0;  // its share of the frames in flight
};

// Images from this many pixels on are processed one at a time with the
// engine's own threads, as a single run would; smaller ones one per thread.
const long long large_image_pixels = 1LL << 20;

// The raster bytes the frames in flight may hold whatever their size, so
// that reading, the film process and writing overlap on frames of video.
const size_t least_bytes_in_flight = static_cast<size_t>(32) << 20;

std::string frame_name(const std::string &source, long number) {
  return source + ": frame " + std::to_string(number);
}

bool is_large(const TovuPixmap &image) {
  return static_cast<long long>(image.width) * image.height >= large_image_pixels;
}

// What a frame holds at most from its reading to its writing: its raster,
// and the output beside it while it is processed, except for 8-bit images,
// whose output takes the input's buffer over.
size_t frame_bytes(const TovuPixmap &image) {
  const long long raster = pixmapByteCount(image.width, image.height, image.spp, image.bps);
  const size_t bytes = raster > 0 ? static_cast<size_t>(raster) : 0;
  return image.bps == 8 ? bytes : 2 * bytes;
}

// The bytes in flight, this frame's included, that let it go: a large frame
// needs a frame being read, one being written and one more to go on with,
// small frames one for each thread and two more.
size_t bytes_in_flight_for(const frame &f, int threads) {
  const size_t share = is_large(f.image) ? 4 : static_cast<size_t>(threads) + 2;
  const size_t most = static_cast<size_t>(-1);
  const size_t wanted = f.bytes > most / share ? most : f.bytes * share;
  return std::max(least_bytes_in_flight, wanted);
}

// The processed images, handed to the writer in their order.
class ordered_frames {
public:
  explicit ordered_frames(int producers) : producers_(producers) {}

  void put(frame f) {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.emplace(f.number, f);
    ready_.notify_all();
  }

  void producer_done() {
    std::lock_guard<std::mutex> lock(mutex_);
    --producers_;
    ready_.notify_all();
  }

  // The next image in order; false when no producer will bring it.
  bool take_next(frame &f) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return waiting_.count(next_) || producers_ == 0; });
    auto it = waiting_.find(next_);
    if (it == waiting_.end()) return false;
    f = it->second;
    waiting_.erase(it);
    ++next_;
    return true;
  }

private:
  int producers_;
  long next_ = 1;
  std::map<long, frame> waiting_;
  std::mutex mutex_;
  std::condition_variable ready_;
};

// Reads the next image; false at the end of the input or on a damaged image
// (then `damaged` is set and the reader has said what is wrong).
bool read_frame(FILE *in, const std::string &source, long number, frame &f, bool &damaged) {
  PnmKind kind;
  PnmReadResult r = readPnmImage(in, frame_name(source, number).c_str(), f.image, kind);
  f.number = number;
  f.pam = kind == pnmPam;
  damaged = r == pnmBadImage;
  return r == pnmImageRead;
}

int report_write_failure(int error) {
  std::fprintf(stderr, "%s: cannot write the output stream: %s\n", program_name(),
               std::strerror(error));
  return 1;
}

}  // namespace

int run_stream_pipeline(FILE *in, const std::string &source, FILE *out, const film_curves &curves,
                        const film_look &look, int threads, progress_display &progress) {
  const int cores = threads > 0 ? threads : available_cpus();
  // Every frame from its reading to its writing holds its share; the count
  // bounds a stream of tiny frames.
  frames_in_flight in_flight(3 * static_cast<size_t>(cores) + 3);
  cores_in_turn turns(cores);
  frame_queue<frame> to_process(3 * static_cast<size_t>(cores) + 3);
  ordered_frames to_write(cores);

  // The reader: every image, until the end or a damaged image.
  bool read_failed = false;
  std::thread reader([&] {
    for (long number = 1;; ++number) {
      frame f;
      bool bad = false;
      if (!read_frame(in, source, number, f, bad)) {
        if (number == 1 && !bad)
          std::fprintf(stderr, "%s: holds no PNM image (it is empty)\n", source.c_str());
        read_failed = bad || number == 1;
        break;
      }
      f.bytes = frame_bytes(f.image);
      in_flight.take(f.bytes, bytes_in_flight_for(f, cores));
      to_process.push(f);
    }
    to_process.close();
  });

  std::vector<std::thread> pool;
  for (int w = 0; w < cores; ++w)
    pool.emplace_back([&] {
      frame f;
      while (to_process.pop(f)) {
        // A large frame runs with the engine's threads (its own rule when
        // none were asked for), alone; a small one with one thread.
        const bool large = is_large(f.image);
        const int taken = turns.take(f.number, large ? cores : 1);
        frame done = f;
        done.image = film_image(curves, f.image, large ? threads : 1, look);
        turns.give_back(taken);
        to_write.put(done);
      }
      to_write.producer_done();
    });

  int status = 0;
  frame f;
  while (to_write.take_next(f)) {
    bool ok = writePnmImage(out, f.image, f.pam) && std::fflush(out) == 0;
    destroyPixmap(f.image);
    if (!ok) {
      status = report_write_failure(errno);
      // The reader may be waiting on an input that does not end; nothing
      // more will be written, so the run ends here.
      progress.finish();
      std::fflush(stderr);
      std::_Exit(status);
    }
    in_flight.give_back(f.bytes);
    progress.count_done();
  }
  reader.join();
  for (std::thread &t : pool) t.join();
  if (read_failed) status = 1;
  return status;
}
