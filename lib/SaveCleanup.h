#ifndef SAVE_CLEANUP_H
#define SAVE_CLEANUP_H

// Temporary files of saves in progress, removed when SIGTERM, SIGINT or
// SIGHUP ends the run. A save records the file's name (relative to an open
// directory descriptor) before it creates the file and forgets it once the
// file is renamed or removed; the signal handler removes every file still
// recorded, then ends the process with the signal's default action, so the
// run's status is the one the signal gives. Several saves, in several
// threads, may be recorded at once, up to a fixed number; a save beyond that
// goes on unrecorded.
//
// Recording and forgetting are thread-safe and the handler is
// async-signal-safe (a fixed table of slots, each claimed and released by
// atomic operations; the handler only claims slots, calls unlinkat and
// pauses). Saves in other threads that are creating their files while the
// handler runs are caught by a second pass 20 ms after the first; once the
// handler has started, recording waits for the end of the process.

// A handle for a recorded file, or -1 when every slot was taken.
int recordTemporaryFile(int dirfd, const char *name);

// Forgets a recorded file (-1 does nothing). Returns false when a signal
// handler has taken the slot: the process is then ending and dirfd must stay
// open for the handler.
bool forgetTemporaryFile(int handle);

// Installs the handler for SIGTERM, SIGINT and SIGHUP, except for a signal
// the process was started with ignored (it stays ignored). Call once at
// start-up; later calls do nothing.
void removeTemporaryFilesOnSignals();

#endif
