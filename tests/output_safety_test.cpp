// The program must never leave a half-written or lost output file: whatever
// stops a run (a kill, a full disk, a directory it may not write, writing over
// its own input), the output path holds either the complete new image or the
// old file untouched, and a run that did not write the new file ends with a
// non-zero status.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "ImageMetadata.h"
#include "PixFileIO.h"
#include "test_util.h"

using namespace testutil;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 256, kHeight = 192;
const std::string kOldBytes = "old output, must survive a failed run\n";

std::string inputImage() {
  std::string img = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
  for (int i = 0; i < kWidth * kHeight * 3; ++i) img += static_cast<char>((i * 7 + i / 997) & 0xff);
  return img;
}

// A run directory: curves, the input image in.ppm, an old out.ppm.
void prepareRun(const std::string &dir) {
  writeCurveSet(dir);
  writeFile(dir + "/in.ppm", inputImage());
  writeFile(dir + "/out.ppm", kOldBytes);
}

// True when `bytes` is a whole binary PNM of the input's size: its header
// and exactly the raster the header announces.
bool isCompleteImage(const std::string &bytes) {
  char magic[3] = {0};
  int w = 0, h = 0, maxval = 0, headerLen = 0;
  if (std::sscanf(bytes.c_str(), "%2s %d %d %d%n", magic, &w, &h, &maxval, &headerLen) != 4)
    return false;
  size_t raster = static_cast<size_t>(w) * h * 3 * (maxval > 255 ? 2 : 1);
  return std::string(magic) == "P6" && w == kWidth && h == kHeight &&
         bytes.size() == static_cast<size_t>(headerLen) + 1 + raster;
}

// Names in `dir` other than the curves directory.
std::set<std::string> filesIn(const std::string &dir) {
  std::set<std::string> names;
  for (const auto &e : fs::directory_iterator(dir))
    if (e.path().filename() != "curves") names.insert(e.path().filename().string());
  return names;
}

std::string mainCommand(const std::string &in, const std::string &out) {
  return std::string("'") + MAIN_EXE + "' " + in + " " + out;
}

// Starts `main in out` in `dir`, sends it `sig` as soon as a file event of
// `signalOn` happens to a name other than `in` (the save's temporary file),
// and returns the wait status.
int runAndSignal(const std::string &dir, const std::string &in, const std::string &out,
                 uint32_t signalOn, int sig) {
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, dir.c_str(), signalOn) < 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 1);
    dup2(devnull, 2);
    // As a user's shell would start it, whatever this process ignores.
    for (int s : {SIGTERM, SIGINT, SIGHUP}) signal(s, SIG_DFL);
    execl(MAIN_EXE, MAIN_EXE, in.c_str(), out.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = -1;
  bool sent = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    pollfd p{watch, POLLIN, 0};
    if (sent || poll(&p, 1, 20) <= 0) continue;
    alignas(inotify_event) char buf[4096];
    ssize_t n = read(watch, buf, sizeof buf);
    for (ssize_t at = 0; at < n && !sent;) {
      auto *ev = reinterpret_cast<inotify_event *>(buf + at);
      if (ev->len && in != ev->name) {
        kill(pid, sig);
        sent = true;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  }
  close(watch);
  return status;
}

// The line before "Couldn't save <out>" in a run's standard error: where the
// run says why the save failed.
std::string reasonBefore(const std::string &err, const std::string &out) {
  size_t at = err.find("Couldn't save " + out + "\n");
  if (at == std::string::npos || at == 0) return "";
  size_t start = err.rfind('\n', at - 2);
  return err.substr(start == std::string::npos ? 0 : start + 1,
                    at - 1 - (start == std::string::npos ? 0 : start + 1));
}

// A run directory whose input is 512 x 512 pixels of noise: with the test
// curves every format's file of the result takes more than 64 kB.
void prepareNoisyRun(const std::string &dir) {
  writeCurveSet(dir);
  std::string img = "P6\n512 512\n255\n";
  uint32_t x = 12345;
  for (int i = 0; i < 512 * 512 * 3; ++i) {
    x = x * 1103515245u + 12345u;
    img += static_cast<char>(x >> 24);
  }
  writeFile(dir + "/in.ppm", img);
}

}  // namespace

// Killed while the new file is being written: the old file (out.ppm, or the
// input itself when the output path is the input path) is still whole, or
// the run got as far as putting the complete new file in place.
TEST(OutputSafety, KilledRunLeavesOldOrCompleteNewFile) {
  struct Case {
    const char *name;
    uint32_t killOn;
    const char *out;
  } cases[] = {
      {"on creating the temporary file", IN_CREATE, "out.ppm"},
      {"on the first write", IN_MODIFY, "out.ppm"},
      {"on the first write, output over input", IN_MODIFY, "in.ppm"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    prepareRun(dir.path());
    std::string old = readFile(dir.file(c.out));
    int status = runAndSignal(dir.path(), "in.ppm", c.out, c.killOn, SIGKILL);
    ASSERT_NE(status, -1);
    std::string now = readFile(dir.file(c.out));
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), SIGKILL);
      EXPECT_TRUE(now == old || isCompleteImage(now))
          << "partial file of " << now.size() << " bytes";
    } else {
      // Finished before the kill landed: then it must have written it all.
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_TRUE(isCompleteImage(now));
    }
  }
}

// A file size limit stops the write part-way. The program ignores SIGXFSZ
// (whether the shell left it at its default or ignored it too), so the
// write fails with EFBIG, and the run notices, cleans up and says so.
TEST(OutputSafety, FileSizeLimitKeepsOldFile) {
  struct Case {
    const char *name;
    const char *out;
    bool signalIgnored;
  } cases[] = {
      {"SIGXFSZ at its default", "out.ppm", false},
      {"SIGXFSZ ignored", "out.ppm", true},
      {"SIGXFSZ ignored, output over input", "in.ppm", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    prepareRun(dir.path());
    std::string old = readFile(dir.file(c.out));
    // 16 blocks of 512 bytes: far below the 147 kB image.
    std::string cmd = std::string("ulimit -f 16; ") + (c.signalIgnored ? "trap '' XFSZ; " : "") +
                      mainCommand("in.ppm", c.out);
    RunResult r = runShell(cmd, dir.path());
    EXPECT_EQ(r.status, 1);
    std::string now = readFile(dir.file(c.out));
    EXPECT_TRUE(now == old) << "old file of " << old.size() << " bytes now has " << now.size();
    EXPECT_EQ(reasonBefore(r.err, c.out), std::string(c.out) + ": cannot write: File too large")
        << r.err;
    EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"in.ppm", "out.ppm"}));
  }
}

// A real full file system: a tiny tmpfs that holds the old file but not the
// new one, for every format. Each says why on the line before "Couldn't
// save", keeps the old file and leaves no temporary file.
TEST(OutputSafety, FullFileSystemKeepsOldFileInEveryFormat) {
  TempDir dir;
  prepareNoisyRun(dir.path());
  Mount small{dir.file("small")};
  fs::create_directory(small.target);
  small.ok = mount("tmpfs", small.target.c_str(), "tmpfs", 0, "size=16k") == 0;
  if (!small.ok) GTEST_SKIP() << "cannot mount a small tmpfs here (needs mount privileges)";
  for (const char *name : {"out.ppm", "out.pix", "out.pic", "out.tif", "out.jpg", "out.png"}) {
    SCOPED_TRACE(name);
    const std::string out = std::string("small/") + name;
    writeFile(dir.file(out), kOldBytes);
    RunResult r = runMain({"in.ppm", out}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(reasonBefore(r.err, out).find(": No space left on device"), std::string::npos)
        << r.err;
    EXPECT_TRUE(readFile(dir.file(out)) == kOldBytes);
    EXPECT_EQ(filesIn(small.target), std::set<std::string>{name});
    fs::remove(dir.file(out));
  }
}

// The steps after the writer on a disk that fills up then (a delayed
// allocation, a network file system): the flush to disk, the close and the
// rename fail with ENOSPC, made so by a preloaded shim. Every format says
// why, keeps the old file and leaves no temporary file.
TEST(OutputSafety, FullDiskAtFlushCloseOrRenameKeepsOldFile) {
  TempDir dir;
  prepareRun(dir.path());
  const struct {
    const char *call, *what;
  } steps[] = {
      {"fsync", "cannot write to disk"},
      {"fclose", "cannot write"},
      {"renameat", "cannot replace the file"},
  };
  for (const auto &step : steps) {
    for (const char *name : {"out.ppm", "out.pix", "out.pic", "out.tif", "out.jpg", "out.png"}) {
      SCOPED_TRACE(std::string(step.call) + ", " + name);
      writeFile(dir.file(name), kOldBytes);
      // The shim is loaded before a sanitizer's runtime, which must allow it.
      RunResult r = runShell(std::string("FAILING_CALL=") + step.call +
                                 " LD_PRELOAD='" FAILING_DISK_SHIM "'"
                                 " ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" " +
                                 mainCommand("in.ppm", name),
                             dir.path());
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(reasonBefore(r.err, name),
                std::string(name) + ": " + step.what + ": No space left on device")
          << r.err;
      EXPECT_TRUE(readFile(dir.file(name)) == kOldBytes);
      EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"in.ppm", name}));
      fs::remove(dir.file(name));
    }
  }
}

// Saves that fail before anything is written say why as well.
TEST(OutputSafety, FailedSaveSaysWhy) {
  TempDir dir;
  prepareRun(dir.path());
  const struct {
    const char *out, *reason;
  } cases[] = {
      {"nodir/out.ppm", "nodir/out.ppm: cannot create a file in nodir: No such file or directory"},
      {"nodir/out.jpg", "nodir/out.jpg: cannot create a file in nodir: No such file or directory"},
      {"in.ppm/out.tif", "in.ppm/out.tif: cannot create a file in in.ppm: Not a directory"},
      {"/dev/full", "/dev/full: cannot write: No space left on device"},
  };
  for (const auto &c : cases) {
    RunResult r = runMain({"in.ppm", c.out}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(reasonBefore(r.err, c.out), c.reason) << r.err;
  }
}

// A writer that cannot go on (the JPEG library refuses an image wider than
// 65500 pixels) fails the save instead of ending the process: the library's
// reason, the old file kept, no temporary file left.
TEST(OutputSafety, WriterThatCannotGoOnFailsTheSaveOnly) {
  TempDir dir;
  writeCurveSet(dir.path());
  std::string wide = "P6\n70000 1\n255\n";
  for (int i = 0; i < 70000 * 3; ++i) wide += static_cast<char>(i * 13);
  writeFile(dir.file("wide.ppm"), wide);
  writeFile(dir.file("out.jpg"), kOldBytes);
  RunResult r = runMain({"wide.ppm", "out.jpg"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(reasonBefore(r.err, "out.jpg"),
            "out.jpg: JPEG: Maximum supported image dimension is 65500 pixels")
      << r.err;
  EXPECT_TRUE(readFile(dir.file("out.jpg")) == kOldBytes);
  EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"out.jpg", "wide.ppm"}));
}

// A terminating signal (TERM, INT, HUP, timers, the user signals) while the
// new file is written: the run removes
// its temporary file and ends by that signal; the old file stays whole (or
// the run had already put the complete new file in place).
TEST(OutputSafety, TerminatingSignalRemovesTheTemporaryFile) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF}) {
    for (int run = 0; run < 4; ++run) {
      SCOPED_TRACE(testing::Message() << strsignal(sig) << ", run " << run);
      TempDir dir;
      prepareRun(dir.path());
      int status = runAndSignal(dir.path(), "in.ppm", "out.ppm", IN_CREATE, sig);
      ASSERT_NE(status, -1);
      std::string now = readFile(dir.file("out.ppm"));
      if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_TRUE(now == kOldBytes || isCompleteImage(now));
      } else {
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(isCompleteImage(now));
      }
      EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"in.ppm", "out.ppm"}));
    }
  }
}

// An output directory the program may not write to. Root ignores directory
// permissions, so as root the directory is made read-only by a read-only
// bind mount instead, where that is possible.
TEST(OutputSafety, ReadOnlyDirectoryKeepsOldFile) {
  TempDir dir;
  prepareRun(dir.path());
  std::string ro = dir.file("ro");
  fs::create_directory(ro);
  writeFile(ro + "/out.ppm", kOldBytes);
  Mount bind{ro};
  if (geteuid() == 0) {
    bind.ok = mount(ro.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (bind.ok &&
        mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      GTEST_SKIP() << "running as root and a read-only bind mount is refused";
    }
    if (!bind.ok)
      GTEST_SKIP() << "running as root (directory permissions do not apply) and no bind mounts";
  } else {
    fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
  }

  RunResult r = runMain({"in.ppm", "ro/out.ppm"}, dir.path());
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(reasonBefore(r.err, "ro/out.ppm"),
            std::string("ro/out.ppm: cannot create a file in ro: ") +
                (geteuid() == 0 ? "Read-only file system" : "Permission denied"))
      << r.err;
  EXPECT_TRUE(readFile(ro + "/out.ppm") == kOldBytes);
  EXPECT_EQ(filesIn(ro), std::set<std::string>{"out.ppm"});
}

// Writing over the input: the input is read whole before the save starts,
// so the result is the complete new image in the input's place.
TEST(OutputSafety, OutputOverInputIsReplacedWhole) {
  TempDir dir;
  prepareRun(dir.path());
  RunResult r = runMain({"in.ppm", "in.ppm"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(isCompleteImage(readFile(dir.file("in.ppm"))));
  EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"in.ppm", "out.ppm"}));
}

// Killed with SIGKILL at any moment of a run (no handler runs then): the
// temporary file has no name until it is complete, so nothing is left
// beside the old file or the complete new one.
TEST(OutputSafety, KilledRunLeavesNoTemporaryFile) {
  TempDir dir;
  prepareNoisyRun(dir.path());
  const std::string old = "old";
  for (int delayMs = 2; delayMs <= 60; delayMs += 2) {
    SCOPED_TRACE(testing::Message() << "killed after " << delayMs << " ms");
    writeFile(dir.file("out.png"), old);
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.path().c_str()) != 0) _exit(127);
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 1);
      dup2(devnull, 2);
      execl(MAIN_EXE, MAIN_EXE, "-j1", "in.ppm", "out.png", static_cast<char *>(nullptr));
      _exit(127);
    }
    usleep(delayMs * 1000);
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
    EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"in.ppm", "out.png"}));
    for (const std::string &name : filesIn(dir.path()))
      if (name != "in.ppm" && name != "out.png") fs::remove(dir.file(name));
  }
}

// A batch whose messages go into a pipe that its reader has closed: the
// writes to it fail (SIGPIPE is ignored) and every image is still written,
// with no temporary file left.
TEST(OutputSafety, BatchIntoAClosedPipeWritesEveryOutput) {
  TempDir dir;
  prepareRun(dir.path());
  std::string inputs;
  for (const char *name : {"a", "b", "c", "d"}) {
    fs::copy_file(dir.file("in.ppm"), dir.file(std::string(name) + ".ppm"));
    inputs += std::string(" ") + name + ".ppm";
  }
  RunResult r = runShell(
      "{ '" MAIN_EXE "' -j1 -o out" + inputs + " 2>&1; echo $? >status; } | true", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(readFile(dir.file("status")), "141\n");
  EXPECT_EQ(filesIn(dir.file("out")), (std::set<std::string>{"a.ppm", "b.ppm", "c.ppm", "d.ppm"}));
  for (const char *name : {"a", "b", "c", "d"})
    EXPECT_TRUE(isCompleteImage(readFile(dir.file(std::string("out/") + name + ".ppm"))));
}

// With standard output and error closed, the first files the run opens would
// get descriptors 1 and 2 and its messages would go into them: the program
// opens /dev/null there first, so the saved image holds only the image.
TEST(OutputSafety, ClosedStandardDescriptorsKeepMessagesOutOfTheImage) {
  TempDir dir;
  writeCurveSet(dir.path());
  {
    // An XMP packet no JPEG marker holds: the JPEG writer says so while it
    // writes.
    ImageMetadata meta;
    meta.xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>" + std::string(70000, ' ') + "</x:xmpmeta>";
    SaveOptions opts;
    opts.metadata = &meta;
    TovuPixmap p = newPixmap(32, 24, 3, 8);
    ASSERT_TRUE(savePixmap(p, dir.file("in.png").c_str(), opts));
    destroyPixmap(p);
  }
  const RunResult seen = runMain({"-q", "in.png", "seen.jpg"}, dir.path());
  ASSERT_EQ(seen.status, 0);
  ASSERT_NE(seen.err.find("too large for a JPEG marker"), std::string::npos) << seen.err;
  for (const char *closing : {">&- 2>&-", "<&- >&- 2>&-", "2>&-"}) {
    SCOPED_TRACE(closing);
    RunResult r = runShell(
        "{ '" MAIN_EXE "' -q in.png out.jpg " + std::string(closing) + "; echo $? >status; }",
        dir.path());
    EXPECT_EQ(readFile(dir.file("status")), "0\n");
    EXPECT_TRUE(readFile(dir.file("out.jpg")) == readFile(dir.file("seen.jpg")));
  }
}

// /dev/stdout and the other names of descriptor 1 are written through it, as
// "-" is: appended to a log opened for appending, between what the shell
// wrote before and after, never replacing the file standard output points to.
TEST(OutputSafety, NamesOfStandardOutputWriteThroughIt) {
  TempDir dir;
  prepareRun(dir.path());
  ASSERT_EQ(runMain({"-q", "in.ppm", "ref.ppm"}, dir.path()).status, 0);
  const std::string image = readFile(dir.file("ref.ppm"));
  for (const char *name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    SCOPED_TRACE(name);
    writeFile(dir.file("log"), "L\n");
    RunResult r =
        runShell("({ echo H; '" MAIN_EXE "' -q in.ppm " + std::string(name) + "; echo T; } >>log)",
                 dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readFile(dir.file("log")) == "L\nH\n" + image + "T\n");
  }
}

// Memory too short for the picture, at any point of the run (the output
// copy, the engine, a writer's buffers, a library's threads), in any output
// format: a line saying so and status 1, never an assertion or an uncaught
// exception, and no file left behind.
TEST(OutputSafety, ShortMemoryEndsWithAReasonAndLeavesNothing) {
#ifdef TOVU_ASAN
  GTEST_SKIP() << "the address checker cannot run under a small address-space limit";
#else
  TempDir dir;
  writeCurveSet(dir.path());
  std::string img = "P6\n1500 1000\n65535\n";
  uint32_t x = 1;
  for (int i = 0; i < 1500 * 1000 * 6; ++i) {
    x = x * 1103515245u + 12345u;
    img += static_cast<char>(x >> 24);
  }
  writeFile(dir.file("in16.ppm"), img);
  for (int kb = 16000; kb <= 64000; kb += 4000) {
    // Below what the program needs to start at all, nothing can be seen.
    if (runShell("ulimit -v " + std::to_string(kb) + "; '" MAIN_EXE "' --version", dir.path())
            .status != 0)
      continue;
    for (const char *out : {"o.exr", "o.webp", "o.ppm"}) {
      for (const char *threads : {"-j1", "-j4"}) {
        SCOPED_TRACE(testing::Message() << kb << " kB, " << out << " " << threads);
        RunResult r = runShell("ulimit -v " + std::to_string(kb) + "; '" MAIN_EXE "' -q " +
                                   threads + " in16.ppm " + out,
                               dir.path());
        EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << ": " << r.err;
        if (r.status == 1) {
          EXPECT_NE(r.err.find("memory"), std::string::npos) << r.err;
          EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"in16.ppm"});
        }
        fs::remove(dir.file(out));
        for (const std::string &name : filesIn(dir.path()))
          if (name != "in16.ppm") fs::remove(dir.file(name));
      }
    }
  }
#endif
}
