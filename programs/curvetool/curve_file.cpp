// Reading and writing the one-channel curve files of curvetool.
#include "curve_file.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "AtomicSave.h"
#include "FailureReport.h"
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
  // The save of the image files: a regular file is replaced whole (with its
  // mode, and its owner where the process may), a device, a pipe or a
  // descriptor's name is written in place, another user's link in a shared
  // directory is replaced, not followed. Its reason goes into curvetool's
  // own message.
  std::string reason;
  bool ok;
  int err;
  {
    FailureCapture capture(&reason);
    StagedSave save;
    ok = stageAtomicSaveWith(
             path.c_str(),
             [&](FILE *out) {
               return out && std::fwrite(text.data(), 1, text.size(), out) == text.size() &&
                      std::fflush(out) == 0;
             },
             save) &&
         commitAtomicSave(save);
    err = errno;
  }
  if (!ok) failure("%s cannot be written: %s", path.c_str(), std::strerror(err));
  return ok;
}

}  // namespace curvetool
