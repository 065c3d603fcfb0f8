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
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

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

// Starts `main in out` in `dir`, kills it with SIGKILL as soon as a file
// event of `killOn` happens to a name other than `in` (the save's temporary
// file), and returns the wait status.
int runAndKill(const std::string &dir, const std::string &in, const std::string &out,
               uint32_t killOn) {
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, dir.c_str(), killOn) < 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execl(MAIN_EXE, MAIN_EXE, in.c_str(), out.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = -1;
  bool killed = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    pollfd p{watch, POLLIN, 0};
    if (killed || poll(&p, 1, 20) <= 0) continue;
    alignas(inotify_event) char buf[4096];
    ssize_t n = read(watch, buf, sizeof buf);
    for (ssize_t at = 0; at < n && !killed;) {
      auto *ev = reinterpret_cast<inotify_event *>(buf + at);
      if (ev->len && in != ev->name) {
        kill(pid, SIGKILL);
        killed = true;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  }
  close(watch);
  return status;
}

// Unmounts on scope exit, so a failing test leaves no mount behind.
struct Mount {
  std::string target;
  bool ok = false;
  ~Mount() {
    if (ok) umount2(target.c_str(), MNT_DETACH);
  }
};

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
    int status = runAndKill(dir.path(), "in.ppm", c.out, c.killOn);
    ASSERT_NE(status, -1);
    std::string now = readFile(dir.file(c.out));
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), SIGKILL);
      EXPECT_TRUE(now == old || isCompleteImage(now)) << "partial file of " << now.size() << " bytes";
    } else {
      // Finished before the kill landed: then it must have written it all.
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_TRUE(isCompleteImage(now));
    }
  }
}

// A file size limit stops the write part-way. With SIGXFSZ at its default
// the process dies on the spot; with it ignored the write fails with EFBIG
// and the program must notice, clean up and say so.
TEST(OutputSafety, FileSizeLimitKeepsOldFile) {
  struct Case {
    const char *name;
    const char *out;
    bool signalIgnored;
  } cases[] = {
      {"killed by SIGXFSZ", "out.ppm", false},
      {"write fails", "out.ppm", true},
      {"write fails, output over input", "in.ppm", true},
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
    EXPECT_NE(r.status, 0);
    std::string now = readFile(dir.file(c.out));
    EXPECT_TRUE(now == old) << "old file of " << old.size() << " bytes now has " << now.size();
    if (c.signalIgnored) {
      EXPECT_NE(r.err.find(c.out), std::string::npos) << r.err;
      EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"in.ppm", "out.ppm"}));
    }
  }
}

// A real full file system: a tiny tmpfs that holds the old file but not the
// new one.
TEST(OutputSafety, FullFileSystemKeepsOldFile) {
  TempDir dir;
  prepareRun(dir.path());
  Mount small{dir.file("small")};
  fs::create_directory(small.target);
  small.ok = mount("tmpfs", small.target.c_str(), "tmpfs", 0, "size=16k") == 0;
  if (!small.ok) GTEST_SKIP() << "cannot mount a small tmpfs here (needs mount privileges)";
  writeFile(small.target + "/out.ppm", kOldBytes);

  RunResult r = runMain({"in.ppm", "small/out.ppm"}, dir.path());
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("small/out.ppm"), std::string::npos) << r.err;
  EXPECT_TRUE(readFile(small.target + "/out.ppm") == kOldBytes);
  EXPECT_EQ(filesIn(small.target), std::set<std::string>{"out.ppm"});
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
    if (bind.ok && mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      GTEST_SKIP() << "running as root and a read-only bind mount is refused";
    }
    if (!bind.ok) GTEST_SKIP() << "running as root (directory permissions do not apply) and no bind mounts";
  } else {
    fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
  }

  RunResult r = runMain({"in.ppm", "ro/out.ppm"}, dir.path());
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("ro/out.ppm"), std::string::npos) << r.err;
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
