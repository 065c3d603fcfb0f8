#ifndef CLI_FRAME_QUEUE_H
#define CLI_FRAME_QUEUE_H

// A first-in first-out queue of bounded length between threads: push waits
// while it is full, pop while it is empty. Once closed, pushes are refused
// and pops drain what is left, then report the end.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace cli {

template <typename T>
class frame_queue {
public:
  explicit frame_queue(size_t capacity) : capacity_(capacity ? capacity : 1) {}

  // False when the queue was closed (the item is not taken).
  bool push(T item) {
    std::unique_lock<std::mutex> lock(mutex_);
    not_full_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(std::move(item));
    not_empty_.notify_one();
    return true;
  }

  // False once the queue is closed and empty.
  bool pop(T &item) {
    std::unique_lock<std::mutex> lock(mutex_);
    not_empty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return false;
    item = std::move(items_.front());
    items_.pop_front();
    not_full_.notify_one();
    return true;
  }

  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    not_full_.notify_all();
    not_empty_.notify_all();
  }

private:
  const size_t capacity_;
  std::mutex mutex_;
  std::condition_variable not_full_, not_empty_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace cli

#endif
