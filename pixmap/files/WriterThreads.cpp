/*
 * Settles a thread count from the request, else the affinity mask, else the core count.
 */
#include "WriterThreads.h"

#include <sched.h>

#include <thread>

int writerThreads(int asked) {
  if (asked > 0) return asked;
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0)
    return CPU_COUNT(&cpus);
  const unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency may give 0 when the count is unknown.
  return cores > 0 ? static_cast<int>(cores) : 1;
}
