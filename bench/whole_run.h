#ifndef BENCH_WHOLE_RUN_H
#define BENCH_WHOLE_RUN_H

// A program run as a child process, timed as a whole, for the benches that
// time whole runs of programs.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

struct child_result {
  double seconds;
  long max_rss_kb;
  int status;
};

// Runs a program (a path, or a name looked up in PATH) in a directory and
// waits for it, with its wall time and peak resident memory. Its standard
// output goes to /dev/null.
inline child_result run_child(const std::vector<std::string> &args, const std::string &cwd) {
  std::fflush(stdout);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    if (!freopen("/dev/null", "w", stdout)) _exit(127);
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  wait4(pid, &status, 0, &usage);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return {s, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

#endif
