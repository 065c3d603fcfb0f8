#ifndef PIXMAP_ROWS_H
#define PIXMAP_ROWS_H

// An image's rows as a writer takes them: from a whole pixmap in memory, or
// handed over band by band while the rest of the image is still being read
// and processed, so that a big image is never held whole.

#include <stdint.h>
#include <stdio.h>

#include "SaveOptions.h"
#include "TovuPixmap.h"

class PixmapRowSource {
public:
  virtual ~PixmapRowSource() = default;

  // Width, height, bps and spp of the image (its data is not used).
  virtual TovuPixmap shape() const = 0;

  // The samples of row y (0 at the top) as a pixmap of the shape holds them:
  // width * spp samples of bps bits, interleaved. Waits until the row is
  // ready. Null when the rows stop coming (the image could not be read or
  // made): the writer then returns false at once, and whatever it reports
  // is dropped by the caller. A row may be asked for from several threads
  // at once and in any order, and again, until rowsDone says otherwise; the
  // pointer stays valid until then.
  virtual const uint8_t *row(int y) = 0;

  // The writer will ask for no row above `y` again (rows 0 .. y-1): their
  // memory may go to rows still to come. Called as the writer goes on;
  // a writer that asks for rows in order calls it after each.
  virtual void rowsDone(int y) { (void)y; }
};

// The rows of a pixmap in memory (its rows are always ready).
class WholePixmapRows : public PixmapRowSource {
public:
  explicit WholePixmapRows(TovuPixmap p) : p_(p) {}
  TovuPixmap shape() const override { return p_; }
  const uint8_t *row(int y) override;

private:
  TovuPixmap p_;
};

// A writer of the rows of an image (PixWriter's contract, AtomicSave.h,
// with the rows in place of the pixmap): writes them to `out` as they come.
typedef bool (*PixRowWriter)(PixmapRowSource &rows, FILE *out, const char *shownName,
                             const SaveOptions &opts);

// Bytes of one row of a pixmap of this shape.
size_t pixmapRowBytes(TovuPixmap shape);

#endif
