#ifndef CLI_PROGRESS_H
#define CLI_PROGRESS_H

// A one-line progress display on standard error for batches and streams:
// images done (of how many, when that is known), images per second and the
// time left, redrawn five times a second and cleared at the end; for a
// single image, the stage it is at and the time taken, from its first
// second on (a quick run shows nothing).
//
// Where other programs may write to the same terminal (standard input or
// output is a pipe or socket: a pipeline such as one with ffmpeg), the line
// is not redrawn in place, where their text would run into it: every two
// seconds a whole line of its own is written instead.
//
// While it is shown, standard error goes through a pipe to a thread of the
// display, which writes every message line above the progress line, whole,
// so that messages from any thread or library never run into it.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "options.h"

namespace cli {

// Whether the display is shown for `mode`: automatic means only when
// standard error is a terminal, so that logs stay free of it.
bool progress_wanted(progress_mode mode);

// The text of the line: "12/300 images, 41.0/s, 0:07 left" (with
// total 0: "12 images, 41.0/s"); failures, when there are any, after it.
std::string progress_text(long long done, long long total, long long failed, double per_second,
                          const char *unit);

class progress_display {
public:
  // Shows nothing when `shown` is false; the counters still count.
  // `total` 0: unknown (a stream). `unit` names what is counted ("images").
  progress_display(bool shown, long long total, const char *unit = "images");
  // A single image, at `stage` ("reading in.webp") until set_stage.
  progress_display(bool shown, const std::string &stage);
  ~progress_display();
  progress_display(const progress_display &) = delete;
  progress_display &operator=(const progress_display &) = delete;

  void count_done() { done_.fetch_add(1); }
  void count_failed() { failed_.fetch_add(1); }
  long long done() const { return done_.load(); }
  long long failed() const { return failed_.load(); }
  void set_stage(const std::string &stage);

  // Clears the line, hands standard error back and writes out every message
  // still on its way. Called by the destructor if not before.
  void finish();

private:
  void start();
  void run();
  void draw(bool final_clear);
  void pass_messages(bool all);
  // Whether a line drawn in place may be on the terminal, to be cleared
  // (a single image's only once drawn, so that a quick run writes nothing).
  bool in_place() const { return !shared_ && (drawn_ || unit_ != nullptr); }

  std::atomic<long long> done_{0}, failed_{0};
  long long total_;
  const char *unit_;  // null: a single image's stages
  bool shown_;
  bool shared_ = false;  // the terminal may have other writers
  bool drawn_ = false;   // a line is on the terminal
  std::mutex stage_mutex_;
  std::string stage_;
  int terminal_ = -1;    // the real standard error while shown
  int pipe_read_ = -1;   // what is written to standard error meanwhile
  int wake_write_ = -1;  // tells the thread to stop
  int wake_read_ = -1;
  std::string pending_;  // a message line not yet complete
  std::chrono::steady_clock::time_point start_;
  std::thread thread_;
};

}  // namespace cli

#endif
