#ifndef TIFF_STRIP_INFLATE_H
#define TIFF_STRIP_INFLATE_H

// The decoded bytes of a deflate-compressed TIFF strip, given out as they
// are asked for while the compressed bytes are read from the file a piece
// at a time: a strip of any size costs a piece of input, not the whole
// strip. Decodes as the TIFF library's scanline reading does (one zlib
// stream a strip), so that the bytes and where they run out are the same.

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include <zlib.h>

class TiffStripInflater {
public:
  TiffStripInflater();
  ~TiffStripInflater();
  TiffStripInflater(const TiffStripInflater &) = delete;
  TiffStripInflater &operator=(const TiffStripInflater &) = delete;

  // Starts on the strip of `bytes` bytes at `offset` of the file behind
  // `fd`; false when zlib cannot start.
  bool start(int fd, uint64_t offset, uint64_t bytes);

  // The next `size` decoded bytes of the strip; false when its data ends
  // before them, is damaged or cannot be read.
  bool next(uint8_t *to, size_t size);

private:
  bool refill();

  z_stream z_{};
  bool ready_ = false;  // inflateInit succeeded
  int fd_ = -1;
  uint64_t at_ = 0;    // file offset of the next compressed byte to read
  uint64_t left_ = 0;  // compressed bytes of the strip not yet read
  bool ended_ = false;
  std::vector<uint8_t> piece_;
};

#endif
