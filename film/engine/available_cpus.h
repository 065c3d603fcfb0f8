#ifndef AVAILABLE_CPUS_H
#define AVAILABLE_CPUS_H

// How many CPUs this process may keep busy: the CPUs of its affinity mask
// (what taskset, a container's cpuset or a batch scheduler gives it), fewer
// when its control group has a CPU quota. The default for every thread
// count of the program, instead of the number of CPUs the machine has.

#include <string>

// At least 1.
int available_cpus();

// The CPUs a control group CPU quota allows the process, a fraction of a CPU
// counted as a whole one: the smallest quota of its cgroup and the cgroups
// above it, in version 2 (cpu.max) and in version 1 (cpu.cfs_quota_us over
// cpu.cfs_period_us). 0 when no quota is set or nothing can be read.
//
// `root` is put before every path read: "" for this system; a test gives a
// directory that holds proc/self/mountinfo, proc/self/cgroup and the cgroup
// files under the mount points that mountinfo names.
int cgroup_cpu_limit(const std::string &root);

#endif
