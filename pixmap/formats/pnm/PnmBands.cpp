// PNM files read in bands: the binary grey, colour and PAM rasters of a
// regular file, as the whole reader (PnmRead.cpp) reads them.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include "PixFormats.h"
#include "PnmInternal.h"

using namespace pnm;

namespace {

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

}  // namespace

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
