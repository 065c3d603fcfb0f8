#ifndef ATOMIC_SAVE_H
#define ATOMIC_SAVE_H

#include <stdio.h>

#include <functional>
#include <string>

#include "SaveOptions.h"
#include "TovuPixmap.h"

// An image writer: writes `p` to the open stream `out` as `opts` asks, from its current
// position, and flushes it. `shownName` (the path the user gave) names the
// file in every message. A null `out` means the output file could not be
// created; the writer then reports that as its own failed open (the
// format's message, if it has one) and returns false. Returns true only when
// every byte reached the system; after a failure it has reported on standard
// error why (the system's words for the failed call, or the library's
// message). The writer never closes `out` and never ends the process.
typedef bool (*PixWriter)(TovuPixmap p, FILE *out, const char *shownName, const SaveOptions &opts);

// Saves `p` to `filename` with `writer` so that a regular file is never left
// half written: the image goes to a new temporary file in the same
// directory, created by descriptor and written only through that descriptor
// (never opened again by name). Where the file system allows it the file is
// made unnamed (O_TMPFILE) and linked under a temporary name only once it is
// complete, so that even a killed process leaves nothing behind. The file is
// flushed to disk and, when it replaces a file, given that file's permission
// bits (0777; setuid, setgid and sticky are never set) and, where the
// process may, its owner and group; then it is renamed over the target. On
// any failure the reason is reported, the temporary file is removed and the
// target is untouched. While the temporary file has a name it is recorded
// for removal on a terminating signal (SaveCleanup.h).
//
// The target's name is looked at once, through its directory and without
// following it, and owner and mode come from what was found there. A
// symbolic link to a regular file keeps the link and replaces the file it
// points to, except in a directory that others may write to, where only a
// link of the process's user or of the directory's owner is followed and
// anyone else's link is replaced by the new file (with a note). A target
// that exists and is not a regular file (a device, a pipe) is written in
// place; a name of one of the process's open descriptors (/dev/stdout,
// /dev/fd/N, /proc/self/fd/N) is written through that descriptor, from its
// current position. A writer that runs out of memory fails the save with
// "out of memory". Returns whether the
// complete image reached the target; after a failure errno holds the error
// number of the step that failed. Safe to call from several threads at
// once.
bool saveAtomically(TovuPixmap p, const char *filename, PixWriter writer,
                    const SaveOptions &opts = SaveOptions());

// The same save in two steps, for a caller that keeps several saves in
// flight: stageAtomicSave does the part that keeps the processor busy (the
// writer, into the new temporary file, then owner and mode), and
// commitAtomicSave the part that waits for the disk (flush to disk, rename,
// flush of the directory), possibly on another thread. The target changes
// only in the commit and only to the complete image; until then the
// temporary file stays recorded for removal on a terminating signal. A
// target that is not a regular file is written directly by the stage.

// The new file next to the target: unnamed in the open directory, or
// created by name relative to it with O_EXCL so that nothing already there
// (a file, a symbolic link planted by someone else) is ever opened; a name
// is recorded for removal on a terminating signal before it exists.
struct TemporaryFile {
  int dirfd = -1;
  std::string name;
  int fd = -1;
  int record = -1;
  bool unnamed = false;  // made with O_TMPFILE: `name` is given only at the commit
};

// What the stage leaves for the commit; only these functions use its fields.
struct StagedSave {
  TemporaryFile tmp;
  FILE *out = nullptr;          // the written stream, open on tmp.fd
  std::string dir;              // the target's directory, for messages
  std::string base;             // the target's name in tmp.dirfd
  std::string shownName;        // the path the caller gave
  bool direct = false;          // written in place: nothing left to commit
  bool staged = false;          // written, neither committed nor discarded yet
  bool writeBackEarly = false;  // the disk starts on the file while it is written
};

// A writer as a callable: writes the whole file to `out` (null: the output
// could not be created, as for PixWriter) and says whether it all got there.
// For an image that is not one pixmap in memory (rows made while they are
// written).
using StreamWriter = std::function<bool(FILE *out)>;

// Everything of saveAtomically up to the flush to disk. Returns whether the
// image was written; on failure the reason is reported, nothing is left
// behind and errno holds the error number of the step that failed.
bool stageAtomicSave(TovuPixmap p, const char *filename, PixWriter writer, StagedSave &save,
                     const SaveOptions &opts = SaveOptions());

// stageAtomicSave with the writer as a callable. `writeBackEarly`: the file
// is big and made over some time, so what has been written goes on to the
// disk while the rest is made, instead of all in the flush of the commit.
bool stageAtomicSaveWith(const char *filename, const StreamWriter &write, StagedSave &save,
                         bool writeBackEarly = false);

// The rest: returns whether the complete image reached the target; on
// failure the reason is reported, the temporary file removed and the target
// untouched, and errno holds the error number of the step that failed.
bool commitAtomicSave(StagedSave &save);

// Removes a staged temporary file that will not be committed.
void discardAtomicSave(StagedSave &save);

// For tests: called with the temporary file's path as soon as it has one:
// right after a named file is created, before anything is written to it; at
// the commit for an unnamed one, right after it is linked (null: no call).
typedef void (*AtomicSaveCreatedHook)(const char *temporaryPath);
void setAtomicSaveCreatedHook(AtomicSaveCreatedHook hook);

#endif
