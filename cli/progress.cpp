// The progress line and the messages that pass above it.
#include "progress.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace cli {

namespace {

constexpr int redraw_ms = 200;

// write may take only part of the data, so the loop goes on from where it stopped. On an error the
// rest is dropped.
void write_all(int fd, const std::string &s) {
  size_t at = 0;
  while (at < s.size()) {
    ssize_t n = write(fd, s.data() + at, s.size() - at);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

// Rounds to the nearest second: 6.6 gives "0:07" and 3661 gives "1:01:01".
std::string clock_text(double seconds) {
  long long s = static_cast<long long>(seconds + 0.5);
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
  return buf;
}

// Standard input or output a pipe or a socket: a pipeline, whose other
// programs may write to the terminal too.
bool terminal_may_be_shared() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO}) {
    struct stat st;
    if (fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return true;
  }
  return false;
}

// The result is at least 1, which keeps `width - 1` in draw from wrapping around.
int terminal_width(int fd) {
  struct winsize ws;
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

}  // namespace

bool progress_wanted(progress_mode mode) {
  if (mode == progress_mode::on) return true;
  if (mode == progress_mode::off) return false;
  return isatty(STDERR_FILENO) == 1;
}

std::string progress_text(long long done, long long total, long long failed, double per_second,
                          const char *unit) {
  char buf[160];
  if (total > 0)
    std::snprintf(buf, sizeof buf, "%lld/%lld %s, %.1f/s", done, total, unit, per_second);
  else
    std::snprintf(buf, sizeof buf, "%lld %s, %.1f/s", done, unit, per_second);
  std::string text = buf;
  // The time left is the remainder over the rate: 288 images at 41.0/s give "0:07 left". A rate of
  // 0 must not reach the division.
  if (total > 0 && per_second > 0 && done < total)
    text += ", " + clock_text(static_cast<double>(total - done) / per_second) + " left";
  if (failed > 0) text += ", " + std::to_string(failed) + " failed";
  return text;
}

progress_display::progress_display(bool shown, long long total, const char *unit)
    : total_(total), unit_(unit), shown_(shown), start_(std::chrono::steady_clock::now()) {
  start();
}

progress_display::progress_display(bool shown, const std::string &stage)
    : total_(0),
      unit_(nullptr),
      shown_(shown),
      stage_(stage),
      start_(std::chrono::steady_clock::now()) {
  start();
}

void progress_display::set_stage(const std::string &stage) {
  std::lock_guard<std::mutex> lock(stage_mutex_);
  stage_ = stage;
}

void progress_display::start() {
  if (!shown_) return;
  shared_ = terminal_may_be_shared();
  int messages[2], wake[2];
  if (pipe2(messages, O_CLOEXEC) != 0) {
    shown_ = false;
    return;
  }
  if (pipe2(wake, O_CLOEXEC) != 0) {
    close(messages[0]);
    close(messages[1]);
    shown_ = false;
    return;
  }
  std::fflush(stderr);
  terminal_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  dup2(messages[1], STDERR_FILENO);
  close(messages[1]);
  pipe_read_ = messages[0];
  wake_read_ = wake[0];
  wake_write_ = wake[1];
  thread_ = std::thread(&progress_display::run, this);
}

progress_display::~progress_display() { finish(); }

void progress_display::finish() {
  if (!shown_) return;
  // Makes a second call return at once, so the destructor may follow an explicit finish.
  shown_ = false;
  std::fflush(stderr);
  // Standard error back on the terminal closes the pipe's last writer, so
  // the thread sees every message and then its end.
  dup2(terminal_, STDERR_FILENO);
  // Stops the thread even if a copy of the pipe's writing end, held by a child process for
  // example, keeps it open.
  write_all(wake_write_, "x");
  // The thread uses these descriptors until it ends, so they are closed only after the join.
  thread_.join();
  close(pipe_read_);
  close(wake_read_);
  close(wake_write_);
  close(terminal_);
}

void progress_display::run() {
  using clock = std::chrono::steady_clock;
  // A single image shows nothing in its first second; where others write
  // to the terminal too, their first lines (banners) come first.
  const int every_ms = shared_ ? 2000 : redraw_ms;
  clock::time_point next_draw = clock::now() + std::chrono::milliseconds(shared_ ? every_ms
                                                                         : unit_ ? 0
                                                                                 : 1000);
  for (;;) {
    int wait = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(next_draw - clock::now()).count());
    pollfd fds[2] = {{pipe_read_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    int n = poll(fds, 2, wait > 0 ? wait : 0);
    if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP))) {
      char buf[4096];
      ssize_t got = read(pipe_read_, buf, sizeof buf);
      if (got <= 0) break;  // every writer gone: the display is finishing
      pending_.append(buf, static_cast<size_t>(got));
      pass_messages(false);
    } else if (n > 0 && (fds[1].revents & POLLIN)) {
      // Finishing, and the pipe is empty at this moment: one last look.
      pollfd last = {pipe_read_, POLLIN, 0};
      if (poll(&last, 1, 0) <= 0) break;
      continue;
    }
    if (clock::now() >= next_draw) {
      draw(false);
      next_draw = clock::now() + std::chrono::milliseconds(every_ms);
    }
  }
  pass_messages(true);
  draw(true);
}

// Every complete message line (and with `all` the rest too) written over the
// progress line, which the next draw puts back below them.
void progress_display::pass_messages(bool all) {
  size_t end = pending_.rfind('\n');
  if (all && !pending_.empty() && pending_.back() != '\n') {
    pending_ += '\n';
    end = pending_.size() - 1;
  }
  if (end == std::string::npos) return;
  // A line drawn in place is cleared first; the next draw puts it back.
  write_all(terminal_, (in_place() ? "\r\x1b[K" : "") + pending_.substr(0, end + 1));
  pending_.erase(0, end + 1);
}

void progress_display::draw(bool final_clear) {
  if (final_clear) {
    if (in_place()) write_all(terminal_, "\r\x1b[K");
    return;
  }
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::string text;
  if (unit_) {
    long long done = done_.load(), failed = failed_.load();
    long long finished = done + failed;
    double rate = elapsed > 0 ? static_cast<double>(finished) / elapsed : 0;
    text = progress_text(finished, total_, failed, rate, unit_);
  } else {
    std::lock_guard<std::mutex> lock(stage_mutex_);
    text = stage_ + ", " + clock_text(elapsed);
  }
  size_t width = static_cast<size_t>(terminal_width(terminal_));
  if (text.size() >= width) text.resize(width - 1);
  // A line of its own where others write too: it ends with its line end, so
  // that their text starts on the next line, and clears what their status
  // line (redrawn from its start) left on this one.
  write_all(terminal_, shared_ ? text + "\x1b[K\n" : "\r" + text + "\x1b[K");
  drawn_ = true;
}

}  // namespace cli
