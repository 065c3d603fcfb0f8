#ifndef EXR_INTERNAL_H
#define EXR_INTERNAL_H

// What the EXR reader (ExrRead.cpp) and writer (ExrWrite.cpp) share: the
// library's set-up, done once for every file, and its messages as our own.

#include <ImfHeader.h>
#include <ImfThreading.h>
#include <sched.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

namespace exrfile {

inline std::string systemWords(int err) {
  char words[128];
  return strerror_r(err ? err : EIO, words, sizeof words);
}

// The library's message on one line: some of its texts hold line ends.
inline std::string oneLine(const char *text) {
  std::string s(text);
  for (char &c : s)
    if (c == '\n' || c == '\r') c = ' ';
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The CPUs of the process's affinity mask (what taskset or a batch
// scheduler gives it).
inline int availableCpus() {
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0)
    return CPU_COUNT(&cpus);
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int>(cores) : 1;
}

// The library sets up its tables of attribute types on first use, and
// (de)compresses the blocks of a file on its own pool of threads, shared by
// every file: both are set up once here, before any thread of a batch
// touches the library. The pool has a thread for every CPU the process may
// use, so that batch workers reading at once share them.
inline void initialiseLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    Imf::staticInitialize();
    // Threads that cannot be started (a process limit, an address space
    // too small for their stacks) leave the work on the calling thread.
    try {
      Imf::setGlobalThreadCount(availableCpus());
    } catch (const std::exception &) {
      try {
        Imf::setGlobalThreadCount(0);
      } catch (const std::exception &) {
      }
    }
  });
}

}  // namespace exrfile

#endif
