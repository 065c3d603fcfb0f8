// Committing staged saves on threads that wait for the disk.
#include "save_committer.h"

#include <utility>

save_committer::save_committer(int threads, size_t waiting, done_call done)
    : waiting_(waiting), done_(std::move(done)) {
  for (int t = 0; t < threads; ++t) threads_.emplace_back(&save_committer::run, this);
}

save_committer::~save_committer() { finish(); }

void save_committer::submit(StagedSave save) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return queue_.size() < waiting_; });
  queue_.push_back(std::move(save));
  changed_.notify_all();
}

void save_committer::finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finishing_) return;
    finishing_ = true;
  }
  changed_.notify_all();
  for (std::thread &t : threads_) t.join();
}

void save_committer::run() {
  for (;;) {
    StagedSave save;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return finishing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      save = std::move(queue_.front());
      queue_.pop_front();
    }
    changed_.notify_all();
    done_(save, commitAtomicSave(save));
  }
}
