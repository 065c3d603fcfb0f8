// Reading and writing the one-channel curve files of curvetool.
#include "curve_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "curve_checks.h"
#include "usage.h"

namespace curvetool {

bool read_curve(const std::string &path, curvy &c) {
  std::string text, reason;
  switch (read_curve_file(path, &text, reason)) {
    case curve_file_state::missing:
      failure("%s does not exist or cannot be opened", path.c_str());
      return false;
    case curve_file_state::refused: failure("%s %s", path.c_str(), reason.c_str()); return false;
    case curve_file_state::readable: break;
  }
  reason = curve_text_problem(text);
  if (!reason.empty()) {
    failure("%s %s", path.c_str(), reason.c_str());
    return false;
  }
  if (!text.empty() && !std::isspace(static_cast<unsigned char>(text.back())))
    std::fprintf(stderr,
                 "curvetool: warning: %s does not end with a line end, so its last pair is "
                 "not read\n",
                 path.c_str());
  c.read_text_ch(text, path, 0);
  if (c.sz(0) == 0) {
    failure("%s holds no samples", path.c_str());
    return false;
  }
  return true;
}

std::string exact_number(double v) {
  char buf[64];
  std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string curve_text(const curvy &c, int ch) {
  std::string text;
  for (int i = 0; i < c.sz(ch); ++i)
    text += exact_number(c.sample_x(ch, i)) + "\t" + exact_number(c.sample_y(ch, i)) + "\n";
  return text;
}

namespace {

bool write_all(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool write_output(const std::string &path, const std::string &text) {
  if (path == "-") {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
      failure("standard output cannot be written: %s", std::strerror(errno));
      std::clearerr(stdout);  // said once, here
      return false;
    }
    return true;
  }
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(&temp[0]);
  if (fd < 0) {
    failure("%s cannot be written: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  // mkstemp makes the file readable by its owner only; a curve file or a
  // picture is as readable as any file the user makes.
  const mode_t mask = umask(0);
  umask(mask);
  bool ok = fchmod(fd, 0666 & ~mask) == 0 && write_all(fd, text) && fsync(fd) == 0;
  int err = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    failure("%s cannot be written: %s", path.c_str(), std::strerror(err));
  }
  return ok;
}

}  // namespace curvetool
