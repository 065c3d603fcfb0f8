// PNM images read: the rasters of every netpbm kind on an open stream (P1
// to P7, PFM) after their header, and the file readers built on them.
#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>

#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "FailureReport.h"
#include "InputFile.h"
#include "PixFormats.h"
#include "PnmInternal.h"
#include "PnmStream.h"

namespace pnm {

void rescale8(uint8_t *data, size_t count, int maxval) {
  if (maxval == 255) return;
  uint8_t table[256];
  for (int s = 0; s < 256; ++s) {
    float pVal = (float)(256.0 * s / maxval);
    if (pVal > 255) pVal = 255;
    table[s] = (uint8_t)pVal;
  }
  for (size_t i = 0; i < count; ++i) data[i] = table[data[i]];
}

void convert16(uint8_t *data, size_t count, int maxval) {
  for (size_t i = 0; i < count; ++i) {
    uint32_t s = ((uint32_t)data[2 * i] << 8) | data[2 * i + 1];
    if (maxval != 65535) {
      s = s >= (uint32_t)maxval ? 65535u : (s * 65535u + (uint32_t)maxval / 2) / (uint32_t)maxval;
    }
    uint16_t v = (uint16_t)s;
    memcpy(data + 2 * i, &v, sizeof v);
  }
}

bool hostIsLittleEndian() {
  const uint16_t one = 1;
  uint8_t first;
  memcpy(&first, &one, 1);
  return first == 1;
}

}  // namespace pnm

using namespace pnm;

namespace {

// Rasters up to this size are read straight into the image's buffer; from a
// pipe, larger ones arrive in pieces of this size first, so that memory is
// taken only as data arrives and a short input never costs what its header
// announces.
const size_t directReadLimit = (size_t)64 << 20;

// A raster of `bytes` bytes from a stream whose length is not known, read in
// pieces, then gathered into a new pixmap of the header's layout, which is
// made only once the raster is complete. Returns the count read (0 with
// `noMemory` set when a piece could not be had).
size_t readInPieces(FILE *f, size_t bytes, const RasterLayout &l, TovuPixmap &p, bool &noMemory) {
  std::vector<std::unique_ptr<uint8_t[]>> pieces;
  size_t got = 0;
  while (got < bytes) {
    size_t want = bytes - got < directReadLimit ? bytes - got : directReadLimit;
    pieces.emplace_back(new (std::nothrow) uint8_t[want]);
    if (!pieces.back()) {
      noMemory = true;
      return 0;
    }
    size_t n = fread(pieces.back().get(), 1, want, f);
    got += n;
    if (n < want) return got;
  }
  p = tryNewPixmap(l.width, l.height, l.spp, l.bps);
  if (!p.data) {
    noMemory = true;
    return 0;
  }
  size_t at = 0;
  for (std::unique_ptr<uint8_t[]> &piece : pieces) {
    size_t n = bytes - at < directReadLimit ? bytes - at : directReadLimit;
    memcpy(p.data + at, piece.get(), n);
    piece.reset();
    at += n;
  }
  return got;
}

// The raster of an image whose header was read, into a new pixmap: in one
// read, or from a pipe, when large, in pieces. Reports and returns false
// unless the whole raster arrived.
bool readRaster(FILE *f, const char *name, const RasterLayout &l, bool lengthKnown, TovuPixmap &p) {
  const size_t bytes = l.bytes();
  p = emptyPixmap();
  size_t got;
  if (!lengthKnown && bytes > directReadLimit) {
    bool noMemory = false;
    got = readInPieces(f, bytes, l, p, noMemory);
    if (noMemory) {
      reportBadFile(name, "not enough memory for a PNM raster of %zu bytes", bytes);
      return false;
    }
  } else {
    p = tryNewPixmap(l.width, l.height, l.spp, l.bps);
    if (!p.data) {
      reportBadFile(name, "not enough memory for a PNM raster of %zu bytes", bytes);
      return false;
    }
    got = fread(p.data, 1, bytes, f);
  }
  if (got == bytes) return true;
  if (ferror(f))
    reportBadFile(name, "cannot be read: %s", strerror(errno));
  else
    reportBadFile(name, "PNM raster is truncated (%zu of %zu bytes)", got, bytes);
  destroyPixmap(p);
  p = emptyPixmap();
  return false;
}

// A sample of `maxval` as a host-order 16-bit sample of maxval 65535, as
// convert16 scales them.
uint16_t scaleTo16(uint32_t s, int maxval) {
  if (s >= (uint32_t)maxval) return 65535;
  return (uint16_t)((s * 65535u + (uint32_t)maxval / 2) / (uint32_t)maxval);
}

// One decimal sample of a plain raster, after whitespace and comments (in
// P1 a single digit 0 or 1, separators optional). Values past 65535 are
// kept as 65536. Returns false at the end of the input or on a character
// that is not a digit (`bad` set).
bool readPlainSample(FILE *f, bool bitmap, uint32_t &value, bool &bad) {
  int c;
  for (;;) {
    c = getc(f);
    if (c == '#') {
      while ((c = getc(f)) != EOF && c != '\n' && c != '\r') {
      }
      continue;
    }
    if (c == EOF || !isspace(c)) break;
  }
  if (c == EOF) return false;
  if (!isdigit(c) || (bitmap && c > '1')) {
    bad = true;
    return false;
  }
  value = (uint32_t)(c - '0');
  if (bitmap) return true;
  while ((c = getc(f)) != EOF && isdigit(c))
    if (value <= 65535) value = value * 10 + (uint32_t)(c - '0');
  if (value > 65535) value = 65536;
  if (c != EOF) ungetc(c, f);
  return true;
}

// The plain (ASCII) raster of P1, P2 or P3 into a new pixmap: samples
// scaled as the binary kinds scale them (8 bits up to maxval 255, else
// 16), bitmaps as 8-bit grey with 1 (black) as 0 and 0 (white) as 255. The
// samples are gathered as they arrive and the pixmap made once they are
// all there, so that a short input never costs what its header announces.
bool readPlainRaster(FILE *f, const char *name, const PnmHeader &h, TovuPixmap &p) {
  const size_t count = (size_t)h.width * h.height * h.depth;
  const bool bitmap = h.kind == pnmAsciiBitmap;
  std::vector<uint16_t> values;
  values.reserve(count < ((size_t)1 << 20) ? count : (size_t)1 << 20);
  bool bad = false;
  uint32_t v = 0;
  while (values.size() < count && readPlainSample(f, bitmap, v, bad))
    values.push_back((uint16_t)(v > (uint32_t)h.maxval ? (uint32_t)h.maxval : v));
  if (values.size() < count) {
    if (bad)
      reportBadFile(name, "PNM plain raster has a character other than %s at sample %zu",
                    bitmap ? "0, 1 and whitespace" : "digits and whitespace", values.size() + 1);
    else if (ferror(f))
      reportBadFile(name, "cannot be read: %s", strerror(errno));
    else
      reportBadFile(name, "PNM raster is truncated (%zu of %zu samples)", values.size(), count);
    return false;
  }
  const int bps = h.maxval > 255 ? 16 : 8;
  p = tryNewPixmap(h.width, h.height, h.depth, bps);
  if (!p.data) {
    reportBadFile(name, "not enough memory for a PNM image of %d x %d pixels", h.width, h.height);
    return false;
  }
  if (bitmap) {
    for (size_t i = 0; i < count; ++i) p.data[i] = values[i] ? 0 : 255;
  } else if (bps == 8) {
    for (size_t i = 0; i < count; ++i) p.data[i] = (uint8_t)values[i];
    rescale8(p.data, count, h.maxval);
  } else {
    for (size_t i = 0; i < count; ++i) {
      uint16_t s = scaleTo16(values[i], h.maxval);
      memcpy(p.data + 2 * i, &s, sizeof s);
    }
  }
  return true;
}

// P4 rows, eight pixels a byte from the high bit, each row starting on a
// new byte, into a new 8-bit grey pixmap: a set bit (black) as 0, a clear
// one as 255.
TovuPixmap unpackBitmap(const TovuPixmap &packed, int width, const char *name) {
  TovuPixmap p = tryNewPixmap(width, packed.height, 1, 8);
  if (!p.data) {
    reportBadFile(name, "not enough memory for a PNM image of %d x %d pixels", width,
                  packed.height);
    return p;
  }
  for (int y = 0; y < packed.height; ++y) {
    const uint8_t *row = packed.data + (size_t)y * packed.width;
    uint8_t *out = p.data + (size_t)y * width;
    for (int x = 0; x < width; ++x) out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;
  }
  return p;
}

// PFM samples in the file's byte order and rows bottom to top, to host
// floats with the top row first.
void pfmToHost(TovuPixmap &p, bool littleEndian) {
  const size_t rowBytes = (size_t)p.width * p.spp * 4;
  if (littleEndian != hostIsLittleEndian()) {
    const size_t bytes = rowBytes * p.height;
    for (size_t i = 0; i < bytes; i += 4) {
      std::swap(p.data[i], p.data[i + 3]);
      std::swap(p.data[i + 1], p.data[i + 2]);
    }
  }
  std::vector<uint8_t> row(rowBytes);
  for (int top = 0, bottom = p.height - 1; top < bottom; ++top, --bottom) {
    uint8_t *a = p.data + (size_t)top * rowBytes, *b = p.data + (size_t)bottom * rowBytes;
    memcpy(row.data(), a, rowBytes);
    memcpy(a, b, rowBytes);
    memcpy(b, row.data(), rowBytes);
  }
}

// The binary raster of an image whose header was read, into a new pixmap of
// its samples.
bool readBinaryImage(FILE *f, const char *name, const PnmHeader &h, bool lengthKnown,
                     TovuPixmap &img) {
  TovuPixmap p;
  if (!readRaster(f, name, storedLayout(h), lengthKnown, p)) return false;
  const size_t samples = (size_t)h.width * h.height * h.depth;
  if (h.kind == pnmBitmap) {
    img = unpackBitmap(p, h.width, name);
    destroyPixmap(p);
    return img.data != nullptr;
  }
  if (isFloat(h.kind))
    pfmToHost(p, h.littleEndian);
  else if (p.bps == 8)
    rescale8(p.data, samples, h.maxval);
  else
    convert16(p.data, samples, h.maxval);
  img = p;
  return true;
}

// A file holding one image: its first.
TovuPixmap loadFirstImage(const char *filename) {
  FILE *f = openImageStream(filename);
  if (!f) return emptyPixmap();
  TovuPixmap p;
  PnmKind kind;
  PnmReadResult r = readPnmImage(f, filename, p, kind);
  fclose(f);
  if (r == pnmEndOfInput) reportBadFile(filename, "holds no PNM image (it is empty)");
  return p;
}

}  // namespace

PnmReadResult readPnmImage(FILE *f, const char *name, TovuPixmap &img, PnmKind &kind) {
  img = emptyPixmap();
  kind = pnmColour;  // until a magic token says otherwise
  PnmHeader h;
  PnmReadResult r = readHeader(f, name, h, kind);
  if (r != pnmImageRead) return r;
  const size_t bytes = rasterBytes(h);
  const long long left = bytesLeftInFile(f);
  if (left >= 0 && (unsigned long long)left < bytes) {
    reportBadFile(name, "PNM raster is truncated (%lld of %s%zu bytes)", left,
                  isAscii(h.kind) ? "at least " : "", bytes);
    return pnmBadImage;
  }
  TovuPixmap p = emptyPixmap();
  bool read =
      isAscii(h.kind) ? readPlainRaster(f, name, h, p) : readBinaryImage(f, name, h, left >= 0, p);
  if (!read) return pnmBadImage;
  img = p;
  return pnmImageRead;
}

PnmReadResult skipPnmImage(FILE *f) {
  PnmHeader h;
  PnmKind kind;
  PnmReadResult r = readHeader(f, nullptr, h, kind);
  if (r != pnmImageRead) return r;
  if (isAscii(h.kind)) {
    TovuPixmap p = emptyPixmap();
    bool read = readPlainRaster(f, nullptr, h, p);
    destroyPixmap(p);
    return read ? pnmImageRead : pnmBadImage;
  }
  size_t bytes = storedLayout(h).bytes();
  long long left = bytesLeftInFile(f);
  if (left >= 0) {
    if ((unsigned long long)left < bytes) return pnmBadImage;
    return fseeko(f, (off_t)bytes, SEEK_CUR) == 0 ? pnmImageRead : pnmBadImage;
  }
  std::vector<uint8_t> sink(1 << 16);
  while (bytes > 0) {
    size_t want = bytes < sink.size() ? bytes : sink.size();
    if (fread(sink.data(), 1, want, f) != want) return pnmBadImage;
    bytes -= want;
  }
  return pnmImageRead;
}

// Every PNM name reads whichever binary kind the file holds.
TovuPixmap loadPNM(const char *filename, ImageMetadata *) { return loadFirstImage(filename); }
TovuPixmap loadPPM(const char *filename, ImageMetadata *) { return loadFirstImage(filename); }
TovuPixmap loadPGM(const char *filename, ImageMetadata *) { return loadFirstImage(filename); }
TovuPixmap loadPAM(const char *filename, ImageMetadata *) { return loadFirstImage(filename); }

bool isPnmFileName(const char *filename) {
  PixReader r = readerFor(filename);
  return r == loadPNM || r == loadPPM || r == loadPGM || r == loadPAM;
}
