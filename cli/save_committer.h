#ifndef CLI_SAVE_COMMITTER_H
#define CLI_SAVE_COMMITTER_H

// The second step of a batch's saves (AtomicSave.h), on threads of their
// own: the flush to disk and the rename. These threads only wait for the
// disk, so the workers that load, process and write images go on with the
// next image meanwhile, and the disk has many flushes to do at once.
//
// The saves in flight, from the stage to the end of the commit, are bounded,
// so that every temporary file stays recorded for removal on a terminating
// signal (SaveCleanup.h records a fixed number) and few files are open.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "AtomicSave.h"

namespace cli {

class save_committer {
public:
  // `done` is called on a committer thread after each commit, with the
  // save and whether the image reached its target.
  using done_call = std::function<void(const StagedSave &, bool)>;

  // `threads` committers, at most `in_flight` saves between reserve and
  // the end of their commit.
  save_committer(int threads, int in_flight, done_call done);
  ~save_committer();
  save_committer(const save_committer &) = delete;
  save_committer &operator=(const save_committer &) = delete;

  // Before a stage: waits while `in_flight` saves are under way.
  void reserve();
  // After a stage that failed: nothing to commit.
  void cancel();
  // After a stage that succeeded. Where no committer thread could be
  // started, the commit is made here and now.
  void submit(StagedSave save);
  // Commits everything submitted and stops the threads.
  void finish();

private:
  void run();

  std::mutex mutex_;
  // Each waiter is woken alone, and only when it can go on: the workers
  // that hand over saves keep every core busy, so a woken thread may wait
  // long for one, and must not hold up the others meanwhile.
  std::condition_variable work_ready_;  // committers
  std::condition_variable slot_free_;   // reserve
  std::deque<StagedSave> queue_;
  int free_;
  bool finishing_ = false;
  done_call done_;
  std::vector<std::thread> threads_;
};

}  // namespace cli

#endif
