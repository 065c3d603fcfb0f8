// TIFF files through libtiff. The reader copies the decoded rows (or tiles)
// into the sample buffer as they are; the writer hands the buffer's rows to
// the library uncompressed, one strip-organised image with contiguous samples.
#include "PixFormats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "FailureReport.h"
#include "InputFile.h"
#include "OutputStream.h"
#include "RasterChecks.h"
#include "TiffMetadata.h"

// ---- reading ------------------------------------------------------------

namespace {

// What the library may take in one allocation beyond the file's own size
// (a raw strip is at most the file): one decoded strip or tile, tables.
constexpr long long kSingleAllocationMargin = 32ll << 20;

// What one load learns from the library's messages: its first error, which
// becomes the reason when the load fails, and its warnings, shown when the
// load succeeds.
struct TiffLoad {
  const char *filename;
  std::string firstError;
  std::vector<std::string> warnings;
};

int onLibraryError(TIFF *, void *user, const char *, const char *fmt, va_list ap) {
  TiffLoad *load = static_cast<TiffLoad *>(user);
  if (load->firstError.empty()) {
    char message[512];
    std::vsnprintf(message, sizeof message, fmt, ap);
    load->firstError = message;
  }
  return 1;
}

// Warnings (an unknown tag and the like) leave the picture whole and the
// load goes on.
int onLibraryWarning(TIFF *, void *user, const char *, const char *fmt, va_list ap) {
  char message[512];
  std::vsnprintf(message, sizeof message, fmt, ap);
  static_cast<TiffLoad *>(user)->warnings.push_back(message);
  return 1;
}

// The library's reason for a failure, or `fallback` when it gave none.
const char *reasonOf(const TiffLoad &load, const char *fallback) {
  return load.firstError.empty() ? fallback : load.firstError.c_str();
}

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
    reportFailure(filename, "TIFF file lacks its size or sample tags");
    return false;
  }
  if (l->samplesperpixel > 1 && l->config != PLANARCONFIG_CONTIG) {
    reportFailure(filename, "TIFF files with separate sample planes are not supported");
    return false;
  }
  if (!sampleLayoutSupported(l->bitspersample, l->samplesperpixel)) {
    reportFailure(filename, "TIFF samples of %u bits, %u per pixel, are not supported",
                  l->bitspersample, l->samplesperpixel);
    return false;
  }
  if (l->w == 0 || l->h == 0 || !pixmapSizeFits(l->w, l->h, l->samplesperpixel, l->bitspersample)) {
    reportFailure(filename, "TIFF image of %u x %u pixels is too large or empty", l->w, l->h);
    return false;
  }
  return true;
}

// The rows the library decodes must be exactly the rows of the pixmap (they
// are not, for instance, for subsampled colour).
bool rowsMatch(TIFF *tif, const char *filename, size_t bytesPerLine) {
  if (TIFFScanlineSize64(tif) == bytesPerLine) return true;
  reportFailure(filename, "TIFF rows of %llu bytes do not hold %zu-byte pixmap rows",
                static_cast<unsigned long long>(TIFFScanlineSize64(tif)), bytesPerLine);
  return false;
}

// The most decoded bytes one stored byte can give with a compression
// scheme, or 0 when there is no useful bound.
uint64_t largestExpansion(TIFF *tif) {
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return 64;  // 128 bytes from a 2-byte run
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE: return 1032;  // 258 bytes from 2 bits
    case COMPRESSION_LZW: return 3641;            // at most 4096 bytes from a 9-bit code
    default: return 0;
  }
}

// Decoded bytes of strip or tile s.
uint64_t decodedSize(TIFF *tif, uint32_t s, uint32_t height) {
  if (TIFFIsTiled(tif)) return TIFFTileSize64(tif);
  uint32_t rowsPerStrip = height;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  if (rowsPerStrip == 0 || rowsPerStrip > height) rowsPerStrip = height;
  uint64_t first = static_cast<uint64_t>(s) * rowsPerStrip;
  uint64_t rows = first >= height ? 0 : std::min<uint64_t>(rowsPerStrip, height - first);
  return TIFFVStripSize64(tif, static_cast<uint32_t>(rows));
}

// Before the sample buffer is taken: every strip or tile must lie inside the
// file and hold at least the smallest data its compression can give its
// pixels from, so that a few bytes announcing a huge picture cost nothing.
// Only a regular file has a size to check against.
bool dataCanHoldImage(TIFF *tif, const char *filename, long long fileSize, uint32_t height) {
  if (fileSize < 0) return true;
  const char *what = TIFFIsTiled(tif) ? "tile" : "strip";
  const uint64_t expansion = largestExpansion(tif);
  const uint32_t count = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  for (uint32_t s = 0; s < count; s++) {
    const uint64_t offset = TIFFGetStrileOffset(tif, s);
    const uint64_t bytes = TIFFGetStrileByteCount(tif, s);
    if (bytes == 0) {
      reportFailure(filename, "TIFF %s %u holds no data", what, s);
      return false;
    }
    if (offset > static_cast<uint64_t>(fileSize) || bytes > fileSize - offset) {
      reportFailure(filename, "TIFF %s %u lies past the end of the file", what, s);
      return false;
    }
    const uint64_t needed = decodedSize(tif, s, height);
    if (expansion && bytes < (needed + expansion - 1) / expansion) {
      reportFailure(filename, "TIFF %s %u of %llu bytes cannot hold its %llu bytes of pixels", what,
                    s, static_cast<unsigned long long>(bytes),
                    static_cast<unsigned long long>(needed));
      return false;
    }
  }
  return true;
}

// Strip-organised file: row by row straight into the buffer. The first row
// the library cannot decode ends the load.
bool readStrips(TIFF *tif, const TiffLoad &load, TovuPixmap newPix, size_t bytesPerLine) {
  for (uint32_t row = 0; row < static_cast<uint32_t>(newPix.height); row++) {
    uint8_t *dest = newPix.data + row * bytesPerLine;
    if (TIFFReadScanline(tif, dest, row, 0) < 0) {
      reportFailure(load.filename, "TIFF row %u cannot be decoded: %s", row,
                    reasonOf(load, "damaged data"));
      return false;
    }
  }
  return true;
}

// Tile-organised file: tile by tile through a tile buffer, the part of each
// tile row that lies inside the image copied to its place (edge tiles reach
// past the right and bottom edges). The first tile the library cannot
// decode ends the load.
bool readTiles(TIFF *tif, const TiffLoad &load, TovuPixmap newPix, size_t bytesPerLine) {
  const char *filename = load.filename;
  uint32_t tw = 0, tl = 0;
  if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl) ||
      tw == 0 || tl == 0) {
    reportFailure(filename, "TIFF file has no usable tile size");
    return false;
  }
  // A tile is a picture of its own: the same limit holds.
  if (!pixmapSizeFits(tw, tl, newPix.spp, newPix.bps)) {
    reportFailure(filename, "TIFF tiles of %u x %u pixels are too large", tw, tl);
    return false;
  }
  const size_t bytesPerPixel = static_cast<size_t>(newPix.spp) * newPix.bps / 8;
  const size_t bytesPerTileLine = bytesPerPixel * tw;
  tmsize_t bufSize = TIFFTileSize(tif);
  if (bufSize <= 0 ||
      static_cast<uint64_t>(bufSize) != static_cast<uint64_t>(bytesPerTileLine) * tl) {
    reportFailure(filename, "TIFF tiles of %lld bytes do not hold %u x %u pixels",
                  static_cast<long long>(bufSize), tw, tl);
    return false;
  }
  std::vector<uint8_t> buf;
  try {
    buf.resize(static_cast<size_t>(bufSize));
  } catch (const std::bad_alloc &) {
    reportFailure(filename, "no memory for a TIFF tile of %lld bytes",
                  static_cast<long long>(bufSize));
    return false;
  }
  const uint32_t width = static_cast<uint32_t>(newPix.width);
  const uint32_t height = static_cast<uint32_t>(newPix.height);
  for (uint32_t row = 0; row < height; row += tl) {
    for (uint32_t col = 0; col < width; col += tw) {
      if (TIFFReadTile(tif, buf.data(), col, row, 0, 0) < 0) {
        reportFailure(filename, "TIFF tile at %u, %u cannot be decoded: %s", col, row,
                      reasonOf(load, "damaged data"));
        return false;
      }
      const uint32_t rows = std::min(tl, height - row);
      const size_t bytes = bytesPerPixel * std::min(tw, width - col);
      for (uint32_t tr = 0; tr < rows; tr++)
        std::memcpy(newPix.data + (row + tr) * bytesPerLine + col * bytesPerPixel,
                    buf.data() + tr * bytesPerTileLine, bytes);
    }
  }
  return true;
}

TovuPixmap readImage(TIFF *tif, const TiffLoad &load, long long fileSize) {
  const char *filename = load.filename;
  TiffLayout l;
  if (!readLayout(tif, filename, &l)) return emptyPixmap();
  const size_t bytesPerLine = static_cast<size_t>(l.bitspersample) * l.w * l.samplesperpixel / 8;
  const bool tiled = TIFFIsTiled(tif);
  if (!tiled && !rowsMatch(tif, filename, bytesPerLine)) return emptyPixmap();
  if (!dataCanHoldImage(tif, filename, fileSize, l.h)) return emptyPixmap();

  TovuPixmap newPix = tryNewPixmap(l.w, l.h, l.samplesperpixel, l.bitspersample);
  if (!newPix.data) {
    reportFailure(filename, "no memory for a TIFF raster of %llu bytes",
                  static_cast<unsigned long long>(bytesPerLine) * l.h);
    return emptyPixmap();
  }
  newPix.xdisplace = newPix.ydisplace = 0;
  bool read = tiled ? readTiles(tif, load, newPix, bytesPerLine)
                    : readStrips(tif, load, newPix, bytesPerLine);
  if (!read) {
    destroyPixmap(newPix);
    return emptyPixmap();
  }
  return newPix;
}

}  // namespace

TovuPixmap loadTIFF(const char *filename, ImageMetadata *meta) {
  int fd = openImageInput(filename);
  if (fd < 0) return emptyPixmap();
  const long long fileSize = regularFileSize(fd);
  TiffLoad load{filename, "", {}};
  TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, onLibraryError, &load);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, onLibraryWarning, &load);
  if (fileSize >= 0) TIFFOpenOptionsSetMaxSingleMemAlloc(opts, fileSize + kSingleAllocationMargin);
  TIFF *tif = TIFFFdOpenExt(fd, filename, "r", opts);
  TIFFOpenOptionsFree(opts);
  if (!tif) {
    reportFailure(filename, "TIFF: %s", reasonOf(load, "not a TIFF file"));
    close(fd);
    return emptyPixmap();
  }
  TovuPixmap p = readImage(tif, load, fileSize);
  if (p.data && meta) readTiffMetadata(tif, meta);
  TIFFClose(tif);  // closes fd
  if (p.data)
    for (const std::string &w : load.warnings)
      std::fprintf(stderr, "%s: TIFF warning: %s\n", filename, w.c_str());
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

bool saveTIFF(TovuPixmap p, FILE *stream, const char *shownName, const SaveOptions &opts) {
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
    if (out.writeError)
      reportWriteFailure(shownName, out.writeError);
    else
      reportFailure(shownName, "TIFF: cannot start the file");
    return false;
  }
  setTags(tif, p);
  if (opts.metadata) setTiffMetadataTags(tif, *opts.metadata);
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
