#ifndef CLI_THREAD_BUDGET_H
#define CLI_THREAD_BUDGET_H

// The threads a batch may keep busy (-j N), shared between its workers: each
// worker holds one while it works; the spare ones (in a batch of fewer images
// than threads) and those of workers that have finished (at the end of a
// batch) are lent to workers with large images for the engine, so that no
// more than N run at once.

#include <atomic>

namespace cli {

class thread_budget {
public:
  // `spare`: the threads no worker holds.
  explicit thread_budget(int spare) : free_(spare) {}

  // Up to `most` threads more, whatever is free now (maybe none).
  int borrow(int most) {
    int free = free_.load();
    while (free > 0) {
      int taken = free < most ? free : most;
      if (free_.compare_exchange_weak(free, free - taken)) return taken;
    }
    return 0;
  }
  // Threads borrowed, or a finished worker's own.
  void give_back(int threads) { free_.fetch_add(threads); }

private:
  std::atomic<int> free_;
};

}  // namespace cli

#endif
