#ifndef PIX_FILE_IO_H
#define PIX_FILE_IO_H

#include "AtomicSave.h"
#include "TovuPixmap.h"

// Reads an image, the format chosen by the file name's extension. A failed
// load returns the empty pixmap (all fields zero, data null).
TovuPixmap loadPixmap(const char *filename);

// Writes an image, the format chosen by the file name's extension. Returns
// true only when the whole file was written. A regular file is replaced
// atomically: it is either the complete new image or left as it was.
bool savePixmap(TovuPixmap p, const char *filename);

// savePixmap in its two steps (AtomicSave.h): the image written to its
// temporary file; then commitAtomicSave, possibly on another thread.
bool stagePixmapSave(TovuPixmap p, const char *filename, StagedSave &save);

#endif
