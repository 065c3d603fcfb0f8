// Where the curve files are: the option, the data set installed with the
// program, or the working directory.
#include "curve_lookup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

bool is_directory(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The directory part of a path: what comes before its last "/".
std::string parent_of(const std::string &path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string installed_curve_dir() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return "";
    if (static_cast<size_t>(n) < buf.size()) {
      std::string exe(buf.data(), static_cast<size_t>(n));
      // <prefix>/bin/main gives <prefix>/share/three-strip/curves.
      std::string prefix = parent_of(parent_of(exe));
      return (prefix == "/" ? "" : prefix) + "/share/three-strip/curves";
    }
    buf.resize(buf.size() * 2);
  }
}

std::string find_curve_dir(const std::string &given) {
  if (!given.empty()) return given;
  // An installed program reads the data set installed with it: a curves/
  // folder of whatever directory it runs in (another user's edited set, an
  // unrelated folder of that common name) must not change the picture.
  std::string installed = installed_curve_dir();
  if (!installed.empty() && is_directory(installed)) return installed;
  return "curves";
}
