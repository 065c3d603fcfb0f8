// Curve files and curve sets the film process can use.
#include "curve_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

const char *kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a plain file";
}

// Refuses what is not a regular file of a sane size; true when it may be read.
bool usableFile(const struct stat &st, std::string &reason) {
  if (!S_ISREG(st.st_mode)) {
    reason = std::string("is not a regular file (") + kindOf(st.st_mode) + ")";
    return false;
  }
  if (st.st_size > curve_file_limit) {
    reason = "is " + std::to_string(static_cast<long long>(st.st_size)) +
             " bytes long, more than a curve file's " + std::to_string(curve_file_limit);
    return false;
  }
  return true;
}

// Reads what is left of fd, at most curve_file_limit bytes (a file may grow
// after it was looked at).
bool readWhole(int fd, std::string &text, std::string &reason) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = std::string("cannot be read: ") + std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    text.append(buf, static_cast<size_t>(n));
    if (static_cast<long>(text.size()) > curve_file_limit) {
      reason = "grew past a curve file's " + std::to_string(curve_file_limit) + " bytes";
      return false;
    }
  }
}

std::string number(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

const double kGridStart = 380.0;
const double kGridStep = 10.0;
// Wavelengths in the files are whole nanometres; a little slack for files
// that another program wrote with rounding.
const double kGridSlack = 1e-6;

// A wavelength the products can align: a whole number of 10 nm steps from
// 380 nm, that number within an int.
bool onGrid(double x) {
  double steps = (x - kGridStart) / kGridStep;
  return std::fabs(steps) < INT_MAX &&
         std::fabs(steps - std::round(steps)) * kGridStep <= kGridSlack;
}

curve_set_problem problem(int ch, const std::string &reason) {
  curve_set_problem p;
  p.channel = ch;
  p.reason = reason;
  return p;
}

// A channel with samples, every x and y of them a finite number.
bool holdsFiniteSamples(const curvy &set, int ch, curve_set_problem &p) {
  if (set.sz(ch) == 0) {
    p = problem(ch, "holds no samples");
    return false;
  }
  for (int i = 0; i < set.sz(ch); ++i) {
    double x = set.sample_x(ch, i), y = set.sample_y(ch, i);
    if (!std::isfinite(x) || !std::isfinite(y)) {
      p = problem(ch, "holds a sample that is not a finite number: " + number(x) + " " + number(y) +
                          " (pair " + std::to_string(i + 1) + ")");
      return false;
    }
  }
  return true;
}

// The first wavelength on the products' grid, or exactly 380 nm where the
// set is the grid itself.
bool startsOnGrid(const curvy &set, int ch, bool at380, curve_set_problem &p) {
  const double first = set.sample_x(ch, 0);
  if (at380 ? std::fabs(first - kGridStart) <= kGridSlack : onGrid(first)) return true;
  p = problem(ch, "starts at " + number(first) + " nm, " +
                      (at380 ? "not at 380 nm" : "off the 10 nm grid from 380 nm") +
                      ", so it cannot be aligned");
  return false;
}

// Every wavelength 10 nm after the one before, as the products align them.
bool stepsBy10nm(const curvy &set, int ch, curve_set_problem &p) {
  const double first = set.sample_x(ch, 0);
  for (int i = 1; i < set.sz(ch); ++i) {
    double x = set.sample_x(ch, i);
    if (std::fabs(x - (first + kGridStep * i)) > kGridSlack) {
      p = problem(ch, "is not sampled every 10 nm (pair " + std::to_string(i + 1) + " at " +
                          number(x) + " nm), so it cannot be aligned");
      return false;
    }
  }
  return true;
}

// Channel ch sampled at the wavelengths of channel 0.
bool sameWavelengthsAsFirst(const curvy &set, int ch, curve_set_problem &p) {
  bool same = set.sz(ch) == set.sz(0);
  for (int i = 0; same && i < set.sz(ch); ++i)
    same = std::fabs(set.sample_x(ch, i) - set.sample_x(0, i)) <= kGridSlack;
  if (!same) p = problem(ch, "is not sampled at the wavelengths of the set's first file");
  return same;
}

// The colour-matching channels as the process uses them, scaled to 0..1:
// their sums divide every colour, so none may be 0 (or not a number).
bool sumsUsable(const curvy &set, curve_set_problem &p) {
  curvy scaled = set;
  scaled.fit_y(1.0, 0.0);
  for (int ch = 0; ch < 3; ++ch) {
    double sum = scaled.sum_y(ch);
    if (!std::isfinite(sum) || sum == 0.0) {
      p = problem(ch, "sums to " + number(sum) +
                          " once scaled to 0..1, so colours cannot be converted with it");
      return false;
    }
  }
  return true;
}

}  // namespace

curve_file_state read_curve_file(const std::string &path, std::string *text, std::string &reason) {
  // Looked at before it is opened: opening a FIFO waits for a writer.
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return curve_file_state::missing;
  if (!usableFile(st, reason)) return curve_file_state::refused;
  // Opened without waiting, and looked at again, in case it was replaced.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return curve_file_state::missing;
  bool ok = fstat(fd, &st) == 0 && usableFile(st, reason);
  if (ok && text) {
    text->clear();
    ok = readWhole(fd, *text, reason);
  }
  close(fd);
  return ok ? curve_file_state::readable : curve_file_state::refused;
}

std::string curve_text_problem(const std::string &text) {
  std::istringstream in(text);
  std::string token;
  while (in >> token) {
    char *end = nullptr;
    double v = std::strtod(token.c_str(), &end);
    if (end == token.c_str() || *end != '\0') {
      if (token.size() > 40) token = token.substr(0, 40) + "...";
      return "holds \"" + token + "\", which is not a number";
    }
    if (!std::isfinite(v)) return "holds " + token + ", which is not a finite number";
  }
  return "";
}

curve_set_problem check_curve_set(const curvy &set, curve_role role) {
  curve_set_problem p;
  if (role == curve_role::unused) return p;
  for (int ch = 0; ch < 3; ++ch)
    if (!holdsFiniteSamples(set, ch, p)) return p;
  switch (role) {
    case curve_role::filters:
    case curve_role::sensitivities:
      for (int ch = 0; ch < 3; ++ch)
        if (!startsOnGrid(set, ch, false, p) || !stepsBy10nm(set, ch, p)) return p;
      break;
    case curve_role::colour_matching:
      for (int ch = 0; ch < 3; ++ch)
        if (!startsOnGrid(set, ch, true, p) || !stepsBy10nm(set, ch, p)) return p;
      for (int ch = 1; ch < 3; ++ch)
        if (!sameWavelengthsAsFirst(set, ch, p)) return p;
      sumsUsable(set, p);
      break;
    case curve_role::film_records:
      for (int ch = 0; ch < 3; ++ch)
        if (set.sz(ch) > 128) return problem(ch, "holds more than 128 samples");
      for (int ch = 1; ch < 3; ++ch)
        if (!sameWavelengthsAsFirst(set, ch, p)) return p;
      break;
    case curve_role::unused: break;
  }
  return p;
}
