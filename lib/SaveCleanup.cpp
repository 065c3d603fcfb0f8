// The table of temporary files that a terminating signal removes.
#include "SaveCleanup.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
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

// Claims every recorded slot and removes its file; with `again`, removes the
// files of the slots already claimed once more too.
void removeRecorded(bool again) {
  for (Slot &s : slots) {
    int expected = kRecorded;
    if (s.state.compare_exchange_strong(expected, kTaken) || (again && expected == kTaken))
      unlinkat(s.dirfd, s.name, 0);
  }
}

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Removes every recorded file, then ends the process by the same signal with
// its default action. The signals stay blocked while this runs, so the one
// raised here is delivered when the handler returns.
//
// Saves in other threads go on meanwhile: one may have recorded its file and
// be creating it while the first pass runs (its unlink finds nothing yet), or
// record one just as the handler starts. So new records wait for the end,
// and a second pass, after a pause long enough for a file creation under
// way to finish, removes what the first could not.
void removeAndEnd(int sig) {
  int savedErrno = errno;
  ending.store(true);
  removeRecorded(false);
  struct timespec pause = {0, 20 * 1000 * 1000};
  nanosleep(&pause, nullptr);
  removeRecorded(true);
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
  errno = savedErrno;
}

}  // namespace

int recordTemporaryFile(int dirfd, const char *name) {
  // The process is ending: this save must not create a file the handler
  // does not know of.
  while (ending.load()) pause();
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
