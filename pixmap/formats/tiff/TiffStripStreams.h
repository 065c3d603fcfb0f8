#ifndef TIFF_STRIP_STREAMS_H
#define TIFF_STRIP_STREAMS_H

// The decoded bytes of a compressed TIFF strip, given out as they are asked
// for while the compressed bytes are read from the file a piece at a time:
// a strip of any size costs a piece of input, not the whole strip. Each
// decodes a well-formed strip to the bytes the TIFF library's scanline
// reading gives; where a strip is not (damaged data, data that ends early),
// next() gives up and the caller lets the library decode the strip, which
// says what is wrong.

#include <stddef.h>
#include <stdint.h>
#include <zlib.h>

#include <vector>

class TiffStripStream {
public:
  virtual ~TiffStripStream() = default;

  // Starts on the strip of `bytes` bytes at `offset` of the file behind
  // `fd`; false when that cannot be done.
  virtual bool start(int fd, uint64_t offset, uint64_t bytes) = 0;

  // The next `size` decoded bytes of the strip; false when they cannot be
  // given (see above).
  virtual bool next(uint8_t *to, size_t size) = 0;

protected:
  TiffStripStream();
  // The strip's next compressed bytes (a piece of them), into piece_: false
  // at the strip's end or on a read error.
  bool readPiece();

  std::vector<uint8_t> piece_;
  size_t pieceBytes_ = 0;  // bytes of piece_ read
  int fd_ = -1;
  uint64_t at_ = 0;    // file offset of the next compressed byte to read
  uint64_t left_ = 0;  // compressed bytes of the strip not yet read
};

// Deflate (one zlib stream a strip, as the library's scanline reading
// inflates it).
class TiffStripInflater : public TiffStripStream {
public:
  ~TiffStripInflater() override;
  bool start(int fd, uint64_t offset, uint64_t bytes) override;
  bool next(uint8_t *to, size_t size) override;

private:
  z_stream z_{};
  bool ready_ = false;  // inflateInit succeeded
  bool ended_ = false;
};

#endif
