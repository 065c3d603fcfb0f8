// The default thread count: the CPUs of the affinity mask, fewer under a
// cgroup CPU quota (read here from fixture directories laid out as /proc and
// /sys/fs/cgroup are), and the threads the engine reports it ran.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "available_cpus.h"
#include "engine_test_util.h"
#include "film_engine.h"
#include "test_preamble.h"

namespace {

// A system's cgroup view: mountinfo lines, /proc/self/cgroup, and files
// (path under the root, contents).
struct cgroup_view {
  const char *name;
  std::string mountinfo, membership;
  std::vector<std::pair<std::string, std::string>> files;
  int limit;  // what cgroup_cpu_limit should find
};

const std::string kV2Mount = "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
const std::string kV1Mount =
    "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n";

void lay_out(const std::string &root, const cgroup_view &v) {
  std::filesystem::create_directories(root + "/proc/self");
  writeFile(root + "/proc/self/mountinfo", v.mountinfo);
  writeFile(root + "/proc/self/cgroup", v.membership);
  for (const auto &f : v.files) {
    const std::string path = root + f.first;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    writeFile(path, f.second);
  }
}

// A 1024 x 1024 (one megapixel) or smaller RGB picture through the engine.
int engine_threads(int side, int threads, int height = 0, int bps = 8) {
  filmtest::film_set set = filmtest::project_set();
  if (height == 0) height = side;
  TovuPixmap img = newPixmap(side, height, 3, bps);
  std::fill(img.data, img.data + static_cast<size_t>(side) * height * 3 * bps / 8, 100);
  curvy xyz = set.xyz;
  film_engine_options options;
  options.threads = threads;
  const int ran = film_process(img, set.mat, xyz, set.filter, set.sens, options).threads;
  destroyPixmap(img);
  return ran;
}

}  // namespace

TEST(AvailableCpus, CgroupQuotaRoundedUpSmallestOfTheTree) {
  const cgroup_view views[] = {
      {"v2 without a quota",
       kV2Mount,
       "0::/user.slice/job\n",
       {{"/sys/fs/cgroup/user.slice/job/cpu.max", "max 100000\n"}},
       0},
      {"v2 quota of 1.5 CPUs",
       kV2Mount,
       "0::/job\n",
       {{"/sys/fs/cgroup/job/cpu.max", "150000 100000\n"}},
       2},
      {"v2 a tenth of a CPU",
       kV2Mount,
       "0::/job\n",
       {{"/sys/fs/cgroup/job/cpu.max", "10000 100000\n"}},
       1},
      {"v2 parent's quota below the child's",
       kV2Mount,
       "0::/slurm/step\n",
       {{"/sys/fs/cgroup/slurm/cpu.max", "400000 100000\n"},
        {"/sys/fs/cgroup/slurm/step/cpu.max", "800000 100000\n"}},
       4},
      // A container sees its own cgroup as the mount's top.
      {"v2 in a container",
       "40 30 0:26 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n",
       "0::/docker/abc\n",
       {{"/sys/fs/cgroup/cpu.max", "300000 100000\n"}},
       3},
      {"v2 cgroup not under the mount",
       kV2Mount,
       "0::/elsewhere\n",
       {{"/sys/fs/cgroup/cpu.max", "200000 100000\n"}},
       2},
      {"v1 quota",
       kV1Mount,
       "4:cpu,cpuacct:/batch\n2:memory:/batch\n",
       {{"/sys/fs/cgroup/cpu,cpuacct/batch/cpu.cfs_quota_us", "250000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/batch/cpu.cfs_period_us", "100000\n"}},
       3},
      {"v1 no quota",
       kV1Mount,
       "4:cpu,cpuacct:/\n",
       {{"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
       0},
      {"v1 and v2 both, the smaller counts",
       kV1Mount + kV2Mount,
       "4:cpu,cpuacct:/a\n0::/b\n",
       {{"/sys/fs/cgroup/cpu,cpuacct/a/cpu.cfs_quota_us", "600000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/a/cpu.cfs_period_us", "100000\n"},
        {"/sys/fs/cgroup/b/cpu.max", "500000 100000\n"}},
       5},
      {"v1 memory controller only",
       "36 32 0:33 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n",
       "4:memory:/x\n",
       {{"/sys/fs/cgroup/memory/x/cpu.cfs_quota_us", "100000\n"},
        {"/sys/fs/cgroup/memory/x/cpu.cfs_period_us", "100000\n"}},
       0},
      {"damaged files",
       kV2Mount,
       "0::/job\n",
       {{"/sys/fs/cgroup/job/cpu.max", "lots 100000\n"}, {"/sys/fs/cgroup/cpu.max", "100000 0\n"}},
       0},
      {"no cgroup files at all", "", "", {}, 0},
  };
  for (const cgroup_view &v : views) {
    TempDir dir;
    lay_out(dir.path(), v);
    EXPECT_EQ(cgroup_cpu_limit(dir.path()), v.limit) << v.name;
  }
}

// The default follows the work, pixels times bytes per sample: one thread
// below 512 K of it, then one per 64 K, up to every CPU.
TEST(AvailableCpus, EngineThreadsFollowTheWorkAndItReportsThem) {
  const int cpus = available_cpus();
  EXPECT_EQ(engine_threads(720, 0, 576), 1);  // an 8-bit PAL frame
  EXPECT_EQ(engine_threads(1023, 0, 511), 1);
  EXPECT_EQ(engine_threads(1024, 0, 512), std::min(cpus, 8));
  EXPECT_EQ(engine_threads(1024, 0), std::min(cpus, 16));
  EXPECT_EQ(engine_threads(720, 0, 576, 16), std::min(cpus, 12));  // a 16-bit one
  EXPECT_EQ(engine_threads(720, 0, 576, 32), std::min(cpus, 25));
  EXPECT_EQ(engine_threads(4096, 0), cpus);
  EXPECT_EQ(engine_threads(1024, 3), 3);  // -j N overrides
  EXPECT_EQ(engine_threads(200, 3), 3);
}

// Run by ctest alone under `taskset -c 0,1` (tests/CMakeLists.txt), where
// the process may run on two CPUs.
TEST(UnderTaskset, TwoCpusGiveTwoThreads) {
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  ASSERT_EQ(CPU_COUNT(&set), 2) << "run it under taskset -c 0,1";
  const int quota = cgroup_cpu_limit("");
  const int expected = quota > 0 ? std::min(quota, 2) : 2;
  EXPECT_EQ(available_cpus(), expected);
  EXPECT_EQ(engine_threads(1024, 0), expected);
  EXPECT_EQ(engine_threads(720, 0, 576, 16), expected);
}
