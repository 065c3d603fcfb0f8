#ifndef PNG_DECODE_H
#define PNG_DECODE_H

// What the whole PNG reader (PngRead.cpp) and the band reader
// (PngBands.cpp) share: the read struct with its limited allocator, the
// check of the announced picture against the file's size, and the shape of
// the rows libpng gives.

#include <png.h>
#include <stddef.h>
#include <stdio.h>

#include "TovuPixmap.h"

namespace pngread {

// libpng stores 16-bit samples most significant byte first.
bool hostIsLittleEndian();

// Deflate turns at most 1032 bytes into one byte (a 258-byte match in two
// bits), so a file of `fileSize` bytes cannot hold more than this many
// bytes of filtered rows.
long long largestInflatedSize(long long fileSize);

// The filtered rows of the image as the file stores them: a filter byte and
// the packed samples of every row (of every pass, for an interlaced file;
// counted here without interlacing, which only adds to it).
long long storedRowBytes(png_structp png, png_infop info);

// The most libpng may take in one allocation while it reads the chunks
// around the image data: a chunk's bytes cannot be more than the file's,
// and 32 MB is more than any profile or text needs. libpng only warns
// about a chunk that announces more than its limit and then takes the
// memory; refused here, the chunk is dropped and the read ends where the
// file does, so a few bytes that announce a huge chunk do not take its
// memory. The image's rows may take what a row needs.
struct PngMemory {
  size_t most;
};

// The allocation limit of the chunks of a file of `fileSize` bytes.
PngMemory chunkMemory(long long fileSize);

// A read struct with the error handler and the limited allocator.
png_structp createPngReader(void *errorPtr, png_error_ptr onError, PngMemory *memory);

// After the header: room for the buffers of a row of the widest pixels
// (16-bit RGBA), filtered and unfiltered.
void allowRowMemory(PngMemory &memory, png_structp png, png_infop info);

// The pixmap, without its buffer, that the rows libpng gives after
// png_read_update_info fill.
TovuPixmap pixmapShapeOf(png_structp png, png_infop info);

// Reads the first eight bytes of `fp`: whether they are the PNG signature.
bool hasPngSignature(FILE *fp);

}  // namespace pngread

#endif
