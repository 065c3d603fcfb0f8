// Committing staged saves on threads that wait for the disk.
#include "save_committer.h"

#include <system_error>
#include <utility>

namespace cli {

// `free_` counts the saves that may still start. Each submit or cancel must follow one reserve, or
// the count would rise above `in_flight`.
save_committer::save_committer(int threads, int in_flight, done_call done)
    : free_(in_flight), done_(std::move(done)) {
  for (int t = 0; t < threads; ++t) {
    try {
      threads_.emplace_back(&save_committer::run, this);
    } catch (const std::system_error &) {
      break;  // fewer committers; with none, submit commits in place
    }
  }
}

save_committer::~save_committer() { finish(); }

void save_committer::reserve() {
  std::unique_lock<std::mutex> lock(mutex_);
  slot_free_.wait(lock, [&] { return free_ > 0; });
  --free_;
}

// Also gives the slot back after a commit, from submit and run.
void save_committer::cancel() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++free_;
  }
  slot_free_.notify_one();
}

void save_committer::submit(StagedSave save) {
  if (threads_.empty()) {
    done_(save, commitAtomicSave(save));
    cancel();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(save));
  }
  work_ready_.notify_one();
}

void save_committer::finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The destructor calls finish again, and a thread can be joined only once.
    if (finishing_) return;
    finishing_ = true;
  }
  work_ready_.notify_all();
  for (std::thread &t : threads_) t.join();
}

void save_committer::run() {
  for (;;) {
    StagedSave save;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_ready_.wait(lock, [&] { return finishing_ || !queue_.empty(); });
      // Finishing alone does not end a thread: it leaves only once the queue is empty, so saves
      // already submitted are still committed.
      if (queue_.empty()) return;
      save = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without the lock, so commits overlap and `done_` may be called on several threads at
    // once.
    done_(save, commitAtomicSave(save));
    cancel();
  }
}

}  // namespace cli
