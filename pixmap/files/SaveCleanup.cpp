// The table of temporary files that a terminating signal removes.
#include "SaveCleanup.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

// A slot goes free -> filling (one thread writes its name) -> recorded, and
// back to free when the save forgets it; or recorded -> taken when a handler
// claims it, after which nobody changes it again.
enum SlotState { kFree, kFilling, kRecorded, kTaken };

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");

const int kSlots = 64;

struct Slot {
  std::atomic<int> state{kFree};
  int dirfd = -1;
  char name[NAME_MAX + 1] = {0};
};

Slot slots[kSlots];

// Set by the handler: from then on no save records a new file.
std::atomic<bool> ending{false};
// Creations between their record and the end of their openat, and whether
// the calling thread is in one (the handler may run on that very thread,
// whose creation then never finishes).
std::atomic<int> creating{0};
thread_local bool creatingHere = false;

// Claims every recorded slot and removes its file.
void removeRecorded() {
  for (Slot &s : slots) {
    int expected = kRecorded;
    if (s.state.compare_exchange_strong(expected, kTaken)) unlinkat(s.dirfd, s.name, 0);
  }
}

// Waits for the creations under way in other threads: up to ten seconds,
// as an openat can wait that long for a journal busy with the flushes of
// other saves; a creation that never ends (a dead network file system) does
// not keep the process from ending.
void awaitCreations() {
  const int own = creatingHere ? 1 : 0;
  struct timespec pause = {0, 1000 * 1000};
  for (int waited = 0; creating.load() > own && waited < 10000; ++waited)
    nanosleep(&pause, nullptr);
}

// A slot for `name`, or -1 when every slot is taken.
int recordName(int dirfd, const char *name) {
  size_t length = strlen(name);
  if (length > NAME_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
    slots[i].dirfd = dirfd;
    memcpy(slots[i].name, name, length + 1);
    slots[i].state.store(kRecorded);
    return i;
  }
  return -1;
}

// Every signal whose default action ends the process and that a user, a
// timer or a resource limit may send, apart from SIGKILL and SIGSTOP (which
// cannot be caught) and the faults a sanitizer's runtime handles itself.
const int kSignals[] = {SIGTERM, SIGINT,    SIGHUP,  SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2,
                        SIGPROF, SIGVTALRM, SIGXCPU, SIGIO,   SIGPWR,  SIGABRT};

// Removes every recorded file, then ends the process by the same signal with
// its default action. The signals stay blocked while this runs, so the one
// raised here is delivered when the handler returns.
//
// Saves in other threads go on meanwhile: one may have recorded its file and
// be creating it (an unlink now would find nothing yet), or begin a creation
// just as the handler starts. So no creation begins once `ending` is set,
// and the handler waits for those under way before it removes the files.
void removeAndEnd(int sig) {
  int savedErrno = errno;
  ending.store(true);
  awaitCreations();
  removeRecorded();
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
  errno = savedErrno;
}

}  // namespace

namespace {

// Records `name`, then makes it with `make` (which returns a descriptor or 0
// on success, -1 with errno set on failure); on failure the record goes.
template <typename Make>
int recordThenMake(int dirfd, const char *name, int &handle, Make make) {
  // Counted before `ending` is looked at: a handler that has not yet set it
  // then sees this creation and waits for it.
  creating.fetch_add(1);
  if (ending.load()) {
    // The process is ending: this save must not create a file the handler
    // does not know of.
    creating.fetch_sub(1);
    for (;;) pause();
  }
  creatingHere = true;
  handle = recordName(dirfd, name);
  int result = make();
  int err = errno;
  if (result < 0) {
    forgetTemporaryFile(handle);
    handle = -1;
  }
  creatingHere = false;
  creating.fetch_sub(1);
  errno = err;
  return result;
}

}  // namespace

int createRecordedFile(int dirfd, const char *name, int flags, mode_t mode, int &handle) {
  return recordThenMake(dirfd, name, handle, [&] { return openat(dirfd, name, flags, mode); });
}

bool linkRecordedFile(int fd, int dirfd, const char *name, int &handle) {
  return recordThenMake(dirfd, name, handle, [&] {
           // By the descriptor itself where the process may (it needs the
           // capability to read any file), else through its /proc link.
           if (linkat(fd, "", dirfd, name, AT_EMPTY_PATH) == 0) return 0;
           if (errno == EEXIST) return -1;
           char link[64];
           snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
           return linkat(AT_FDCWD, link, dirfd, name, AT_SYMLINK_FOLLOW);
         }) == 0;
}

bool canLinkUnnamedFiles() {
  static const bool can = access("/proc/self/fd", X_OK) == 0;
  return can;
}

void openMissingStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open gives the lowest free descriptor: this one.
    int opened = open("/dev/null", O_RDWR);
    if (opened > 2) close(opened);
    if (opened < 0) return;
  }
}

void removeTemporaryFilesNow() {
  ending.store(true);
  awaitCreations();
  removeRecorded();
}

bool forgetTemporaryFile(int handle) {
  if (handle < 0 || handle >= kSlots) return true;
  int expected = kRecorded;
  return slots[handle].state.compare_exchange_strong(expected, kFree);
}

void removeTemporaryFilesOnSignals() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  struct sigaction act;
  memset(&act, 0, sizeof act);
  act.sa_handler = removeAndEnd;
  sigemptyset(&act.sa_mask);
  for (int sig : kSignals) sigaddset(&act.sa_mask, sig);
  for (int sig : kSignals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &act, nullptr);
  }
}
