// The files a batch reads, and the folders under DIR its outputs go to.
#include "batch_inputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace cli {

namespace fs = std::filesystem;

namespace {

// An empty `a` gives `b` as it is: a tree that goes straight under DIR gets "x", not "/x", which
// would be an absolute path.
std::string joined(const std::string &a, const std::string &b) {
  if (a.empty()) return b;
  return a.back() == '/' ? a + b : a + "/" + b;
}

// The last name of `path` ("photos/" gives "photos"); empty for ".", ".."
// and "/", whose trees go straight under DIR.
std::string folder_name(const std::string &path) {
  // "photos/raw//" gives "raw". A lone "/" keeps its slash, and the name after it is empty.
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  return name == "." || name == ".." ? "" : name;
}

struct walker {
  bool have_output = false;
  struct stat output {};
  std::vector<batch_input> found;

  // Device and inode are compared, not names, so DIR is known by any spelling or through a link.
  bool is_output_dir(const std::string &path) const {
    struct stat st;
    return have_output && stat(path.c_str(), &st) == 0 && st.st_dev == output.st_dev &&
           st.st_ino == output.st_ino;
  }

  void walk(const std::string &dir, const std::string &subdir) {
    std::error_code ec;
    // The names are read in full before any recursion, so the directory is closed again and a deep
    // tree doesn't hold one descriptor per level.
    std::vector<std::string> names;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().string());
    // An error part way drops the names read so far: the directory becomes one refused entry, not
    // a partial listing.
    if (ec) {
      found.push_back({dir, subdir, "cannot read the directory: " + ec.message()});
      return;
    }
    // The file system's order is arbitrary. Sorting makes runs repeatable, also in which of two
    // clashing inputs plan_batch refuses.
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
      if (name[0] == '.') continue;
      const std::string path = joined(dir, name);
      struct stat st;
      // lstat, so that a link to a directory isn't entered below; links that form a loop would
      // otherwise recurse without end.
      if (lstat(path.c_str(), &st) != 0) {
        found.push_back({path, subdir, std::strerror(errno)});
        continue;
      }
      if (S_ISDIR(st.st_mode)) {
        if (!is_output_dir(path)) walk(path, joined(subdir, name));
        continue;
      }
      // A link counts as what it points to: a file is read, a folder left.
      if (S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0) {
        found.push_back({path, subdir, std::strerror(errno)});
        continue;
      }
      // For a link, `st` now describes its target. Devices, sockets and linked folders are passed
      // over without an entry.
      if (S_ISREG(st.st_mode)) found.push_back({path, subdir, ""});
    }
  }
};

}  // namespace

std::vector<batch_input> batch_inputs(const std::vector<std::string> &args, bool recursive,
                                      const std::string &output_dir) {
  walker w;
  w.have_output = stat(output_dir.c_str(), &w.output) == 0;
  for (const std::string &arg : args) {
    struct stat st;
    // An argument that can't be examined goes on as a file, so that loading it reports the
    // failure.
    if (stat(arg.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      w.found.push_back({arg, "", ""});
    } else if (!recursive) {
      w.found.push_back({arg, "", "it is a directory (-r/--recursive walks it)"});
    } else if (w.is_output_dir(arg)) {
      w.found.push_back({arg, "", "it is the output directory"});
    } else {
      w.walk(arg, folder_name(arg));
    }
  }
  return w.found;
}

bool make_output_subdir(const std::string &dir, const std::string &subdir, std::string &why) {
  std::string path = dir;
  size_t start = 0;
  while (start < subdir.size()) {
    size_t end = subdir.find('/', start);
    if (end == std::string::npos) end = subdir.size();
    path = joined(path, subdir.substr(start, end - start));
    start = end + 1;
    // EEXIST is no failure, since an earlier input may have made the directory; what stands there
    // is checked next.
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
      why = "cannot create the directory " + path + ": " + std::strerror(errno);
      return false;
    }
    struct stat st;
    // lstat again: stat would follow a link and take it for a real directory.
    if (lstat(path.c_str(), &st) != 0) {
      why = "cannot create the directory " + path + ": " + std::strerror(errno);
      return false;
    }
    if (!S_ISDIR(st.st_mode)) {
      why = "its directory " + path +
            (S_ISLNK(st.st_mode) ? " is a symbolic link" : " is not a directory");
      return false;
    }
  }
  return true;
}

}  // namespace cli
