// Binary PNM files: P6 (colour) and P5 (grey) readers, and the writer used
// for ".pnm", ".ppm", ".pgm" and every extension no other writer claims.
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "PixFormats.h"
#include "PixelSamples.h"
#include "TovuAssert.h"

namespace {

// ---- reading ---------------------------------------------------------------

struct PnmHeader {
  int width;
  int height;
  int maxval;
};

// One line on standard error naming the file and what is wrong with it.
void reportBadFile(const char *filename, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  fprintf(stderr, "%s: ", filename);
  vfprintf(stderr, fmt, args);
  fputc('\n', stderr);
  va_end(args);
}

// Skips whitespace and "#" comments (to the end of their line) before the
// next header number.
void skipSpaceAndComments(FILE *f) {
  int c;
  while ((c = getc(f)) != EOF) {
    if (c == '#') {
      while ((c = getc(f)) != EOF && c != '\n' && c != '\r') {
      }
      continue;
    }
    if (!isspace(c)) {
      ungetc(c, f);
      return;
    }
  }
}

// A decimal header number. Fails when there is no digit or the value does not
// fit an int. Leaves the character after the digits unread.
bool readNumber(FILE *f, int &value) {
  skipSpaceAndComments(f);
  int c = getc(f);
  if (!isdigit(c)) return false;
  long long v = 0;
  while (isdigit(c)) {
    v = v * 10 + (c - '0');
    if (v > INT_MAX) return false;
    c = getc(f);
  }
  if (c != EOF) ungetc(c, f);
  value = (int)v;
  return true;
}

// Reads the magic token and stops the program when it is not "P" followed by
// `kind` ('6' or '5'). `function` names the public reader in the report.
// Returns false, after reporting it, when the file cannot be read at all (a
// directory, an I/O error).
bool checkMagic(FILE *f, const char *filename, char kind, const char *function) {
  char bufs[256];
  memset(bufs, 0, sizeof bufs);
  if (fscanf(f, "%255s", bufs) == 1) skipSpaceAndComments(f);
  if (ferror(f)) {
    reportBadFile(filename, "cannot be read: %s", strerror(errno));
    return false;
  }
  if (bufs[0] != 'P') tovuAssertFail("bufs[0]=='P'", __FILE__, __LINE__, function);
  if (bufs[1] != kind)
    tovuAssertFail(kind == '6' ? "bufs[1]=='6'" : "bufs[1]=='5'", __FILE__, __LINE__, function);
  if (bufs[2] != 0) tovuAssertFail("bufs[2]==0", __FILE__, __LINE__, function);
  return true;
}

// Width, height and maxval, then the single whitespace character that ends
// the header. Reports and fails on anything a PNM reader cannot use.
bool readHeader(FILE *f, const char *filename, int spp, PnmHeader &h) {
  if (!readNumber(f, h.width)) {
    reportBadFile(filename, "PNM width is not a number");
    return false;
  }
  if (!readNumber(f, h.height)) {
    reportBadFile(filename, "PNM height is not a number");
    return false;
  }
  if (!readNumber(f, h.maxval)) {
    reportBadFile(filename, "PNM maxval is not a number");
    return false;
  }
  if (!isspace(getc(f))) {
    reportBadFile(filename, "PNM header does not end in whitespace after maxval");
    return false;
  }
  if (h.maxval < 1 || h.maxval > 65535) {
    reportBadFile(filename, "PNM maxval %d is outside 1..65535", h.maxval);
    return false;
  }
  if (h.width == 0 || h.height == 0) {
    reportBadFile(filename, "PNM image of size %d x %d holds no pixels", h.width, h.height);
    return false;
  }
  if (!pixmapSizeFits(h.width, h.height, spp, h.maxval > 255 ? 16 : 8)) {
    reportBadFile(filename, "PNM image of size %d x %d is too large", h.width, h.height);
    return false;
  }
  return true;
}

// One-byte samples of maxval below 255 are stretched by 256 / maxval and
// limited to 255; with maxval 255 every byte keeps its value.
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

// Two-byte samples are big-endian in the file; they become host-order 16-bit
// samples scaled so that maxval is 65535 (rounded to nearest; a sample
// above maxval is limited to 65535).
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

// The P6 reader (spp 3, kind '6') and the P5 reader (spp 1, kind '5').
TovuPixmap loadBinaryPnm(const char *filename, int spp, char kind, const char *function) {
  FILE *f = fopen(filename, "rb");
  if (!f) return emptyPixmap();
  PnmHeader h;
  if (!checkMagic(f, filename, kind, function) || !readHeader(f, filename, spp, h)) {
    fclose(f);
    return emptyPixmap();
  }
  int bps = h.maxval > 255 ? 16 : 8;
  TovuPixmap p = newPixmap(h.width, h.height, spp, bps);
  size_t samples = (size_t)h.width * h.height * spp;
  size_t bytes = samples * (bps / 8);
  size_t got = fread(p.data, 1, bytes, f);
  fclose(f);
  if (got != bytes) {
    reportBadFile(filename, "PNM raster is truncated (%zu of %zu bytes)", got, bytes);
    destroyPixmap(p);
    return emptyPixmap();
  }
  if (bps == 8) rescale8(p.data, samples, h.maxval);
  else convert16(p.data, samples, h.maxval);
  return p;
}

// ---- writing ---------------------------------------------------------------

// One row of `p` as PNM raster bytes: alpha dropped, 8-bit samples as they
// are, 16-bit samples big-endian, float samples limited to 0..1 and written
// as 16-bit.
void pnmRow(const TovuPixmap &p, int y, int colours, std::vector<uint8_t> &row) {
  size_t k = 0;
  for (int x = 0; x < p.width; ++x) {
    long i = ((long)y * p.width + x) * p.spp;
    for (int c = 0; c < colours; ++c) {
      if (p.bps == 8) {
        row[k++] = p.data[i + c];
        continue;
      }
      uint16_t s;
      if (p.bps == 16) memcpy(&s, p.data + 2 * (i + c), sizeof s);
      else s = floatToSample16(readSample(p.data, 32, i + c));
      row[k++] = (uint8_t)(s >> 8);
      row[k++] = (uint8_t)(s & 0xff);
    }
  }
}

bool writePnm(FILE *f, const TovuPixmap &p) {
  int colours = p.spp >= 3 ? 3 : 1;
  if (fprintf(f, "%s\n%d\n%d\n%d\n", colours == 3 ? "P6" : "P5", p.width, p.height,
              p.bps == 8 ? 255 : 65535) < 0)
    return false;
  // 8-bit grey or RGB: the buffer is the raster.
  if (p.bps == 8 && p.spp == colours) {
    size_t bytes = (size_t)pixmapByteCount(p.width, p.height, p.spp, p.bps);
    return fwrite(p.data, 1, bytes, f) == bytes;
  }
  std::vector<uint8_t> row((size_t)p.width * colours * (p.bps == 8 ? 1 : 2));
  for (int y = 0; y < p.height; ++y) {
    pnmRow(p, y, colours, row);
    if (fwrite(row.data(), 1, row.size(), f) != row.size()) return false;
  }
  return true;
}

}  // namespace

TovuPixmap loadPNM(const char *filename) {
  return loadBinaryPnm(filename, 3, '6', __PRETTY_FUNCTION__);
}

TovuPixmap loadPPM(const char *filename) {
  return loadBinaryPnm(filename, 3, '6', __PRETTY_FUNCTION__);
}

TovuPixmap loadPGM(const char *filename) {
  return loadBinaryPnm(filename, 1, '5', __PRETTY_FUNCTION__);
}

// P5 for grey (and grey-alpha), P6 for colour (and colour-alpha); maxval 255
// for 8-bit samples, 65535 for 16-bit and float samples.
bool savePGM(TovuPixmap p, const char *path, const char *shownName) {
  if (!path) return false;
  if (!p.data || (p.bps != 8 && p.bps != 16 && p.bps != 32) || p.spp < 1 || p.spp > 4) {
    fprintf(stderr, "%s: cannot write a pixmap of %d samples of %d bits as PNM\n", shownName,
            p.spp, p.bps);
    return false;
  }
  FILE *f = fopen(path, "wb");
  if (!f) return false;
  bool ok = writePnm(f, p);
  ok = fclose(f) == 0 && ok;
  return ok;
}
