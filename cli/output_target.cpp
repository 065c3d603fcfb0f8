/*
 * Compares device and inode numbers, so different names for one file match; if either lookup
 * fails, the answer is false.
 */
#include "output_target.h"

#include <sys/stat.h>

bool is_standard_output(const std::string &path) {
  if (path == "-") return true;
  struct stat out, target;
  if (fstat(1, &out) != 0 || stat(path.c_str(), &target) != 0) return false;
  return out.st_dev == target.st_dev && out.st_ino == target.st_ino;
}
