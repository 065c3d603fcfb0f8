// PNM images written: P5/P6 for ".pnm", ".ppm", ".pgm" and every extension
// no other writer claims, PAM for ".pam", PFM for ".pfm".
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <utility>
#include <vector>

#include "FailureReport.h"
#include "OutputStream.h"
#include "PixFormats.h"
#include "PixelSamples.h"
#include "PnmInternal.h"
#include "PnmStream.h"

using pnm::hostIsLittleEndian;

namespace {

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

bool writePnmImage(FILE *f, const TovuPixmap &p, bool asPam) {
  WholePixmapRows rows(p);
  int err = 0;
  const bool ok = writePnmRows(f, rows, asPam, err) == RowsOut::written;
  errno = err;
  return ok;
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

bool savePGMRows(PixmapRowSource &rows, FILE *out, const char *shownName, const SaveOptions &) {
  return saveRowsToStream(rows, out, shownName, false);
}

bool savePAMRows(PixmapRowSource &rows, FILE *out, const char *shownName, const SaveOptions &) {
  return saveRowsToStream(rows, out, shownName, true);
}
