// PNM headers: the magic token, the numbers of P1 to P6 and PFM, the lines
// of PAM, each read with a bound on the header's length, and the layout of
// the raster that follows.
#include <ctype.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "FailureReport.h"
#include "PnmInternal.h"
#include "TovuPixmap.h"

namespace pnm {

void reportBadFile(const char *name, const char *fmt, ...) {
  if (!name) return;
  char text[512];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  reportFailure(name, "%s", text);
}

namespace {

bool isBitmap(PnmKind k) { return k == pnmAsciiBitmap || k == pnmBitmap; }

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

}  // namespace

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

RasterLayout storedLayout(const PnmHeader &h) {
  if (h.kind == pnmBitmap) return {(h.width + 7) / 8, h.height, 1, 8};
  if (isFloat(h.kind)) return {h.width, h.height, h.depth, 32};
  return {h.width, h.height, h.depth, h.maxval > 255 ? 16 : 8};
}

size_t rasterBytes(const PnmHeader &h) {
  if (isAscii(h.kind)) {
    size_t samples = (size_t)h.width * h.height * h.depth;
    return h.kind == pnmAsciiBitmap ? samples : 2 * samples - 1;
  }
  return storedLayout(h).bytes();
}

long long bytesLeftInFile(FILE *f) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  off_t at = ftello(f);
  if (at < 0) return -1;
  return (long long)st.st_size - at;
}

}  // namespace pnm
