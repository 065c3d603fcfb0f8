/*
 * Judges an output path by the file it leads to rather than by its spelling alone: stat follows
 * links, and a failed stat counts as no match.
 */
#include "output_target.h"

#include <sys/stat.h>

#include "FormatTable.h"

namespace cli {

bool is_standard_output(const std::string &path) {
  if (path == "-") return true;
  struct stat out, target;
  if (fstat(1, &out) != 0 || stat(path.c_str(), &target) != 0) return false;
  // Inode numbers repeat across file systems, so the device must match too.
  return out.st_dev == target.st_dev && out.st_ino == target.st_ino;
}

bool output_name_claimed(const std::string &path) {
  struct stat st;
  // /proc/self/fd/N is a descriptor's name as /dev/fd/N is.
  if (path.compare(0, 5, "/dev/") == 0 || path.compare(0, 14, "/proc/self/fd/") == 0 ||
      (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)))
    return true;
  return formatWritingName(path.c_str()) != nullptr;
}

bool same_file(const std::string &input, const std::string &output) {
  // An output that does not exist yet fails its stat, giving false.
  struct stat in, out;
  return stat(input.c_str(), &in) == 0 && stat(output.c_str(), &out) == 0 &&
         in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

}  // namespace cli
