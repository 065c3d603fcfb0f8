#ifndef ATOMIC_SAVE_H
#define ATOMIC_SAVE_H

#include "TovuPixmap.h"

// An image writer: writes `p` to the file at `path` and names `shownName` (the
// path the user gave) in any message. A null `path` means the output file
// could not be created; the writer reports that as its own failed open.
// Returns true only when the open, every write and the close succeeded.
typedef bool (*PixWriter)(TovuPixmap p, const char *path, const char *shownName);

// Saves `p` to `filename` with `writer` so that a regular file is never left
// half written: the image goes to a temporary file in the same directory,
// which is flushed to disk, given the mode of the file it replaces (or the
// default mode of a new file) and renamed over the target only when the
// writer succeeded. On failure the temporary file is removed and the target
// is untouched. A symbolic link to a regular file keeps the link and
// replaces the file it points to. A target that exists and is not a regular
// file (a device, a pipe) is written directly. Returns whether the complete
// image reached the target.
bool saveAtomically(TovuPixmap p, const char *filename, PixWriter writer);

#endif
