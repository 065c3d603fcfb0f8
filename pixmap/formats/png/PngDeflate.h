#ifndef PNG_DEFLATE_H
#define PNG_DEFLATE_H

// The image data of a PNG file (the zlib stream that its IDAT chunks hold),
// made on several threads: the rows are cut into bands, each band is
// filtered and deflated on its own, and the bands' deflate streams, each
// ended by a full flush, are joined in order into one zlib stream with the
// adler32 of all rows. The first row of a band is filtered against the last
// row of the band before, so the rows decode exactly as from one stream, and
// each band's deflate history starts with the filtered rows before it, so
// that the file is hardly larger than from one stream.
//
// Every row takes the filter whose filtered bytes have the least sum of
// absolute values (bytes read as signed), the adaptive rule of the common
// PNG writers, so that the files are as small as theirs.

#include <stddef.h>
#include <stdint.h>

#include <functional>

struct PngRows {
  int height = 0;
  size_t rowBytes = 0;    // bytes of one row as the file stores it
  int bytesPerPixel = 1;  // the distance at which the filters look back
  // The bytes of row y as the file stores it (16-bit samples most
  // significant byte first): either a pointer to them or `scratch`
  // (rowBytes bytes) filled; null when the rows stop coming. Called from
  // several threads at once, and may wait for the row to be made.
  std::function<const uint8_t *(int y, uint8_t *scratch)> row;
  // When set, called with a growing y once no band still to be made needs
  // rows above y (0 .. y-1), the last time with the height; from one
  // thread at a time.
  std::function<void(int y)> rowsDone;
  // The first row of the sample that sets the band size: the middle of the
  // image, which tells its compression best, when all rows are at hand
  // (-1); the top (0) when the rows come in order as they are made, so
  // that the work does not wait for the middle.
  int sampleFirst = -1;
};

// Takes the zlib stream piece by piece, in order, from one thread at a time;
// false stops the work (a failed write).
using PngDataSink = std::function<bool(const uint8_t *data, size_t size)>;

enum class PngDeflateResult { done, sinkFailed, noMemory, rowsStopped };

// Deflates `rows` at zlib `level` (0..9; -1: 6) on up to `threads` threads
// (0: one per CPU the process may use), the calling thread among them, and hands the stream to
// `sink`. When a thread cannot be started the others do its share. A null
// row stops the work (rowsStopped).
PngDeflateResult deflatePngRows(const PngRows &rows, int level, int threads,
                                const PngDataSink &sink);

#endif
