#ifndef CLI_FRAMES_IN_FLIGHT_H
#define CLI_FRAMES_IN_FLIGHT_H

// What the frames of a stream may hold between the reader and the writer.
// `frames_in_flight` bounds them by their raster bytes and their number: the
// reader takes a frame's share before it queues the frame, the writer gives
// it back once the frame is written. `frames_to_run` hands the stream's
// threads to the frames in their order, as many to each as its size calls
// for, so that no more than the stream's threads run at once.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace cli {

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

// The frames read and not yet taken by a worker, in their order, each with
// the threads it asks for: a worker takes the first frame once that many of
// the stream's threads are free, and gives them back when the frame is
// processed. A frame that asks for more than one thread and has no other
// behind it takes every free thread: a frame alone need not leave threads
// to frames that are not there. The byte budget bounds how many wait here.
template <typename Frame>
class frames_to_run {
public:
  explicit frames_to_run(int threads) : free_(threads > 0 ? threads : 1), threads_(free_) {}

  // A frame that asks for `wanted` threads (1 to all of them).
  void push(Frame f, int wanted) {
    wanted = wanted < 1 ? 1 : wanted > threads_ ? threads_ : wanted;
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.push_back({std::move(f), wanted});
    changed_.notify_all();
  }

  // The first frame and the threads it took; false once closed and empty.
  bool pop(Frame &f, int &taken) {
    // One worker at a time waits for the next frame, the others for their
    // turn on a mutex, so that a change wakes one thread, not every worker.
    std::lock_guard<std::mutex> turn(turn_);
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock,
                  [&] { return waiting_.empty() ? closed_ : free_ >= waiting_.front().wanted; });
    if (waiting_.empty()) return false;
    f = std::move(waiting_.front().frame);
    taken = waiting_.front().wanted;
    if (taken > 1 && waiting_.size() == 1) taken = free_;
    waiting_.pop_front();
    free_ -= taken;
    return true;
  }

  void give_back(int taken) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_ += taken;
    changed_.notify_all();
  }

  // No more frames come.
  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

private:
  struct entry {
    Frame frame;
    int wanted;
  };
  int free_;
  const int threads_;
  bool closed_ = false;
  std::deque<entry> waiting_;
  std::mutex turn_, mutex_;
  std::condition_variable changed_;
};

}  // namespace cli

#endif
