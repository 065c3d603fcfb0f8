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
#include "frames_in_flight.h"
#include "usage.h"

namespace cli {

namespace {

struct frame {
  long number = 0;  // from 1
  TovuPixmap image{};
  bool pam = false;  // written back as PAM
  size_t bytes = 0;  // its share of the frames in flight
};

// The raster bytes the frames in flight may hold whatever their size, so
// that reading, the film process and writing overlap on frames of video.
const size_t least_bytes_in_flight = static_cast<size_t>(32) << 20;

// Frames of any size may be in flight four at a time: one being read, one
// being written and two processed.
const size_t least_frames_in_flight = 4;

std::string frame_name(const std::string &source, long number) {
  return source + ": frame " + std::to_string(number);
}

// What a frame holds at most from its reading to its writing: its raster,
// and the output beside it while it is processed, except for 8-bit images,
// whose output takes the input's buffer over.
size_t frame_bytes(const TovuPixmap &image) {
  const long long raster = pixmapByteCount(image.width, image.height, image.spp, image.bps);
  const size_t bytes = raster > 0 ? static_cast<size_t>(raster) : 0;
  return image.bps == 8 ? bytes : 2 * bytes;
}

// The bytes in flight, this frame's included, that let a frame of `bytes`
// go.
size_t bytes_in_flight_for(size_t bytes) {
  const size_t most = static_cast<size_t>(-1);
  const size_t wanted =
      bytes > most / least_frames_in_flight ? most : bytes * least_frames_in_flight;
  return std::max(least_bytes_in_flight, wanted);
}

// The engine threads of a frame of `bytes`: the stream's threads shared
// between the frames of its size that can be processed at once (those in
// flight less one being read and one being written), one each when there
// are enough of them.
int threads_for(size_t bytes, int threads) {
  const size_t in_flight = bytes_in_flight_for(bytes) / std::max<size_t>(bytes, 1);
  const size_t processed = in_flight > 3 ? in_flight - 2 : 1;
  if (processed >= static_cast<size_t>(threads)) return 1;
  return std::max(1, threads / static_cast<int>(processed));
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

int run_stream_pipeline(FILE *in, const std::string &source, FILE *out,
                        const three_strip::Film &film, int threads, progress_display &progress,
                        const colour_setup *colour) {
  const colour_setup unmanaged;
  const colour_setup &colours = colour ? *colour : unmanaged;
  const int cores = threads > 0 ? threads : available_cpus();
  // Every frame from its reading to its writing holds its share; the count
  // bounds a stream of tiny frames.
  frames_in_flight in_flight(3 * static_cast<size_t>(cores) + 3);
  frames_to_run<frame> to_process(cores);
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
      in_flight.take(f.bytes, bytes_in_flight_for(f.bytes));
      to_process.push(f, threads_for(f.bytes, cores));
    }
    to_process.close();
  });

  std::vector<std::thread> pool;
  for (int w = 0; w < cores; ++w)
    pool.emplace_back([&] {
      frame f;
      int taken = 0;
      while (to_process.pop(f, taken)) {
        frame done = f;
        ImageMetadata none;
        std::string why;
        done.image = colour_film_image(film, f.image, taken, colours, stream_depths(), source, none,
                                       true, false, why);
        to_process.give_back(taken);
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

}  // namespace cli
