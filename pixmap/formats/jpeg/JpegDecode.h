#ifndef JPEG_DECODE_H
#define JPEG_DECODE_H

// The decoder the whole JPEG reader (JpegRead.cpp) and the band reader
// (JpegBands.cpp) share: one load's state, the library's errors turned into
// a return to the load's setjmp, and the rows decoded as the pixmap holds
// them.

#include <csetjmp>
#include <cstdio>  // before jpeglib.h, which uses FILE and size_t

#include <jpeglib.h>

#include "PixFormats.h"

namespace jpegread {

// What a JPEG file may hold besides its image data (markers, profiles,
// thumbnails, padding) before the reader gives up on a stream that does not
// end: a FIFO of endless bytes is read this far and no further.
constexpr long long kMetadataAllowance = 64ll << 20;

// One load: the library's error manager and data source, and what the reader
// needs to know when the library reports trouble. The error manager comes
// first, so that the library's pointer to it is a pointer to this.
struct JpegLoad {
  struct jpeg_error_mgr err;
  struct jpeg_source_mgr src;
  std::jmp_buf escape;
  const char *filename = nullptr;
  int fd = -1;
  JOCTET buffer[65536];
  long long bytesRead = 0;
  long long byteBudget = kMetadataAllowance;
  bool headerRead = false;             // the frame and the first scan's header are known
  bool multiScan = false;              // progressive, or more than one scan
  bool endReached = false;             // the data ended without an end marker
  ImageMetadata *meta = nullptr;       // filled when not null
  char warning[JMSG_LENGTH_MAX] = "";  // the first harmless warning
  char failure[JMSG_LENGTH_MAX + 64] = "";
};

// Points the library at the load's error manager; before any library call
// that can fail.
void useLoadErrors(jpeg_decompress_struct &cinfo, JpegLoad &load);

// Creates the decompressor over the load's source, reads the header and the
// metadata, checks the picture and starts the decompressor. Library errors
// and a refused picture return to the caller's setjmp.
void startDecoding(jpeg_decompress_struct &cinfo, JpegLoad &load);

// Whether the file's four inks are decoded (and turned into RGB here).
bool decodesInks(const jpeg_decompress_struct &cinfo);

// Samples per pixel of the pixmap: four inks become RGB.
int pixmapComponents(const jpeg_decompress_struct &cinfo);

// Decodes the next `rows` rows into `dst` as the pixmap holds them; `inkRow`
// holds one row of four inks for a four-ink file.
void readPixmapRows(jpeg_decompress_struct &cinfo, uint8_t *dst, int rows, JSAMPLE *inkRow);

}  // namespace jpegread

#endif
