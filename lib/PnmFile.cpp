// Binary PNM images: the P5, P6 and P7 (PAM) reader on an open stream, the
// file readers built on it, and the writers: P5/P6 for ".pnm", ".ppm",
// ".pgm" and every extension no other writer claims, PAM for ".pam".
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
  int width = 0;
  int height = 0;
  int depth = 0;  // samples per pixel
  int maxval = 0;
};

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

// The magic token: "P5", "P6" or "P7" followed by whitespace or a comment.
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
  if (token[0] == 'P' && token[1] >= '5' && token[1] <= '7' &&
      (isspace(token[2]) || token[2] == '#')) {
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
  reportBadFile(name, "not a binary PNM image (magic \"%s\"; P5, P6 or P7 expected)",
                shown.c_str());
  return pnmBadImage;
}

// Width, height and maxval of P5 and P6, then the single whitespace character
// that ends the header.
bool readPnmNumbers(HeaderInput &in, const char *name, PnmHeader &h) {
  const char *fields[] = {"width", "height", "maxval"};
  int *values[] = {&h.width, &h.height, &h.maxval};
  for (int i = 0; i < 3; ++i) {
    skipSpaceAndComments(in);
    if (!readNumber(in, *values[i])) {
      std::string what = std::string("PNM ") + fields[i] + " is not a number";
      reportHeaderFault(name, in, what.c_str());
      return false;
    }
  }
  if (!isspace(in.get())) {
    reportHeaderFault(name, in, "PNM header does not end in whitespace after maxval");
    return false;
  }
  return true;
}

// The samples per pixel of a PAM tuple type.
int pamDepthOf(const std::string &tupleType) {
  if (tupleType == "GRAYSCALE") return 1;
  if (tupleType == "GRAYSCALE_ALPHA") return 2;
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
                  "PAM tuple type \"%s\" is not one of GRAYSCALE, RGB, GRAYSCALE_ALPHA, "
                  "RGB_ALPHA",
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
  if (h.maxval < 1 || h.maxval > 65535) {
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
  if (!pixmapSizeFits(h.width, h.height, h.depth, h.maxval > 255 ? 16 : 8)) {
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
  if (kind == pnmPam) {
    if (!readPamLines(in, name, h)) return pnmBadImage;
  } else {
    h.depth = kind == pnmColour ? 3 : 1;
    if (!readPnmNumbers(in, name, h)) return pnmBadImage;
  }
  return headerUsable(name, h) ? pnmImageRead : pnmBadImage;
}

size_t rasterBytes(const PnmHeader &h) {
  return (size_t)h.width * h.height * h.depth * (h.maxval > 255 ? 2 : 1);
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
size_t readInPieces(FILE *f, size_t bytes, const PnmHeader &h, int bps, TovuPixmap &p,
                    bool &noMemory) {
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
  p = tryNewPixmap(h.width, h.height, h.depth, bps);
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
bool readRaster(FILE *f, const char *name, const PnmHeader &h, bool lengthKnown, TovuPixmap &p) {
  const size_t bytes = rasterBytes(h);
  const int bps = h.maxval > 255 ? 16 : 8;
  p = emptyPixmap();
  size_t got;
  if (!lengthKnown && bytes > directReadLimit) {
    bool noMemory = false;
    got = readInPieces(f, bytes, h, bps, p, noMemory);
    if (noMemory) {
      reportBadFile(name, "not enough memory for a PNM raster of %zu bytes", bytes);
      return false;
    }
  } else {
    p = tryNewPixmap(h.width, h.height, h.depth, bps);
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

// ---- writing ---------------------------------------------------------------

// One row of `p` as PNM raster bytes with the first `samples` samples of
// each pixel: 8-bit samples as they are, 16-bit samples big-endian, float
// samples limited to 0..1 and written as 16-bit.
void pnmRow(const TovuPixmap &p, int y, int samples, std::vector<uint8_t> &row) {
  size_t k = 0;
  for (int x = 0; x < p.width; ++x) {
    long i = ((long)y * p.width + x) * p.spp;
    for (int c = 0; c < samples; ++c) {
      if (p.bps == 8) {
        row[k++] = p.data[i + c];
        continue;
      }
      uint16_t s;
      if (p.bps == 16)
        memcpy(&s, p.data + 2 * (i + c), sizeof s);
      else
        s = floatToSample16(readSample(p.data, 32, i + c));
      row[k++] = (uint8_t)(s >> 8);
      row[k++] = (uint8_t)(s & 0xff);
    }
  }
}

const char *pamTupleType(int spp) {
  static const char *const names[] = {"GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
  return names[spp - 1];
}

bool writeRaster(FILE *f, const TovuPixmap &p, int samples) {
  // 8-bit samples, all of them: the buffer is the raster.
  if (p.bps == 8 && p.spp == samples) {
    size_t bytes = (size_t)pixmapByteCount(p.width, p.height, p.spp, p.bps);
    return fwrite(p.data, 1, bytes, f) == bytes;
  }
  std::vector<uint8_t> row((size_t)p.width * samples * (p.bps == 8 ? 1 : 2));
  for (int y = 0; y < p.height; ++y) {
    pnmRow(p, y, samples, row);
    if (fwrite(row.data(), 1, row.size(), f) != row.size()) return false;
  }
  return true;
}

bool writableAsPnm(const TovuPixmap &p, const char *shownName) {
  if (p.data && (p.bps == 8 || p.bps == 16 || p.bps == 32) && p.spp >= 1 && p.spp <= 4) return true;
  fprintf(stderr, "%s: cannot write a pixmap of %d samples of %d bits as PNM\n", shownName, p.spp,
          p.bps);
  return false;
}

bool saveToStream(TovuPixmap p, FILE *out, const char *shownName, bool asPam) {
  if (!out) return false;
  if (!writableAsPnm(p, shownName)) return false;
  errno = 0;
  if (!writePnmImage(out, p, asPam)) {
    reportWriteFailure(shownName, errno);
    return false;
  }
  return flushOutput(out, shownName);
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
    reportBadFile(name, "PNM raster is truncated (%lld of %zu bytes)", left, bytes);
    return pnmBadImage;
  }
  TovuPixmap p;
  if (!readRaster(f, name, h, left >= 0, p)) return pnmBadImage;
  const size_t samples = (size_t)h.width * h.height * h.depth;
  if (p.bps == 8)
    rescale8(p.data, samples, h.maxval);
  else
    convert16(p.data, samples, h.maxval);
  img = p;
  return pnmImageRead;
}

PnmReadResult skipPnmImage(FILE *f) {
  PnmHeader h;
  PnmKind kind;
  PnmReadResult r = readHeader(f, nullptr, h, kind);
  if (r != pnmImageRead) return r;
  size_t bytes = rasterBytes(h);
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
  const int maxval = p.bps == 8 ? 255 : 65535;
  if (asPam) {
    if (fprintf(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n", p.width,
                p.height, p.spp, maxval, pamTupleType(p.spp)) < 0)
      return false;
    return writeRaster(f, p, p.spp);
  }
  const int colours = p.spp >= 3 ? 3 : 1;
  if (fprintf(f, "%s\n%d\n%d\n%d\n", colours == 3 ? "P6" : "P5", p.width, p.height, maxval) < 0)
    return false;
  return writeRaster(f, p, colours);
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
