#ifndef TIFF_STRIPS_H
#define TIFF_STRIPS_H

// The strips of an LZW- or deflate-compressed TIFF file made on several
// threads and written in order. Each strip is a compressed stream of its
// own, so a strip's bytes depend on its rows alone, never on the threads:
// the rows are differenced by the predictor as the TIFF library does it,
// then compressed (LZW by the library itself, in a file of one strip held in
// memory; deflate here), and the calling thread hands each strip to the
// library as raw data (TIFFWriteRawStrip), in order.

#include <tiffio.h>

#include "PixmapRows.h"
#include "SaveOptions.h"

enum class TiffStripsResult { done, rowsStopped, noMemory, writeFailed };

// The image of `rows` written into `tif`, whose tags are set (the
// compression, lzw or deflate, its predictor and the rows per strip among
// them), on up to `threads` threads (0: one per CPU the process may use),
// the calling thread among them; the library is called from the calling
// thread only. A null row stops the work (rowsStopped).
TiffStripsResult writeCompressedStrips(TIFF *tif, PixmapRowSource &rows,
                                       TiffCompression compression, int threads);

// Row `row` (bytesPerRow bytes of `spp` samples of `bps` bits, in the
// machine's byte order) differenced in place as the TIFF library's
// predictor does before it compresses: horizontal differencing of 8- and
// 16-bit samples, and for 32-bit floats the bytes of the row regrouped by
// significance, most significant first, then differenced bytewise.
// `scratch` holds bytesPerRow bytes.
void predictTiffRow(uint8_t *row, size_t bytesPerRow, int spp, int bps, uint8_t *scratch);

#endif
