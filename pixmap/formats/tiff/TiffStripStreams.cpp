/*
 * Inflates a strip in steps: start() aims the stream at a byte range, and each next() goes on
 * where the last one stopped, calling readPiece() when zlib has used up its input. One zlib state
 * and one buffer serve strip after strip.
 */
#include "TiffStripStreams.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Compressed bytes read at a time.
constexpr size_t kPieceBytes = 256 << 10;

}  // namespace

TiffStripStream::TiffStripStream() : piece_(kPieceBytes) {}

bool TiffStripStream::readPiece() {
  if (left_ == 0) return false;
  // 600 KiB left come as 256, 256 and 88 KiB, unless a read falls short.
  const size_t want = static_cast<size_t>(std::min<uint64_t>(left_, piece_.size()));
  ssize_t n;
  do {
    // pread leaves the descriptor's own offset where it was.
    n = pread(fd_, piece_.data(), want, static_cast<off_t>(at_));
  } while (n < 0 && errno == EINTR);
  // Zero means the file ends inside the strip.
  if (n <= 0) return false;
  at_ += static_cast<uint64_t>(n);
  left_ -= static_cast<uint64_t>(n);
  pieceBytes_ = static_cast<size_t>(n);
  return true;
}

// ---- deflate ---------------------------------------------------------------

TiffStripInflater::~TiffStripInflater() {
  if (ready_) inflateEnd(&z_);
}

bool TiffStripInflater::start(int fd, uint64_t offset, uint64_t bytes) {
  if (!ready_) {
    z_ = z_stream{};
    ready_ = inflateInit(&z_) == Z_OK;
    if (!ready_) return false;
  } else if (inflateReset(&z_) != Z_OK) {
    return false;
  }
  fd_ = fd;
  at_ = offset;
  left_ = bytes;
  ended_ = false;
  z_.next_in = piece_.data();
  // Drops input left over from the previous strip.
  z_.avail_in = 0;
  return true;
}

bool TiffStripInflater::next(uint8_t *to, size_t size) {
  if (!ready_ || ended_) return size == 0;
  z_.next_out = to;
  z_.avail_out = static_cast<uInt>(size);
  while (z_.avail_out > 0) {
    if (z_.avail_in == 0) {
      if (!readPiece()) return false;
      z_.next_in = piece_.data();
      z_.avail_in = static_cast<uInt>(pieceBytes_);
    }
    const int state = inflate(&z_, Z_PARTIAL_FLUSH);
    if (state == Z_STREAM_END) {
      ended_ = true;
      break;
    }
    if (state != Z_OK) return false;
  }
  // A stream that ends exactly on the last byte asked for still succeeds.
  return z_.avail_out == 0;
}
