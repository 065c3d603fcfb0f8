#ifndef PIX_FILE_IO_H
#define PIX_FILE_IO_H

#include "AtomicSave.h"
#include "ImageMetadata.h"
#include "PixmapRows.h"
#include "SaveOptions.h"
#include "TovuPixmap.h"

// Reads an image, the format chosen by the file's first bytes (the name's
// extension where they are no format's magic, and for PIX). The file is
// opened once. A failed load returns the empty pixmap (all fields zero, data
// null) after one line on standard error naming the file and the reason. A non-null
// `meta` receives what the file says about the picture besides its samples.
TovuPixmap loadPixmap(const char *filename, ImageMetadata *meta = nullptr);

// loadPixmap of a file the caller has already opened with openImageInput
// (InputFile.h) and perhaps looked at with fstat: the reader reads `fd`, never
// the name again (a FIFO or a device gives its data to one reader only). The
// descriptor is the reader's from then on, closed when the load ends.
TovuPixmap loadPixmapFrom(int fd, const char *filename, ImageMetadata *meta = nullptr);

// Writes an image, the format chosen by the file name's extension (binary
// PNM, with a note on standard error, for a name that claims none). Returns
// true only when the whole file was written. A regular file is replaced
// atomically: it is either the complete new image or left as it was. `opts`
// says how the format writes it (SaveOptions.h).
bool savePixmap(TovuPixmap p, const char *filename, const SaveOptions &opts = SaveOptions());

// savePixmap in its two steps (AtomicSave.h): the image written to its
// temporary file; then commitAtomicSave, possibly on another thread.
bool stagePixmapSave(TovuPixmap p, const char *filename, StagedSave &save,
                     const SaveOptions &opts = SaveOptions());

// stagePixmapSave of an image whose rows come from `rows` as they are made:
// the file written while the rows arrive. Only for a name whose format has a
// row writer (rowWriterFor, PixFormats.h); false at once for any other,
// with nothing reported.
bool stageRowsSave(PixmapRowSource &rows, const char *filename, StagedSave &save,
                   const SaveOptions &opts = SaveOptions());

#endif
