// Replacing an image file only once its new contents are complete.
#include "AtomicSave.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

std::string directoryOf(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseNameOf(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t newFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Makes the rename itself durable; a failure here loses nothing that the
// rename has not already made visible, so it is not reported.
void syncDirectory(const std::string &dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// The file a save to `filename` replaces: the target of a symbolic link,
// else the name itself.
std::string replacedFile(const char *filename) {
  struct stat lst;
  if (lstat(filename, &lst) == 0 && S_ISLNK(lst.st_mode)) {
    if (char *real = realpath(filename, nullptr)) {
      std::string resolved = real;
      free(real);
      return resolved;
    }
  }
  return filename;
}

}  // namespace

bool saveAtomically(TovuPixmap p, const char *filename, PixWriter writer) {
  struct stat st;
  bool exists = stat(filename, &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return writer(p, filename, filename);

  std::string target = exists ? replacedFile(filename) : std::string(filename);
  std::string dir = directoryOf(target);
  // Hidden, next to the target, short enough for any file-name limit.
  std::string tmp = dir + "/." + baseNameOf(target).substr(0, 200) + ".XXXXXX";
  int fd = mkstemp(&tmp[0]);
  if (fd < 0) return writer(p, nullptr, filename);

  mode_t mode = exists ? (st.st_mode & 07777) : newFileMode();
  bool ok = writer(p, tmp.c_str(), filename);
  ok = ok && fsync(fd) == 0 && fchmod(fd, mode) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(tmp.c_str(), target.c_str()) == 0;
  if (!ok) {
    unlink(tmp.c_str());
    return false;
  }
  syncDirectory(dir);
  return true;
}
