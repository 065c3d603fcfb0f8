#ifndef SAVE_CLEANUP_H
#define SAVE_CLEANUP_H

// Temporary files of saves in progress, removed when a terminating signal
// (SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGPROF,
// SIGVTALRM, SIGXCPU, SIGIO, SIGPWR, SIGABRT) ends the run. A save creates its file through
// createRecordedFile, which records the file's name (relative to an open directory descriptor)
// before it creates the file, and forgets it once the file is renamed or
// removed; the signal handler removes every file still recorded, then ends
// the process with the signal's default action, so the run's status is the
// one the signal gives. Several saves, in several threads, may be recorded
// at once, up to a fixed number; a save beyond that goes on unrecorded.
//
// Recording and forgetting are thread-safe and the handler is
// async-signal-safe (a fixed table of slots, each claimed and released by
// atomic operations, and a count of creations under way; the handler only
// claims slots, calls unlinkat and pauses). Once the handler has started no
// new creation begins, and the handler waits for those under way in other
// threads (up to ten seconds: a creation can wait that long for a file
// system busy flushing other saves to disk) before it removes the files, so
// that a file created while it runs is removed too.

#include <sys/types.h>

// Records `name` and creates it: openat(dirfd, name, flags, mode). Returns
// the descriptor, or -1 with errno set, when nothing stays recorded.
// `handle` is set to the record for forgetTemporaryFile, -1 when there is
// none (every slot was taken: the file is created unrecorded). Once a
// terminating signal's handler has started, this waits for the end of the
// process instead.
int createRecordedFile(int dirfd, const char *name, int flags, mode_t mode, int &handle);

// Records `name` and gives the open unnamed file `fd` (made with O_TMPFILE)
// that name in dirfd, as createRecordedFile does for a new file. False, with
// errno set, when the link fails (EEXIST: the name is taken); nothing stays
// recorded then.
bool linkRecordedFile(int fd, int dirfd, const char *name, int &handle);

// Whether linkRecordedFile can work for this process: a file made with
// O_TMPFILE is linked through /proc/self/fd unless the process may link it
// by descriptor.
bool canLinkUnnamedFiles();

// Removes every recorded file at once and records no new one: for a process
// that is about to end some other way than by a signal (out of memory).
void removeTemporaryFilesNow();

// Forgets a recorded file (-1 does nothing). Returns false when a signal
// handler has taken the slot: the process is then ending and dirfd must stay
// open for the handler.
bool forgetTemporaryFile(int handle);

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// the files a save opens never get them (messages to standard output or
// error would go into the file). Call at start-up.
void openMissingStandardDescriptors();

// Installs the handler for those signals, except for a signal
// the process was started with ignored (it stays ignored). Call once at
// start-up; later calls do nothing.
void removeTemporaryFilesOnSignals();

#endif
