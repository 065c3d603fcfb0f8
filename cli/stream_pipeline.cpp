// The stream of images: a reader thread, film workers and the writer, joined
// by bounded queues so that memory stays at a few images.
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
#include "usage.h"

namespace {

struct frame {
  long number = 0;  // from 1
  TovuPixmap image{};
  bool pam = false;  // written back as PAM
};

// Images from this many pixels on are processed one at a time with the
// engine's own threads, as a single run would.
const long long large_image_pixels = 1LL << 20;

std::string frame_name(const std::string &source, long number) {
  return source + ": frame " + std::to_string(number);
}

// The processed images, handed to the writer in their order. A worker waits
// while its image is more than `window` ahead of the next one to write, so
// that a slow image does not let the others pile up.
class ordered_frames {
public:
  ordered_frames(long window, int producers) : window_(window), producers_(producers) {}

  void put(frame f) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return f.number < next_ + window_; });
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
    room_.notify_all();
    return true;
  }

private:
  const long window_;
  int producers_;
  long next_ = 1;
  std::map<long, frame> waiting_;
  std::mutex mutex_;
  std::condition_variable room_, ready_;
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
  frame first;
  bool damaged = false;
  if (!read_frame(in, source, 1, first, damaged)) {
    if (!damaged) std::fprintf(stderr, "%s: holds no PNM image (it is empty)\n", source.c_str());
    return 1;
  }

  const long long pixels = static_cast<long long>(first.image.width) * first.image.height;
  const bool large = pixels >= large_image_pixels;
  const int workers = large ? 1 : (threads > 0 ? threads : available_cpus());
  const int engine_threads = large ? threads : 1;

  frame_queue<frame> to_process(static_cast<size_t>(workers) + 1);
  ordered_frames to_write(workers + 1, workers);
  to_process.push(first);

  // The reader: every further image, until the end or a damaged image.
  bool read_failed = false;
  std::thread reader([&] {
    for (long number = 2;; ++number) {
      frame f;
      bool bad = false;
      if (!read_frame(in, source, number, f, bad)) {
        read_failed = bad;
        break;
      }
      to_process.push(f);
    }
    to_process.close();
  });

  std::vector<std::thread> pool;
  for (int w = 0; w < workers; ++w)
    pool.emplace_back([&] {
      frame f;
      while (to_process.pop(f)) {
        frame done = f;
        done.image = film_image(curves, f.image, engine_threads, look);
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
    progress.count_done();
  }
  reader.join();
  for (std::thread &t : pool) t.join();
  if (read_failed) status = 1;
  return status;
}
