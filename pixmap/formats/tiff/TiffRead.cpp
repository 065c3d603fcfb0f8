// TIFF files through libtiff, read whole: the decoded rows (or tiles) of
// the first image are copied into the sample buffer, as they are where the
// pixmap holds them so, otherwise through the conversions of TiffSamples.h
// (fewer bits, palettes, CMYK, min-is-white, premultiplied alpha, other
// sample formats, separate planes).
#include "PixFormats.h"

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "FailureReport.h"
#include "InputFile.h"
#include "RasterChecks.h"
#include "TiffDecode.h"
#include "TiffMetadata.h"
#include "TiffSamples.h"

using namespace tiffread;

namespace {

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

// The tile size, which must give tiles of a size a picture may have (a tile
// is a picture of its own: the same limit holds).
bool readTileSize(TIFF *tif, const char *filename, int spp, int bps, uint32_t *tw, uint32_t *tl) {
  if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, tw) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, tl) ||
      *tw == 0 || *tl == 0) {
    reportFailure(filename, "TIFF file has no usable tile size");
    return false;
  }
  if (!pixmapSizeFits(*tw, *tl, spp, bps)) {
    reportFailure(filename, "TIFF tiles of %u x %u pixels are too large", *tw, *tl);
    return false;
  }
  return true;
}

// A buffer for one decoded tile, which must be `tl` rows of `rowBytes`
// bytes.
bool newTileBuffer(TIFF *tif, const char *filename, size_t rowBytes, uint32_t tw, uint32_t tl,
                   std::vector<uint8_t> *buf) {
  const tmsize_t bufSize = TIFFTileSize(tif);
  if (bufSize <= 0 || static_cast<uint64_t>(bufSize) != static_cast<uint64_t>(rowBytes) * tl) {
    reportFailure(filename, "TIFF tiles of %lld bytes do not hold %u x %u pixels",
                  static_cast<long long>(bufSize), tw, tl);
    return false;
  }
  try {
    buf->resize(static_cast<size_t>(bufSize));
  } catch (const std::bad_alloc &) {
    reportFailure(filename, "no memory for a TIFF tile of %lld bytes",
                  static_cast<long long>(bufSize));
    return false;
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
  if (!readTileSize(tif, filename, newPix.spp, newPix.bps, &tw, &tl)) return false;
  const size_t bytesPerPixel = static_cast<size_t>(newPix.spp) * newPix.bps / 8;
  const size_t bytesPerTileLine = bytesPerPixel * tw;
  std::vector<uint8_t> buf;
  if (!newTileBuffer(tif, filename, bytesPerTileLine, tw, tl, &buf)) return false;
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

// Where plane `plane` of pixel (x, y) goes in the stage buffer, and how far
// apart its samples lie there.
uint8_t *stageAt(const Decode &d, TovuPixmap stage, uint32_t x, uint32_t y, int plane) {
  const size_t sampleBytes = d.bps / 8;
  return stage.data +
         ((static_cast<size_t>(y) * stage.width + x) * d.stageSpp + plane) * sampleBytes;
}

size_t stageStride(const Decode &d) { return d.planes == 1 ? 1 : d.stageSpp; }

// Strip-organised file whose samples need the first step: row by row (plane
// by plane, each read from its first row to its last) through a row
// buffer. The first row the library cannot decode ends the load.
bool readConvertedStrips(TIFF *tif, const TiffLoad &load, const Decode &d, TovuPixmap stage) {
  const size_t rowBytes = planeRowBytes(d, stage.width);
  std::vector<uint8_t> row;
  try {
    row.resize(rowBytes);
  } catch (const std::bad_alloc &) {
    reportFailure(load.filename, "no memory for a TIFF row of %zu bytes", rowBytes);
    return false;
  }
  for (int plane = 0; plane < d.planes; plane++) {
    for (uint32_t y = 0; y < static_cast<uint32_t>(stage.height); y++) {
      if (TIFFReadScanline(tif, row.data(), y, static_cast<uint16_t>(plane)) < 0) {
        reportFailure(load.filename, "TIFF row %u cannot be decoded: %s", y,
                      reasonOf(load, "damaged data"));
        return false;
      }
      convertRun(d, row.data(), stageAt(d, stage, 0, y, plane), runLength(d, stage.width),
                 stageStride(d));
    }
  }
  return true;
}

// Tile-organised file whose samples need the first step: tile by tile (and
// plane by plane) through a tile buffer, the part of each tile row inside
// the image converted to its place.
bool readConvertedTiles(TIFF *tif, const TiffLoad &load, const Decode &d, TovuPixmap stage) {
  const char *filename = load.filename;
  uint32_t tw = 0, tl = 0;
  if (!readTileSize(tif, filename, d.planes == 1 ? d.fileSpp : 1, d.fileBps, &tw, &tl))
    return false;
  const size_t tileRowBytes = planeRowBytes(d, tw);
  std::vector<uint8_t> buf;
  if (!newTileBuffer(tif, filename, tileRowBytes, tw, tl, &buf)) return false;
  const uint32_t width = static_cast<uint32_t>(stage.width);
  const uint32_t height = static_cast<uint32_t>(stage.height);
  for (uint32_t row = 0; row < height; row += tl) {
    for (uint32_t col = 0; col < width; col += tw) {
      for (int plane = 0; plane < d.planes; plane++) {
        if (TIFFReadTile(tif, buf.data(), col, row, 0, static_cast<uint16_t>(plane)) < 0) {
          reportFailure(filename, "TIFF tile at %u, %u cannot be decoded: %s", col, row,
                        reasonOf(load, "damaged data"));
          return false;
        }
        const uint32_t rows = std::min(tl, height - row);
        const size_t count = runLength(d, std::min(tw, width - col));
        for (uint32_t tr = 0; tr < rows; tr++)
          convertRun(d, buf.data() + tr * tileRowBytes, stageAt(d, stage, col, row + tr, plane),
                     count, stageStride(d));
      }
    }
  }
  return true;
}

// A colour space the library converts: the whole image through its RGBA
// interface into the 8-bit RGBA stage buffer, rows in the file's order as
// on every other path (asked for in the file's own orientation, the
// library turns nothing).
bool readRgba(TIFF *tif, const TiffLoad &load, TovuPixmap stage) {
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  uint32_t *raster = reinterpret_cast<uint32_t *>(stage.data);
  if (!TIFFReadRGBAImageOriented(tif, static_cast<uint32_t>(stage.width),
                                 static_cast<uint32_t>(stage.height), raster, orientation, 1)) {
    reportFailure(load.filename, "TIFF image cannot be decoded: %s",
                  reasonOf(load, "damaged data"));
    return false;
  }
  // The library packs a pixel into one word; the pixmap holds its bytes.
  const size_t pixels = static_cast<size_t>(stage.width) * stage.height;
  for (size_t i = 0; i < pixels; i++) {
    const uint32_t v = raster[i];
    const uint8_t rgba[4] = {static_cast<uint8_t>(TIFFGetR(v)), static_cast<uint8_t>(TIFFGetG(v)),
                             static_cast<uint8_t>(TIFFGetB(v)), static_cast<uint8_t>(TIFFGetA(v))};
    std::memcpy(stage.data + 4 * i, rgba, 4);
  }
  return true;
}

// The buffer cut down to the pixmap's new shape (the colour steps and the
// 32-bit integers shrink the pixels in place). A buffer the system will not
// shrink stays as it is: it is only larger than needed.
void shrinkTo(TovuPixmap *p, int spp, int bps) {
  p->spp = spp;
  p->bps = bps;
  const size_t bytes = static_cast<size_t>(pixmapByteCount(p->width, p->height, spp, bps));
  if (void *smaller = std::realloc(p->data, bytes ? bytes : 1))
    p->data = static_cast<uint8_t *>(smaller);
}

// Untagged 32-bit words that are not floats (readingOfWords) to 16-bit
// integers; one line when the words could be either.
void settleUntaggedWords(const char *filename, TovuPixmap *p) {
  const size_t samples = static_cast<size_t>(p->width) * p->height * p->spp;
  const WordsReading r = readingOfWords(p->data, samples);
  if (r.unclear)
    reportLine("%s: TIFF samples of 32 bits and no stated format read as floats, although %zu "
               "of them are out of the range of picture values (%zu within it)\n",
               filename, r.outOfRange, r.pictureValues);
  if (r.floats) return;
  wordsTo16(p->data, p->data, samples, 1);
  shrinkTo(p, p->spp, 16);
}

// The steps after the samples are in: untagged 32-bit words settled,
// premultiplied colour divided by alpha (before any colour change: the
// stored samples are the premultiplied ones), min-is-white to
// min-is-black, CMYK to RGB, the library's RGBA to RGB where the file has
// no alpha.
void finishColour(const char *filename, const Decode &d, TovuPixmap *p) {
  const size_t pixels = static_cast<size_t>(p->width) * p->height;
  if (d.untaggedWords) settleUntaggedWords(filename, p);
  finishPixelColour(d, p->data, p->bps, pixels, p->spp);
  if (d.cmyk || d.dropExtras) shrinkTo(p, d.spp, p->bps);
  if (d.throughRgba && d.spp == 3) {
    keepFirstSamples(p->data, p->bps, pixels, 4, 3);
    shrinkTo(p, 3, p->bps);
  }
}

TovuPixmap readImage(TIFF *tif, const TiffLoad &load, long long fileSize) {
  const char *filename = load.filename;
  decodeJpegAsRgb(tif);
  TiffLayout l;
  Decode d;
  if (!readLayout(tif, filename, &l) || !planDecode(tif, filename, l, &d)) return emptyPixmap();
  const bool direct = readsDirectly(d);
  const size_t bytesPerLine = static_cast<size_t>(d.bps) * l.w * d.stageSpp / 8;
  const bool tiled = TIFFIsTiled(tif);
  if (!tiled && !d.throughRgba &&
      !rowsMatch(tif, filename, direct ? bytesPerLine : planeRowBytes(d, l.w)))
    return emptyPixmap();
  if (!dataCanHoldImage(tif, filename, fileSize, l.h)) return emptyPixmap();

  TovuPixmap newPix = tryNewPixmap(l.w, l.h, d.stageSpp, d.bps);
  if (!newPix.data) {
    reportFailure(filename, "no memory for a TIFF raster of %llu bytes",
                  static_cast<unsigned long long>(bytesPerLine) * l.h);
    return emptyPixmap();
  }
  newPix.xdisplace = newPix.ydisplace = 0;
  bool read;
  if (d.throughRgba)
    read = readRgba(tif, load, newPix);
  else if (direct)
    read = tiled ? readTiles(tif, load, newPix, bytesPerLine)
                 : readStrips(tif, load, newPix, bytesPerLine);
  else
    read = tiled ? readConvertedTiles(tif, load, d, newPix)
                 : readConvertedStrips(tif, load, d, newPix);
  if (!read) {
    destroyPixmap(newPix);
    return emptyPixmap();
  }
  finishColour(filename, d, &newPix);
  return newPix;
}

}  // namespace

TovuPixmap loadTIFF(const char *filename, ImageMetadata *meta) {
  int fd = openImageInput(filename);
  if (fd < 0) return emptyPixmap();
  const long long fileSize = regularFileSize(fd);
  // The library seeks in the file: from a pipe or a FIFO it could read
  // neither the first bytes (the loader took them to tell the format) nor
  // the directories after them.
  if (fileSize < 0 && lseek(fd, 0, SEEK_CUR) < 0 && errno == ESPIPE) {
    reportFailure(filename, "a TIFF file cannot be read from a pipe or FIFO (its reader seeks "
                            "in the file)");
    close(fd);
    return emptyPixmap();
  }
  TiffLoad load{filename, "", {}};
  TIFF *tif = openForReading(fd, &load, fileSize);
  if (!tif) {
    reportFailure(filename, "TIFF: %s", reasonOf(load, "not a TIFF file"));
    close(fd);
    return emptyPixmap();
  }
  TovuPixmap p = readImage(tif, load, fileSize);
  if (p.data && meta) readTiffMetadata(tif, meta);
  if (p.data) reportIgnoredImages(tif, filename);
  TIFFClose(tif);  // closes fd
  if (p.data) reportWarnings(filename, load.warnings);
  return p;
}
