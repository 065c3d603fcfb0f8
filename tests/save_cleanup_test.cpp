// Temporary files recorded by saves in progress are removed when a
// terminating signal ends the process, which then ends by that signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "SaveCleanup.h"
#include "test_preamble.h"

namespace {

// Records and creates `names` in dir (from several threads, as saves in a
// batch would), forgets the last one again as a finished save does, then
// raises `sig`.
[[noreturn]] void recordThenRaise(const std::string &dir, const std::vector<std::string> &names,
                                  int sig) {
  removeTemporaryFilesOnSignals();
  int dirfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  std::vector<int> handles(names.size());
  std::vector<std::thread> savers;
  for (size_t i = 0; i < names.size(); ++i) {
    savers.emplace_back([&, i] {
      close(createRecordedFile(dirfd, names[i].c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600,
                               handles[i]));
    });
  }
  for (std::thread &t : savers) t.join();
  forgetTemporaryFile(handles.back());
  raise(sig);
  _exit(0);  // not reached: the signal ends the process
}

}  // namespace

TEST(SaveCleanupDeathTest, SignalRemovesEveryRecordedFileAndEndsTheProcess) {
  for (int sig :
       {SIGTERM, SIGINT, SIGHUP, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGIO, SIGPWR}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    const std::vector<std::string> names = {".a.ppm.X1", ".b.tif.X2", ".c.jpg.X3", ".kept.png.X4"};
    EXPECT_EXIT(recordThenRaise(dir.path(), names, sig), testing::KilledBySignal(sig), "");
    for (size_t i = 0; i + 1 < names.size(); ++i) EXPECT_FALSE(fileExists(dir.file(names[i])));
    EXPECT_TRUE(fileExists(dir.file(names.back())));  // forgotten before the signal
  }
}

// A signal the process was started with ignored stays ignored.
TEST(SaveCleanupDeathTest, IgnoredSignalStaysIgnored) {
  EXPECT_EXIT(
      {
        signal(SIGHUP, SIG_IGN);
        removeTemporaryFilesOnSignals();
        raise(SIGHUP);
        _exit(3);
      },
      testing::ExitedWithCode(3), "");
}
