#ifndef ATOMIC_SAVE_H
#define ATOMIC_SAVE_H

#include <stdio.h>

#include "TovuPixmap.h"

// An image writer: writes `p` to the open stream `out`, from its current
// position, and flushes it. `shownName` (the path the user gave) names the
// file in every message. A null `out` means the output file could not be
// created; the writer then reports that as its own failed open (the
// format's message, if it has one) and returns false. Returns true only when
// every byte reached the system; after a failure it has reported on standard
// error why (the system's words for the failed call, or the library's
// message). The writer never closes `out` and never ends the process.
typedef bool (*PixWriter)(TovuPixmap p, FILE *out, const char *shownName);

// Saves `p` to `filename` with `writer` so that a regular file is never left
// half written: the image goes to a new temporary file in the same
// directory, created by descriptor and written only through that descriptor
// (never opened again by name). The file is flushed to disk and, when it
// replaces a file, given that file's permission bits (0777; setuid, setgid
// and sticky are never set) and, where the process may, its owner and
// group; then it is renamed over the target. On any failure the reason is
// reported, the temporary file is removed and the target is untouched. While
// the temporary file exists it is recorded for removal on SIGTERM, SIGINT and
// SIGHUP (SaveCleanup.h). A symbolic link to a regular file keeps the link
// and replaces the file it points to. A target that exists and is not a
// regular file (a device, a pipe) is written directly. Returns whether the
// complete image reached the target; after a failure errno holds the error
// number of the step that failed. Safe to call from several threads at
// once.
bool saveAtomically(TovuPixmap p, const char *filename, PixWriter writer);

// For tests: called with the temporary file's path right after the file is
// created and before anything is written to it (null: no call).
typedef void (*AtomicSaveCreatedHook)(const char *temporaryPath);
void setAtomicSaveCreatedHook(AtomicSaveCreatedHook hook);

#endif
