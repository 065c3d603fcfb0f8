#ifndef CLI_FRAMES_IN_FLIGHT_H
#define CLI_FRAMES_IN_FLIGHT_H

// What the frames of a stream may hold between the reader and the writer.
// `frames_in_flight` bounds them by their raster bytes and their number: the
// reader takes a frame's share before it queues the frame, the writer gives
// it back once the frame is written. `cores_in_turn` hands the stream's
// threads to the frames in their order, as many to each as its size calls
// for, so that a frame run with every thread and frames run one per thread
// never run at once.

#include <condition_variable>
#include <cstddef>
#include <mutex>

class frames_in_flight {
public:
  explicit frames_in_flight(size_t most_frames) : most_frames_(most_frames ? most_frames : 1) {}

  // Waits until a frame of `bytes` fits: the frames in flight, this one
  // included, hold at most `limit` bytes and are at most most_frames. A frame
  // always goes when no other is in flight, so that one larger than `limit`
  // still goes, alone.
  void take(size_t bytes, size_t limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] {
      return frames_ == 0 || (frames_ < most_frames_ && bytes_ <= limit && bytes <= limit - bytes_);
    });
    ++frames_;
    bytes_ += bytes;
  }

  // A frame of `bytes` is written.
  void give_back(size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    --frames_;
    bytes_ -= bytes;
    room_.notify_all();
  }

private:
  const size_t most_frames_;
  size_t frames_ = 0, bytes_ = 0;
  std::mutex mutex_;
  std::condition_variable room_;
};

class cores_in_turn {
public:
  explicit cores_in_turn(int cores) : free_(cores > 0 ? cores : 1), cores_(free_) {}

  // Waits for the turn of frame `number` (frames are served from 1 in their
  // order, each once) and for `wanted` free threads (at most all of them).
  // Returns the threads taken.
  int take(long number, int wanted) {
    if (wanted > cores_) wanted = cores_;
    if (wanted < 1) wanted = 1;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return next_ == number && free_ >= wanted; });
    free_ -= wanted;
    ++next_;
    changed_.notify_all();
    return wanted;
  }

  void give_back(int taken) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_ += taken;
    changed_.notify_all();
  }

private:
  int free_;
  const int cores_;
  long next_ = 1;
  std::mutex mutex_;
  std::condition_variable changed_;
};

#endif
