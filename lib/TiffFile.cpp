// TIFF files through libtiff. The reader copies the decoded rows (or tiles)
// into the sample buffer as they are; the writer hands the buffer's rows to
// the library uncompressed, one strip-organised image with contiguous samples.
#include "PixFormats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FailureReport.h"
#include "OutputStream.h"
#include "RasterChecks.h"
#include "TovuAssert.h"

// ---- reading ------------------------------------------------------------

namespace {

struct TiffLayout {
  uint16_t samplesperpixel = 1;
  uint16_t bitspersample = 1;
  uint16_t config = PLANARCONFIG_CONTIG;
  uint32_t w = 0;
  uint32_t h = 0;
};

// Reads the size and sample tags, using the TIFF defaults for the sample
// tags a file leaves out, and refuses layouts this reader cannot hold.
bool readLayout(TIFF *tif, const char *filename, TiffLayout *l) {
  if (!TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l->samplesperpixel) ||
      !TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l->bitspersample) ||
      !TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l->w) ||
      !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l->h) ||
      !TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l->config)) {
    std::fprintf(stderr, "%s: TIFF file lacks its size or sample tags\n", filename);
    return false;
  }
  if (l->samplesperpixel > 1 && l->config != PLANARCONFIG_CONTIG) {
    std::fprintf(stderr, "%s: TIFF files with separate sample planes are not supported\n",
                 filename);
    return false;
  }
  if (!sampleLayoutSupported(l->bitspersample, l->samplesperpixel)) {
    std::fprintf(stderr, "%s: TIFF samples of %u bits, %u per pixel, are not supported\n",
                 filename, l->bitspersample, l->samplesperpixel);
    return false;
  }
  if (!rasterSizeFits(l->w, l->h, l->bitspersample, l->samplesperpixel)) {
    std::fprintf(stderr, "%s: TIFF image of %u x %u pixels is too large or empty\n", filename,
                 l->w, l->h);
    return false;
  }
  return true;
}

// The rows the library decodes must be exactly the rows of the pixmap (they
// are not, for instance, for subsampled colour).
bool rowsMatch(TIFF *tif, const char *filename, int bytesPerLine) {
  if (TIFFScanlineSize64(tif) == static_cast<uint64_t>(bytesPerLine)) return true;
  std::fprintf(stderr, "%s: TIFF rows of %llu bytes do not hold %d-byte pixmap rows\n",
               filename, static_cast<unsigned long long>(TIFFScanlineSize64(tif)),
               bytesPerLine);
  return false;
}

// Strip-organised file: row by row straight into the buffer. A row the
// library cannot decode is left black. Returns how many rows decoded.
int readStrips(TIFF *tif, TovuPixmap newPix, int bytesPerLine) {
  int decoded = 0;
  for (int row = 0; row < newPix.height; row++) {
    uint8_t *dest = newPix.data + static_cast<size_t>(row) * bytesPerLine;
    if (TIFFReadScanline(tif, dest, row, 0) < 0)
      std::memset(dest, 0, bytesPerLine);
    else
      decoded++;
  }
  return decoded;
}

// Tile-organised file: tile by tile through a tile buffer, each tile row
// copied to its place. A tile the library cannot decode is left black.
// Returns how many tiles decoded, or -1 when the tiles cannot be read at all.
int readTiles(TIFF *tif, const char *filename, TovuPixmap newPix, int bytesPerLine) {
  uint32_t tw = 0, tl = 0;
  if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl) ||
      tw == 0 || tl == 0) {
    std::fprintf(stderr, "%s: TIFF file has no usable tile size\n", filename);
    return -1;
  }
  TOVU_ASSERT(newPix.width%tw==0);
  TOVU_ASSERT(newPix.height%tl==0);
  int bytesPerPixel = newPix.spp * newPix.bps / 8;
  size_t bytesPerTileLine = static_cast<size_t>(bytesPerPixel) * tw;
  tmsize_t bufSize = TIFFTileSize(tif);
  if (bufSize <= 0 || static_cast<uint64_t>(bufSize) != bytesPerTileLine * tl) {
    std::fprintf(stderr, "%s: TIFF tiles of %lld bytes do not hold %u x %u pixels\n", filename,
                 static_cast<long long>(bufSize), tw, tl);
    return -1;
  }
  uint8_t *buf = static_cast<uint8_t *>(std::malloc(bufSize));
  if (!buf) {
    std::fprintf(stderr, "%s: no memory for a TIFF tile of %lld bytes\n", filename,
                 static_cast<long long>(bufSize));
    return -1;
  }
  int decoded = 0;
  for (uint32_t row = 0; row < static_cast<uint32_t>(newPix.height); row += tl) {
    for (uint32_t col = 0; col < static_cast<uint32_t>(newPix.width); col += tw) {
      if (TIFFReadTile(tif, buf, col, row, 0, 0) < 0)
        std::memset(buf, 0, bufSize);
      else
        decoded++;
      for (uint32_t tr = 0; tr < tl; tr++) {
        std::memcpy(newPix.data + static_cast<size_t>(row + tr) * bytesPerLine +
                        static_cast<size_t>(col) * bytesPerPixel,
                    buf + tr * bytesPerTileLine, bytesPerTileLine);
      }
    }
  }
  std::free(buf);
  return decoded;
}

TovuPixmap readImage(TIFF *tif, const char *filename) {
  TiffLayout l;
  if (!readLayout(tif, filename, &l)) return emptyPixmap();
  TovuPixmap newPix = emptyPixmap();
  newPix.spp = l.samplesperpixel;
  newPix.bps = l.bitspersample;
  newPix.width = static_cast<int32_t>(l.w);
  newPix.height = static_cast<int32_t>(l.h);
  int bytesPerLine = newPix.bps * newPix.width * newPix.spp / 8;
  bool tiled = TIFFIsTiled(tif);
  if (!tiled && !rowsMatch(tif, filename, bytesPerLine)) return emptyPixmap();

  size_t size = static_cast<size_t>(bytesPerLine) * newPix.height;
  newPix.data = static_cast<uint8_t *>(std::malloc(size));
  if (!newPix.data) {
    std::fprintf(stderr, "%s: no memory for a TIFF raster of %zu bytes\n", filename, size);
    return emptyPixmap();
  }
  int decoded = tiled ? readTiles(tif, filename, newPix, bytesPerLine)
                      : readStrips(tif, newPix, bytesPerLine);
  // Damaged rows or tiles are black, but a file of which nothing decodes
  // holds no image: refuse it rather than write out a black picture.
  if (decoded == 0)
    std::fprintf(stderr, "%s: no row or tile of the TIFF image could be decoded\n", filename);
  if (decoded <= 0) {
    std::free(newPix.data);
    return emptyPixmap();
  }
  return newPix;
}

}  // namespace

TovuPixmap loadTIFF(const char *filename) {
  TIFF *tif = TIFFOpen(filename, "r");
  if (!tif) return emptyPixmap();
  TovuPixmap p = readImage(tif, filename);
  TIFFClose(tif);
  return p;
}

// ---- writing ------------------------------------------------------------

namespace {

// The output behind the library's client procedures: the descriptor of the
// stream the save opened, written directly (the stream itself buffers
// nothing of this file). A failed write is remembered with its error number,
// so that the save can say why. The library's close procedure leaves the
// descriptor open: it belongs to the stream, which the save closes.
struct OutputFile {
  int fd;
  int writeError;
};

tmsize_t readOutput(thandle_t h, void *buf, tmsize_t size) {
  OutputFile *out = static_cast<OutputFile *>(h);
  tmsize_t done = 0;
  while (done < size) {
    ssize_t n = read(out->fd, static_cast<char *>(buf) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

tmsize_t writeOutput(thandle_t h, void *buf, tmsize_t size) {
  OutputFile *out = static_cast<OutputFile *>(h);
  tmsize_t done = 0;
  while (done < size) {
    ssize_t n = write(out->fd, static_cast<const char *>(buf) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (out->writeError == 0) out->writeError = n < 0 ? errno : ENOSPC;
      break;
    }
    done += n;
  }
  return done;
}

toff_t seekOutput(thandle_t h, toff_t off, int whence) {
  off_t r = lseek(static_cast<OutputFile *>(h)->fd, static_cast<off_t>(off), whence);
  return r < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(r);
}

int leaveOutputOpen(thandle_t) { return 0; }

toff_t sizeOfOutput(thandle_t h) {
  struct stat st;
  if (fstat(static_cast<OutputFile *>(h)->fd, &st) != 0) return 0;
  return static_cast<toff_t>(st.st_size);
}

int mapNothing(thandle_t, void **, toff_t *) { return 0; }
void unmapNothing(thandle_t, void *, toff_t) {}

void setTags(TIFF *tif, TovuPixmap p) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(p.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(p.height));
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.spp);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bps);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.spp > 2 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, static_cast<uint32_t>(-1)));
  // Float samples and the alpha channel, so that other programs read the
  // file as meant. The reader here takes the samples as they are either way.
  if (p.bps == 32) TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  if (p.spp == 2 || p.spp == 4) {
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
}

bool writeRows(TIFF *tif, TovuPixmap p) {
  size_t linebytes = static_cast<size_t>(p.width) * p.spp * p.bps / 8;
  for (uint32_t row = 0; row < static_cast<uint32_t>(p.height); row++) {
    if (TIFFWriteScanline(tif, p.data + row * linebytes, row, 0) < 0) {
      std::fprintf(stderr, "failed a scanline write (%d)\n", static_cast<int>(row));
      return false;
    }
  }
  return true;
}

}  // namespace

bool saveTIFF(TovuPixmap p, FILE *stream, const char *shownName) {
  if (!stream) {
    TIFFErrorExt(nullptr, "TIFFOpen", "%s: Cannot open", shownName);
    return false;
  }
  // Anything the stream holds goes out first; from here on the library
  // writes through the descriptor.
  if (!flushOutput(stream, shownName)) return false;
  OutputFile out{fileno(stream), 0};
  TIFF *tif = TIFFClientOpen(shownName, "w", &out, readOutput, writeOutput, seekOutput,
                             leaveOutputOpen, sizeOfOutput, mapNothing, unmapNothing);
  if (!tif) {
    if (out.writeError) reportWriteFailure(shownName, out.writeError);
    else reportFailure(shownName, "TIFF: cannot start the file");
    return false;
  }
  setTags(tif, p);
  // After a failed row the file is dropped by the save: no directory is
  // written for it, and the handle is released without a further flush.
  bool ok = writeRows(tif, p) && TIFFFlush(tif) == 1;
  TIFFCleanup(tif);
  if (out.writeError) {
    reportWriteFailure(shownName, out.writeError);
    return false;
  }
  if (!ok) reportFailure(shownName, "TIFF: the library could not write the image");
  return ok;
}
