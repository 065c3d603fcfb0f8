// PNM images: the reader of every netpbm kind on an open stream (P1 to P7,
// PFM), the file readers built on it, and the writers: P5/P6 for ".pnm",
// ".ppm", ".pgm" and every extension no other writer claims, PAM for ".pam",
// PFM for ".pfm".
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "FailureReport.h"
#include "InputFile.h"
#include "OutputStream.h"
#include "PixFormats.h"
#include "PixelSamples.h"
#include "PnmStream.h"

namespace {

// ---- reading ---------------------------------------------------------------

struct PnmHeader {
  PnmKind kind = pnmColour;
  int width = 0;
  int height = 0;
  int depth = 0;             // samples per pixel
  int maxval = 0;            // 1 for bitmaps; unused in PFM
  bool littleEndian = true;  // PFM: a negative scale says little-endian
};

bool isAscii(PnmKind k) { return k == pnmAsciiBitmap || k == pnmAsciiGrey || k == pnmAsciiColour; }
bool isBitmap(PnmKind k) { return k == pnmAsciiBitmap || k == pnmBitmap; }
bool isFloat(PnmKind k) { return k == pnmFloatColour || k == pnmFloatGrey; }

// One line on standard error naming the input and what is wrong with it;
// nothing when the caller passed no name.
void reportBadFile(const char *name, const char *fmt, ...) {
  if (!name) return;
  char text[512];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  reportFailure(name, "%s", text);
}

// The header bytes of one image, counted so that a header never runs on
// without end: past pnmHeaderLimit bytes the input reads as ended.
class HeaderInput {
public:
  explicit HeaderInput(FILE *f) : f_(f) {}
  int get() {
    if (used_ >= pnmHeaderLimit) {
      overlong_ = true;
      return EOF;
    }
    int c = getc(f_);
    if (c != EOF) ++used_;
    return c;
  }
  void unget(int c) {
    if (c == EOF) return;
    ungetc(c, f_);
    --used_;
  }
  bool overlong() const { return overlong_; }
  bool readError() const { return ferror(f_) != 0; }

private:
  FILE *f_;
  long used_ = 0;
  bool overlong_ = false;
};

// Skips whitespace and "#" comments (to the end of their line).
void skipSpaceAndComments(HeaderInput &in) {
  int c;
  while ((c = in.get()) != EOF) {
    if (c == '#') {
      while ((c = in.get()) != EOF && c != '\n' && c != '\r') {
      }
      continue;
    }
    if (!isspace(c)) {
      in.unget(c);
      return;
    }
  }
}

// A decimal number. Fails when there is no digit or the value does not fit
// an int. Leaves the character after the digits unread.
bool readNumber(HeaderInput &in, int &value) {
  int c = in.get();
  if (!isdigit(c)) {
    in.unget(c);
    return false;
  }
  long long v = 0;
  while (isdigit(c)) {
    v = v * 10 + (c - '0');
    if (v > INT_MAX) return false;
    c = in.get();
  }
  in.unget(c);
  value = (int)v;
  return true;
}

// Why a header could not be read, for the message: its length, a read error,
// or `what` when the bytes themselves are wrong.
void reportHeaderFault(const char *name, const HeaderInput &in, const char *what) {
  if (in.overlong())
    reportBadFile(name, "PNM header is longer than %ld bytes", pnmHeaderLimit);
  else if (in.readError())
    reportBadFile(name, "cannot be read: %s", strerror(errno));
  else
    reportBadFile(name, "%s", what);
}

bool isMagicDigit(int c) { return (c >= '1' && c <= '7') || c == 'F' || c == 'f'; }

// The magic token: "P1" to "P7", "PF" or "Pf", followed by whitespace or a
// comment.
// Whitespace before it is skipped; only whitespace up to the end of the
// input is the end of a stream.
PnmReadResult readMagic(HeaderInput &in, const char *name, PnmKind &kind) {
  int c;
  while ((c = in.get()) != EOF && isspace(c)) {
  }
  if (c == EOF) {
    if (in.overlong() || in.readError()) {
      reportHeaderFault(name, in, "");
      return pnmBadImage;
    }
    return pnmEndOfInput;
  }
  int token[3] = {c, in.get(), in.get()};
  if (token[0] == 'P' && isMagicDigit(token[1]) && (isspace(token[2]) || token[2] == '#')) {
    in.unget(token[2]);
    kind = (PnmKind)token[1];
    return pnmImageRead;
  }
  if (in.readError()) {
    reportHeaderFault(name, in, "");
    return pnmBadImage;
  }
  // Up to eight characters of what stands there instead; bytes that do not
  // print are shown as '?'.
  std::string shown;
  for (int i = 0; i < 3 && token[i] != EOF && !isspace(token[i]); ++i) shown += (char)token[i];
  if (shown.size() == 3)
    while (shown.size() < 8 && (c = in.get()) != EOF && !isspace(c)) shown += (char)c;
  for (char &ch : shown)
    if (!isprint((unsigned char)ch)) ch = '?';
  reportBadFile(name, "not a PNM image (magic \"%s\"; P1 to P7, PF or Pf expected)", shown.c_str());
  return pnmBadImage;
}

// The scale of a PFM header: a decimal number, whose sign gives the byte
// order. Leaves the character after it unread.
bool readScale(HeaderInput &in, const char *name, PnmHeader &h) {
  skipSpaceAndComments(in);
  std::string text;
  int c;
  while (text.size() < 64 && (c = in.get()) != EOF && !isspace(c)) text += (char)c;
  if (!text.empty() && isspace(c)) in.unget(c);
  char *end = nullptr;
  double scale = text.empty() ? 0 : strtod(text.c_str(), &end);
  if (text.empty() || *end != 0 || !(scale != 0) || scale != scale) {
    reportHeaderFault(name, in, "PFM scale is not a non-zero number");
    return false;
  }
  h.littleEndian = scale < 0;
  return true;
}

// Width and height, then maxval (P2, P3, P5, P6) or the scale (PFM; bitmaps
// have neither), then the single whitespace character that ends the header.
bool readPnmNumbers(HeaderInput &in, const char *name, PnmHeader &h) {
  const char *fields[] = {"width", "height", "maxval"};
  int *values[] = {&h.width, &h.height, &h.maxval};
  const int count = isBitmap(h.kind) || isFloat(h.kind) ? 2 : 3;
  if (isBitmap(h.kind)) h.maxval = 1;
  for (int i = 0; i < count; ++i) {
    skipSpaceAndComments(in);
    if (!readNumber(in, *values[i])) {
      std::string what = std::string("PNM ") + fields[i] + " is not a number";
      reportHeaderFault(name, in, what.c_str());
      return false;
    }
  }
  if (isFloat(h.kind) && !readScale(in, name, h)) return false;
  // The plain kinds need no single separator: the raster is text.
  if (isAscii(h.kind)) return true;
  if (!isspace(in.get())) {
    reportHeaderFault(name, in,
                      isBitmap(h.kind)  ? "PNM header does not end in whitespace after the height"
                      : isFloat(h.kind) ? "PFM header does not end in whitespace after the scale"
                                        : "PNM header does not end in whitespace after maxval");
    return false;
  }
  return true;
}

// The samples per pixel of a PAM tuple type.
int pamDepthOf(const std::string &tupleType) {
  if (tupleType == "BLACKANDWHITE" || tupleType == "GRAYSCALE") return 1;
  if (tupleType == "BLACKANDWHITE_ALPHA" || tupleType == "GRAYSCALE_ALPHA") return 2;
  if (tupleType == "RGB") return 3;
  if (tupleType == "RGB_ALPHA") return 4;
  return 0;
}

// The rest of a PAM header line, without the whitespace around it.
std::string restOfLine(HeaderInput &in) {
  std::string s;
  int c;
  while ((c = in.get()) != EOF && c != '\n') s += (char)c;
  size_t b = s.find_first_not_of(" \t\r\f\v");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\f\v") - b + 1);
}

// The PAM header lines after "P7", up to and with "ENDHDR": WIDTH, HEIGHT,
// DEPTH, MAXVAL and TUPLTYPE, comments allowed. Without a tuple type the
// depth decides.
bool readPamLines(HeaderInput &in, const char *name, PnmHeader &h) {
  std::string tupleType;
  bool seen[4] = {false, false, false, false};
  const char *keys[] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};
  int *values[] = {&h.width, &h.height, &h.depth, &h.maxval};
  for (;;) {
    skipSpaceAndComments(in);
    std::string key;
    int c;
    while ((c = in.get()) != EOF && !isspace(c)) key += (char)c;
    in.unget(c);
    if (key.empty()) {
      reportHeaderFault(name, in, "PAM header ends before ENDHDR");
      return false;
    }
    if (key == "ENDHDR") {
      restOfLine(in);
      break;
    }
    if (key == "TUPLTYPE") {
      tupleType = restOfLine(in);
      continue;
    }
    int k = 0;
    while (k < 4 && key != keys[k]) ++k;
    if (k == 4) {
      std::string shown = key.substr(0, 20);
      for (char &ch : shown)
        if (!isprint((unsigned char)ch)) ch = '?';
      reportHeaderFault(name, in, ("PAM header line \"" + shown + "\" is not understood").c_str());
      return false;
    }
    skipSpaceAndComments(in);
    if (!readNumber(in, *values[k])) {
      reportHeaderFault(name, in, (std::string("PAM ") + keys[k] + " is not a number").c_str());
      return false;
    }
    seen[k] = true;
    restOfLine(in);
  }
  for (int k = 0; k < 4; ++k)
    if (!seen[k]) {
      reportBadFile(name, "PAM header has no %s line", keys[k]);
      return false;
    }
  if (tupleType.empty()) return true;
  int depth = pamDepthOf(tupleType);
  if (depth == 0) {
    std::string shown = tupleType.substr(0, 40);
    reportBadFile(name,
                  "PAM tuple type \"%s\" is not one of BLACKANDWHITE, GRAYSCALE, RGB and "
                  "their _ALPHA forms",
                  shown.c_str());
    return false;
  }
  if (depth != h.depth) {
    reportBadFile(name, "PAM depth %d does not match tuple type %s", h.depth, tupleType.c_str());
    return false;
  }
  return true;
}

// What a reader can hold: maxval, size and samples per pixel.
bool headerUsable(const char *name, const PnmHeader &h) {
  if (!isFloat(h.kind) && (h.maxval < 1 || h.maxval > 65535)) {
    reportBadFile(name, "PNM maxval %d is outside 1..65535", h.maxval);
    return false;
  }
  if (h.depth < 1 || h.depth > 4) {
    reportBadFile(name, "PAM depth %d is outside 1..4", h.depth);
    return false;
  }
  if (h.width == 0 || h.height == 0) {
    reportBadFile(name, "PNM image of size %d x %d holds no pixels", h.width, h.height);
    return false;
  }
  if (!pixmapSizeFits(h.width, h.height, h.depth, isFloat(h.kind) ? 32 : h.maxval > 255 ? 16 : 8)) {
    reportBadFile(name, "PNM image of size %d x %d is too large", h.width, h.height);
    return false;
  }
  return true;
}

// The header of the next image, whichever kind it is.
PnmReadResult readHeader(FILE *f, const char *name, PnmHeader &h, PnmKind &kind) {
  HeaderInput in(f);
  PnmReadResult r = readMagic(in, name, kind);
  if (r != pnmImageRead) return r;
  h.kind = kind;
  if (kind == pnmPam) {
    if (!readPamLines(in, name, h)) return pnmBadImage;
  } else {
    h.depth = kind == pnmColour || kind == pnmAsciiColour || kind == pnmFloatColour ? 3 : 1;
    if (!readPnmNumbers(in, name, h)) return pnmBadImage;
  }
  return headerUsable(name, h) ? pnmImageRead : pnmBadImage;
}

// A raster as the file holds it, and as it is read into a pixmap first.
struct RasterLayout {
  int width, height, spp, bps;
  size_t bytes() const { return (size_t)width * height * spp * (bps / 8); }
};

// The binary raster of an image: bitmap rows are packed eight pixels to a
// byte, PFM samples are 4-byte floats.
RasterLayout storedLayout(const PnmHeader &h) {
  if (h.kind == pnmBitmap) return {(h.width + 7) / 8, h.height, 1, 8};
  if (isFloat(h.kind)) return {h.width, h.height, h.depth, 32};
  return {h.width, h.height, h.depth, h.maxval > 255 ? 16 : 8};
}

// The fewest bytes the raster takes in the file: a plain raster holds at
// least one character a sample (a digit; separators but in P1).
size_t rasterBytes(const PnmHeader &h) {
  if (isAscii(h.kind)) {
    size_t samples = (size_t)h.width * h.height * h.depth;
    return h.kind == pnmAsciiBitmap ? samples : 2 * samples - 1;
  }
  return storedLayout(h).bytes();
}

// The bytes left in `f` when it is a regular file, else -1.
long long bytesLeftInFile(FILE *f) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  off_t at = ftello(f);
  if (at < 0) return -1;
  return (long long)st.st_size - at;
}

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

bool hostIsLittleEndian() {
  const uint16_t one = 1;
  uint8_t first;
  memcpy(&first, &one, 1);
  return first == 1;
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

// ---- reading in bands --------------------------------------------------------

// The binary grey, colour and PAM rasters of a regular file, read band by
// band straight into the caller's rows: their stored rows are the pixmap's
// rows once the samples are scaled as readBinaryImage scales them.
class PnmBands : public PixmapBandReader {
public:
  PnmBands(FILE *f, const char *filename, const PnmHeader &h) : f_(f), name_(filename) {
    const RasterLayout l = storedLayout(h);
    shape_ = emptyPixmap();
    shape_.width = l.width;
    shape_.height = l.height;
    shape_.spp = l.spp;
    shape_.bps = l.bps;
    // Where the whole reader's newPixmap puts the picture: centred.
    shape_.xdisplace = -(l.width / 2);
    shape_.ydisplace = -(l.height / 2);
    maxval_ = h.maxval;
    rasterBytes_ = l.bytes();
  }
  ~PnmBands() override { fclose(f_); }
  PnmBands(const PnmBands &) = delete;
  PnmBands &operator=(const PnmBands &) = delete;

  bool readRows(uint8_t *dst, int rows) override {
    if (failed_ || rows < 0 || rows > shape_.height - rowsRead_) return false;
    const size_t bytes = (size_t)rows * pixmapRowBytes(shape_);
    const size_t got = fread(dst, 1, bytes, f_);
    bytesRead_ += got;
    if (got < bytes) {
      failed_ = true;
      if (ferror(f_))
        reportBadFile(name_.c_str(), "cannot be read: %s", strerror(errno));
      else
        reportBadFile(name_.c_str(), "PNM raster is truncated (%zu of %zu bytes)", bytesRead_,
                      rasterBytes_);
      return false;
    }
    const size_t samples = (size_t)rows * shape_.width * shape_.spp;
    if (shape_.bps == 8)
      rescale8(dst, samples, maxval_);
    else
      convert16(dst, samples, maxval_);
    rowsRead_ += rows;
    return true;
  }

  // The whole reader takes the first image and leaves whatever follows it.
  bool finish() override { return !failed_ && rowsRead_ == shape_.height; }

private:
  FILE *f_;
  std::string name_;
  int maxval_ = 255;
  size_t rasterBytes_ = 0;
  size_t bytesRead_ = 0;
  int rowsRead_ = 0;
  bool failed_ = false;
};

// The kinds whose stored rows become the pixmap's rows as they are read.
bool readsInBands(const PnmHeader &h) {
  return h.kind == pnmGrey || h.kind == pnmColour || h.kind == pnmPam;
}

// ---- writing ---------------------------------------------------------------

// One row of a pixmap of shape `shape` as PNM raster bytes with the first
// `samples` samples of each pixel: 8-bit samples as they are, 16-bit samples
// big-endian, float samples limited to 0..1 and written as 16-bit.
void pnmRow(const TovuPixmap &shape, const uint8_t *in, int samples, uint8_t *out) {
  size_t k = 0;
  for (int x = 0; x < shape.width; ++x) {
    const long i = (long)x * shape.spp;
    for (int c = 0; c < samples; ++c) {
      if (shape.bps == 8) {
        out[k++] = in[i + c];
        continue;
      }
      uint16_t s;
      if (shape.bps == 16)
        memcpy(&s, in + 2 * (i + c), sizeof s);
      else
        s = floatToSample16(readSample(in, 32, i + c));
      out[k++] = (uint8_t)(s >> 8);
      out[k++] = (uint8_t)(s & 0xff);
    }
  }
}

const char *pamTupleType(int spp) {
  static const char *const names[] = {"GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
  return names[spp - 1];
}

// How writing the rows of an image ended.
enum class RowsOut { written, writeFailed, stopped };

// Output gathered into writes of about a megabyte: a write call for each
// row of a big picture costs more than the copy into the buffer.
class RasterOutput {
public:
  explicit RasterOutput(FILE *f) : f_(f) {}
  // Room for `bytes` more bytes, after writing what is gathered when they
  // do not fit; null when that write failed.
  uint8_t *room(size_t bytes) {
    if (used_ + bytes > buf_.size() && !flush()) return nullptr;
    if (bytes > buf_.size()) buf_.resize(bytes);
    return buf_.data() + used_;
  }
  void add(size_t bytes) { used_ += bytes; }
  // Hands what is gathered to the stream; on failure `err` says why.
  bool flush() {
    errno = 0;
    const bool ok = fwrite(buf_.data(), 1, used_, f_) == used_;
    if (!ok) err = errno;
    used_ = 0;
    return ok;
  }
  int err = 0;

private:
  FILE *f_;
  std::vector<uint8_t> buf_ = std::vector<uint8_t>((size_t)1 << 20);
  size_t used_ = 0;
};

// The raster, row by row as the rows come. Each row is copied out (and so
// done with) before the next is asked for: a row source may need the memory
// of rows done for the rows to come. 8-bit rows with every sample are the
// raster as they are. On a failed write `err` is its error number.
RowsOut writeRasterRows(FILE *f, PixmapRowSource &rows, int samples, int &err) {
  const TovuPixmap shape = rows.shape();
  const bool asStored = shape.bps == 8 && shape.spp == samples;
  const size_t bytes = (size_t)shape.width * samples * (shape.bps == 8 ? 1 : 2);
  RasterOutput out(f);
  for (int y = 0; y < shape.height; ++y) {
    const uint8_t *row = rows.row(y);
    if (!row) return RowsOut::stopped;
    uint8_t *to = out.room(bytes);
    if (!to) {
      err = out.err;
      return RowsOut::writeFailed;
    }
    if (asStored)
      memcpy(to, row, bytes);
    else
      pnmRow(shape, row, samples, to);
    out.add(bytes);
    rows.rowsDone(y + 1);
  }
  if (out.flush()) return RowsOut::written;
  err = out.err;
  return RowsOut::writeFailed;
}

// The header, then the rows. Without `asPam`: P5 or P6, the alpha dropped;
// with it, P7 with every sample.
RowsOut writePnmRows(FILE *f, PixmapRowSource &rows, bool asPam, int &err) {
  const TovuPixmap p = rows.shape();
  const int maxval = p.bps == 8 ? 255 : 65535;
  const int samples = asPam ? p.spp : p.spp >= 3 ? 3 : 1;
  errno = 0;
  const int written =
      asPam ? fprintf(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n",
                      p.width, p.height, p.spp, maxval, pamTupleType(p.spp))
            : fprintf(f, "%s\n%d\n%d\n%d\n", samples == 3 ? "P6" : "P5", p.width, p.height, maxval);
  if (written < 0) {
    err = errno;
    return RowsOut::writeFailed;
  }
  return writeRasterRows(f, rows, samples, err);
}

bool layoutWritableAsPnm(const TovuPixmap &shape, const char *shownName) {
  if ((shape.bps == 8 || shape.bps == 16 || shape.bps == 32) && shape.spp >= 1 && shape.spp <= 4)
    return true;
  reportLine("%s: cannot write a pixmap of %d samples of %d bits as PNM\n", shownName, shape.spp,
             shape.bps);
  return false;
}

bool writableAsPnm(const TovuPixmap &p, const char *shownName) {
  if (p.data) return layoutWritableAsPnm(p, shownName);
  reportLine("%s: cannot write a pixmap of %d samples of %d bits as PNM\n", shownName, p.spp,
             p.bps);
  return false;
}

// PFM: "PF" with three samples a pixel (from three or four, the alpha
// dropped) or "Pf" with one (from one or two); scale -1, so little-endian
// floats; rows bottom to top. 8- and 16-bit samples are written as their
// 0..1 values, floats as they are.
bool writePfm(FILE *f, const TovuPixmap &p) {
  const int samples = p.spp >= 3 ? 3 : 1;
  if (fprintf(f, "%s\n%d %d\n-1.0\n", samples == 3 ? "PF" : "Pf", p.width, p.height) < 0)
    return false;
  const bool swap = !hostIsLittleEndian();
  std::vector<uint8_t> row((size_t)p.width * samples * 4);
  for (int y = p.height - 1; y >= 0; --y) {
    size_t k = 0;
    for (int x = 0; x < p.width; ++x) {
      const long i = ((long)y * p.width + x) * p.spp;
      for (int c = 0; c < samples; ++c, k += 4) {
        float v = readSample(p.data, p.bps, i + c);
        memcpy(&row[k], &v, 4);
        if (swap) {
          std::swap(row[k], row[k + 3]);
          std::swap(row[k + 1], row[k + 2]);
        }
      }
    }
    if (fwrite(row.data(), 1, row.size(), f) != row.size()) return false;
  }
  return true;
}

// A save of the rows to an open stream, every failure reported; a source
// whose rows stop makes it fail without a word of its own.
bool saveRowsToStream(PixmapRowSource &rows, FILE *out, const char *shownName, bool asPam) {
  if (!out) return false;
  if (!layoutWritableAsPnm(rows.shape(), shownName)) return false;
  int err = 0;
  switch (writePnmRows(out, rows, asPam, err)) {
    case RowsOut::written: return flushOutput(out, shownName);
    case RowsOut::writeFailed: reportWriteFailure(shownName, err); return false;
    case RowsOut::stopped: return false;
  }
  return false;
}

bool saveToStream(TovuPixmap p, FILE *out, const char *shownName, bool asPam) {
  if (!out) return false;
  if (!writableAsPnm(p, shownName)) return false;
  WholePixmapRows rows(p);
  return saveRowsToStream(rows, out, shownName, asPam);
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

bool writePnmImage(FILE *f, const TovuPixmap &p, bool asPam) {
  WholePixmapRows rows(p);
  int err = 0;
  const bool ok = writePnmRows(f, rows, asPam, err) == RowsOut::written;
  errno = err;
  return ok;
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

// P5 for grey (and grey-alpha), P6 for colour (and colour-alpha); maxval 255
// for 8-bit samples, 65535 for 16-bit and float samples.
bool savePGM(TovuPixmap p, FILE *out, const char *shownName, const SaveOptions &) {
  return saveToStream(p, out, shownName, false);
}

// PAM with every sample, alpha included.
bool savePAM(TovuPixmap p, FILE *out, const char *shownName, const SaveOptions &) {
  return saveToStream(p, out, shownName, true);
}

bool savePFM(TovuPixmap p, FILE *out, const char *shownName, const SaveOptions &) {
  if (!out) return false;
  if (!writableAsPnm(p, shownName)) return false;
  errno = 0;
  if (!writePfm(out, p)) {
    reportWriteFailure(shownName, errno);
    return false;
  }
  return flushOutput(out, shownName);
}

// The header is read as the whole reader reads it, without a word on a
// fault (the whole reader then says what is wrong); a raster the file is
// too short for is left to the whole reader too. PNM files carry no
// metadata: `meta` stays as it is, as with loadPNM.
std::unique_ptr<PixmapBandReader> openPNMBands(const char *filename, ImageMetadata *) {
  FILE *f = fopen(filename, "rbe");
  if (!f) return nullptr;
  PnmHeader h;
  PnmKind kind;
  if (readHeader(f, nullptr, h, kind) != pnmImageRead || !readsInBands(h)) {
    fclose(f);
    return nullptr;
  }
  const long long left = bytesLeftInFile(f);
  if (left < 0 || (unsigned long long)left < storedLayout(h).bytes()) {
    fclose(f);
    return nullptr;
  }
  return std::unique_ptr<PixmapBandReader>(new PnmBands(f, filename, h));
}

bool savePGMRows(PixmapRowSource &rows, FILE *out, const char *shownName, const SaveOptions &) {
  return saveRowsToStream(rows, out, shownName, false);
}

bool savePAMRows(PixmapRowSource &rows, FILE *out, const char *shownName, const SaveOptions &) {
  return saveRowsToStream(rows, out, shownName, true);
}
