// The CPUs a process may run on: its affinity mask and its cgroup CPU quota.
#include "available_cpus.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// The CPUs of the calling thread's affinity mask; 0 when it cannot be read.
// The mask is grown for machines of more CPUs than the default set holds.
int affinity_cpus() {
  for (int size = CPU_SETSIZE; size <= (1 << 20); size *= 2) {
    cpu_set_t *set = CPU_ALLOC(size);
    if (!set) return 0;
    const size_t bytes = CPU_ALLOC_SIZE(size);
    const int got = sched_getaffinity(0, bytes, set);
    const int count = got == 0 ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (got == 0) return count;
    if (errno != EINVAL) return 0;
  }
  return 0;
}

// The first line of a small file; empty when it cannot be read.
std::string first_line(const std::string &path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// ceil(quota / period); 0 when either is not a positive number.
int cpus_of_quota(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  const long long cpus = (quota + period - 1) / period;
  return static_cast<int>(std::min<long long>(cpus, 1 << 20));
}

// A whole number making up all of `text`.
bool read_number(const std::string &text, long long &value) {
  std::istringstream in(text);
  return static_cast<bool>(in >> value) && (in >> std::ws).eof();
}

// cpu.max of a version 2 cgroup: "QUOTA PERIOD", or "max PERIOD" for none.
int v2_limit(const std::string &dir) {
  std::istringstream in(first_line(dir + "/cpu.max"));
  std::string quota;
  long long period = 0;
  if (!(in >> quota >> period) || quota == "max") return 0;
  long long q = 0;
  return read_number(quota, q) ? cpus_of_quota(q, period) : 0;
}

// A version 1 cgroup's quota and period (a quota of -1: none).
int v1_limit(const std::string &dir) {
  long long quota = 0, period = 0;
  if (!read_number(first_line(dir + "/cpu.cfs_quota_us"), quota) ||
      !read_number(first_line(dir + "/cpu.cfs_period_us"), period))
    return 0;
  return cpus_of_quota(quota, period);
}

// A cgroup file system as /proc/self/mountinfo names it.
struct cgroup_mount {
  bool v2;
  std::string root;   // the cgroup shown at the mount point
  std::string point;  // where it is mounted
};

// mountinfo writes a space in a path as \040 (and so on, in octal).
std::string unescape(const std::string &field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() &&
        std::isdigit(static_cast<unsigned char>(field[i + 1]))) {
      out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// Whether the comma-separated `list` holds `item`.
bool list_has(const std::string &list, const std::string &item) {
  std::istringstream in(list);
  for (std::string part; std::getline(in, part, ',');)
    if (part == item) return true;
  return false;
}

// The cgroup2 mounts and the version 1 mounts of the cpu controller.
std::vector<cgroup_mount> cpu_mounts(const std::string &root) {
  std::vector<cgroup_mount> mounts;
  std::ifstream in(root + "/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream left(line.substr(0, dash)), right(line.substr(dash + 3));
    std::string id, parent, device, mount_root, point, type, source, options;
    if (!(left >> id >> parent >> device >> mount_root >> point)) continue;
    if (!(right >> type >> source >> options)) continue;
    if (type == "cgroup2")
      mounts.push_back({true, unescape(mount_root), unescape(point)});
    else if (type == "cgroup" && list_has(options, "cpu"))
      mounts.push_back({false, unescape(mount_root), unescape(point)});
  }
  return mounts;
}

// The process's cgroup path in the version 2 hierarchy (`v2`) or in the
// version 1 hierarchy of the cpu controller; false when it has none.
bool cgroup_path(const std::string &root, bool v2, std::string &path) {
  std::ifstream in(root + "/proc/self/cgroup");
  for (std::string line; std::getline(in, line);) {
    const size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const bool is_v2 = line.compare(0, first, "0") == 0 && controllers.empty();
    if (v2 ? is_v2 : list_has(controllers, "cpu")) {
      path = line.substr(second + 1);
      return true;
    }
  }
  return false;
}

bool is_directory(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The smallest quota from the process's cgroup in `mount` up to the mount's
// top; 0 for none.
int limit_in_mount(const std::string &root, const cgroup_mount &mount) {
  std::string path;
  if (!cgroup_path(root, mount.v2, path)) return 0;
  // The process's cgroup below the mount's own root; a cgroup outside it
  // (a container that sees only its own part of the tree) is the mount's top.
  std::string below;
  if (mount.root == "/")
    below = path == "/" ? "" : path;
  else if (path.compare(0, mount.root.size(), mount.root) == 0 &&
           (path.size() == mount.root.size() || path[mount.root.size()] == '/'))
    below = path.substr(mount.root.size());
  const std::string top = root + mount.point;
  std::string dir = top + below;
  if (!is_directory(dir)) dir = top;
  int limit = 0;
  for (;;) {
    const int here = mount.v2 ? v2_limit(dir) : v1_limit(dir);
    if (here > 0 && (limit == 0 || here < limit)) limit = here;
    const size_t up = dir.rfind('/');
    if (dir.size() <= top.size() || up == std::string::npos || up < top.size()) break;
    dir.erase(up);
  }
  return limit;
}

}  // namespace

int cgroup_cpu_limit(const std::string &root) {
  int limit = 0;
  for (const cgroup_mount &mount : cpu_mounts(root)) {
    const int here = limit_in_mount(root, mount);
    if (here > 0 && (limit == 0 || here < limit)) limit = here;
  }
  return limit;
}

int available_cpus() {
  int cpus = affinity_cpus();
  if (cpus <= 0) cpus = static_cast<int>(std::thread::hardware_concurrency());
  const int quota = cgroup_cpu_limit("");
  if (quota > 0 && (cpus <= 0 || quota < cpus)) cpus = quota;
  return std::max(1, cpus);
}
