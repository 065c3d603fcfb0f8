#ifndef BAND_READER_H
#define BAND_READER_H

// Reading an image file a band of rows at a time, for a caller that works on
// each band and lets it go (a big image is never held whole). Only where the
// format and the file's layout allow rows to be read in order, and only
// where the rows and the metadata come out exactly as loadPixmap gives them.

#include <stdint.h>

#include <memory>

#include "ImageMetadata.h"
#include "TovuPixmap.h"

class PixmapBandReader {
public:
  virtual ~PixmapBandReader() = default;

  // Width, height, bps and spp of the pixmap loadPixmap would give (data
  // null).
  TovuPixmap shape() const { return shape_; }

  // Reads the next `rows` rows, top to bottom, into `dst` in the layout of
  // a pixmap of the shape (rows * pixmapRowBytes(shape) bytes), the samples
  // loadPixmap's pixmap would hold there. False when the file fails (the
  // reason reported, as the format's reader says it); nothing more is read
  // after a failure.
  virtual bool readRows(uint8_t *dst, int rows) = 0;

  // After the last row: true when the file ended as loadPixmap accepts it
  // and nothing read after the rows would have changed the metadata given at
  // the open. False (nothing need be reported) means the rows and metadata
  // given may differ from loadPixmap's: the caller then loads the file
  // whole.
  virtual bool finish() = 0;

protected:
  TovuPixmap shape_{};
};

// Opens `filename` for reading in bands: the reader is chosen by content as
// loadPixmap chooses it, and `meta` (when not null) gets what loadPixmap would
// put there. Null, with nothing reported, when the file cannot be read in
// bands (its format or layout, a file loadPixmap would refuse, a file that is
// not a regular file): the caller then uses loadPixmap, which reports
// whatever is wrong. Notes the format's reader gives at the start (a second
// image in the file) are reported as loadPixmap reports them.
std::unique_ptr<PixmapBandReader> openBandReader(const char *filename, ImageMetadata *meta);

#endif
