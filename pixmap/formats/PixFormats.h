#ifndef PIX_FORMATS_H
#define PIX_FORMATS_H

// Per-format readers and writers of the image-file unit. Only PixFileIO.cpp
// and the library's own tests use these; the rest of the program goes through
// loadPixmap and savePixmap.
//
// Writers (PixWriter, AtomicSave.h): each writes to an open stream (the
// temporary file of an atomic save, a device, standard output), `shownName`
// is the name the user gave, used in every message. A null stream means the
// output could not be created: the writer reports that as its own failed
// open and returns false. Every writer returns true only when every write
// and the final flush succeeded, and says why on standard error when not.

#include <stdio.h>

#include <memory>

#include "AtomicSave.h"
#include "BandReader.h"
#include "ImageMetadata.h"
#include "PixmapRows.h"
#include "SaveOptions.h"
#include "TovuPixmap.h"

// The pixmap with every field zero and no buffer: the result of a failed load.
TovuPixmap emptyPixmap();

// An image reader: the image in the file, or the empty pixmap. When `meta`
// is not null the reader also fills it with what the file says about the
// picture (ImageMetadata.h), as far as the format holds it.
typedef TovuPixmap (*PixReader)(const char *filename, ImageMetadata *meta);

// The reader and the writer that a file name's extension claims (from the
// last "." of the whole path, compared without regard to case). readerFor
// gives null when no reader claims the name; loadPixmap uses it only for a
// file whose first bytes are no format's magic (FormatTable.h), and for
// PIX, which has none. writerFor always gives a writer (binary PNM for every
// unclaimed name, which savePixmap then notes on standard error).
PixReader readerFor(const char *filename);
PixWriter writerFor(const char *filename);

TovuPixmap loadPNM(const char *filename, ImageMetadata *meta = nullptr);
TovuPixmap loadPPM(const char *filename, ImageMetadata *meta = nullptr);
TovuPixmap loadPGM(const char *filename, ImageMetadata *meta = nullptr);
bool savePGM(TovuPixmap p, FILE *out, const char *shownName,
             const SaveOptions &opts = SaveOptions());
TovuPixmap loadPAM(const char *filename, ImageMetadata *meta = nullptr);
bool savePAM(TovuPixmap p, FILE *out, const char *shownName,
             const SaveOptions &opts = SaveOptions());
// PFM: little-endian floats, rows bottom to top, alpha dropped.
bool savePFM(TovuPixmap p, FILE *out, const char *shownName,
             const SaveOptions &opts = SaveOptions());

TovuPixmap loadPIX(const char *filename, ImageMetadata *meta = nullptr);
bool savePIX(TovuPixmap p, FILE *out, const char *shownName,
             const SaveOptions &opts = SaveOptions());

TovuPixmap loadTIFF(const char *filename, ImageMetadata *meta = nullptr);
bool saveTIFF(TovuPixmap p, FILE *out, const char *shownName,
              const SaveOptions &opts = SaveOptions());

TovuPixmap loadJPG(const char *filename, ImageMetadata *meta = nullptr);
bool saveJPG(TovuPixmap p, FILE *out, const char *shownName,
             const SaveOptions &opts = SaveOptions());

bool savePIC(TovuPixmap p, FILE *out, const char *shownName,
             const SaveOptions &opts = SaveOptions());

TovuPixmap loadPNG(const char *filename, ImageMetadata *meta = nullptr);
bool savePNG(TovuPixmap p, FILE *out, const char *shownName,
             const SaveOptions &opts = SaveOptions());

TovuPixmap loadEXR(const char *filename, ImageMetadata *meta = nullptr);
bool saveEXR(TovuPixmap p, FILE *out, const char *shownName,
             const SaveOptions &opts = SaveOptions());

TovuPixmap loadWEBP(const char *filename, ImageMetadata *meta = nullptr);
bool saveWEBP(TovuPixmap p, FILE *out, const char *shownName,
              const SaveOptions &opts = SaveOptions());

// Band readers (BandReader.h) of the formats whose rows can be read in
// order: null, with nothing reported, where the file's layout cannot be
// (loadPixmap then reads it whole and says what is wrong, if anything).
std::unique_ptr<PixmapBandReader> openPNMBands(const char *filename, ImageMetadata *meta);
std::unique_ptr<PixmapBandReader> openTIFFBands(const char *filename, ImageMetadata *meta);
std::unique_ptr<PixmapBandReader> openJPGBands(const char *filename, ImageMetadata *meta);
std::unique_ptr<PixmapBandReader> openPNGBands(const char *filename, ImageMetadata *meta);

// Row writers (PixmapRows.h) of the same formats: the bytes of the pixmap
// writer above for the same rows (savePGM and savePAM, saveTIFF, saveJPG;
// savePNG's samples, its deflate bands chosen as the rows come).
bool savePGMRows(PixmapRowSource &rows, FILE *out, const char *shownName, const SaveOptions &opts);
bool savePAMRows(PixmapRowSource &rows, FILE *out, const char *shownName, const SaveOptions &opts);
bool saveTIFFRows(PixmapRowSource &rows, FILE *out, const char *shownName, const SaveOptions &opts);
bool saveJPGRows(PixmapRowSource &rows, FILE *out, const char *shownName, const SaveOptions &opts);
bool savePNGRows(PixmapRowSource &rows, FILE *out, const char *shownName, const SaveOptions &opts);

// The row writer for a file name (as writerFor chooses the writer), or null
// where its format is written from a whole pixmap only.
PixRowWriter rowWriterFor(const char *filename);

#endif
