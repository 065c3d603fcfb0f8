#ifndef PIX_FORMATS_H
#define PIX_FORMATS_H

// Per-format readers and writers of the image-file unit. Only PixFileIO.cpp
// and the library's own tests use these; the rest of the program goes through
// loadPixmap and savePixmap.
//
// Writers: `path` is where the bytes go (a temporary file next to the target
// when the save is atomic), `shownName` is the name the user gave, used in
// every message. A null `path` means the output could not be created: the
// writer reports that as its own failed open and returns false. Every writer
// returns true only when the open, every write and the close succeeded.

#include "AtomicSave.h"
#include "TovuPixmap.h"

// The pixmap with every field zero and no buffer: the result of a failed load.
TovuPixmap emptyPixmap();

// An image reader: the image in the file, or the empty pixmap.
typedef TovuPixmap (*PixReader)(const char *filename);

// The reader and the writer that loadPixmap and savePixmap pick for a file
// name, by its extension (from the last "." of the whole path, compared
// case-sensitively). readerFor gives null when no reader claims the name;
// writerFor always gives a writer (binary PNM for every unclaimed name).
PixReader readerFor(const char *filename);
PixWriter writerFor(const char *filename);

TovuPixmap loadPNM(const char *filename);
TovuPixmap loadPPM(const char *filename);
TovuPixmap loadPGM(const char *filename);
bool savePGM(TovuPixmap p, const char *path, const char *shownName);
TovuPixmap loadPAM(const char *filename);
bool savePAM(TovuPixmap p, const char *path, const char *shownName);

TovuPixmap loadPIX(const char *filename);
bool savePIX(TovuPixmap p, const char *path, const char *shownName);

TovuPixmap loadTIFF(const char *filename);
bool saveTIFF(TovuPixmap p, const char *path, const char *shownName);

TovuPixmap loadJPG(const char *filename);
bool saveJPG(TovuPixmap p, const char *path, const char *shownName);

bool savePIC(TovuPixmap p, const char *path, const char *shownName);

TovuPixmap loadPNG(const char *filename);
bool savePNG(TovuPixmap p, const char *path, const char *shownName);

#endif
