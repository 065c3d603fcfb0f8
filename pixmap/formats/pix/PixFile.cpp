// The library's own raw image file: a 256-byte header holding every field of
// the pixmap record except the buffer address, then the sample buffer exactly
// as it lies in memory.
//
// Header (32-bit values two's complement, least significant byte first):
//   0 width, 4 height, 8 bps (one byte), 9 spp (one byte),
//   10 xdisplace, 14 ydisplace, 18..255 reserved (zero).
#include "PixFormats.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "FailureReport.h"
#include "InputFile.h"
#include "OutputStream.h"
#include "RasterChecks.h"

namespace {

const int kHeaderSize = 256;

void putInt32LE(uint8_t *at, int32_t value) {
  uint32_t u = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; i++) at[i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t getInt32LE(const uint8_t *at) {
  uint32_t u = 0;
  for (int i = 0; i < 4; i++) u |= static_cast<uint32_t>(at[i]) << (8 * i);
  return static_cast<int32_t>(u);
}

// The header must describe a raster the pixel access can use and that the
// file really holds (when it is a regular file; a pipe has no size to tell);
// otherwise says why and returns false.
bool headerUsable(const TovuPixmap &p, long long fileSize, const char *filename) {
  if (p.width <= 0 || p.height <= 0) {
    reportFailure(filename, "PIX header gives a size of %d x %d pixels", p.width, p.height);
    return false;
  }
  if (!sampleLayoutSupported(p.bps, p.spp)) {
    reportFailure(filename, "PIX samples of %d bits, %d per pixel, are not supported", p.bps,
                  p.spp);
    return false;
  }
  if (!pixmapSizeFits(p.width, p.height, p.spp, p.bps)) {
    reportFailure(filename, "PIX image of %d x %d pixels is too large", p.width, p.height);
    return false;
  }
  long long needed = pixmapByteCount(p.width, p.height, p.spp, p.bps);
  long long held = fileSize < 0 ? -1 : fileSize - kHeaderSize;
  if (held >= 0 && held < needed) {
    reportFailure(filename, "PIX raster needs %lld bytes, the file holds %lld", needed, held);
    return false;
  }
  return true;
}

// Reads up to `size` bytes, through short reads and interruptions; the count
// read (short only at the end of the data or on an error, errno set).
size_t readFully(int fd, uint8_t *to, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = readImageInput(fd, to + done, std::min<size_t>(size - done, 1 << 30));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

// Why a read stopped short: the system's reason, or the end of the data.
const char *shortReadReason() { return errno ? std::strerror(errno) : "the data ends there"; }

TovuPixmap readPix(int fd, const char *filename) {
  uint8_t bufs[kHeaderSize];
  errno = 0;
  size_t got = readFully(fd, bufs, kHeaderSize);
  if (got != kHeaderSize) {
    reportFailure(filename, "PIX header is cut short at %zu of %d bytes: %s", got, kHeaderSize,
                  shortReadReason());
    return emptyPixmap();
  }
  TovuPixmap h = emptyPixmap();
  h.width = getInt32LE(bufs + 0);
  h.height = getInt32LE(bufs + 4);
  h.bps = bufs[8];
  h.spp = bufs[9];
  h.xdisplace = getInt32LE(bufs + 10);
  h.ydisplace = getInt32LE(bufs + 14);
  if (!headerUsable(h, regularFileSize(fd), filename)) return emptyPixmap();

  TovuPixmap p = tryNewPixmap(h.width, h.height, h.spp, h.bps);
  size_t pixSize = static_cast<size_t>(pixmapByteCount(h.width, h.height, h.spp, h.bps));
  if (!p.data) {
    reportFailure(filename, "no memory for a PIX raster of %zu bytes", pixSize);
    return emptyPixmap();
  }
  p.xdisplace = h.xdisplace;
  p.ydisplace = h.ydisplace;
  errno = 0;
  got = readFully(fd, p.data, pixSize);
  if (got != pixSize) {
    reportFailure(filename, "PIX raster is cut short at %zu of %zu bytes: %s", got, pixSize,
                  shortReadReason());
    destroyPixmap(p);
    return emptyPixmap();
  }
  return p;
}

}  // namespace

TovuPixmap loadPIX(const char *filename, ImageMetadata *) {
  int fd = openImageInput(filename);
  if (fd < 0) return emptyPixmap();
  TovuPixmap p = readPix(fd, filename);
  close(fd);
  return p;
}

bool savePIX(TovuPixmap p, FILE *out, const char *shownName, const SaveOptions &) {
  if (!out) {
    reportLine("File open error:%s\n", shownName);
    return false;
  }
  uint8_t header[kHeaderSize];
  std::memset(header, 0, sizeof header);
  putInt32LE(header + 0, p.width);
  putInt32LE(header + 4, p.height);
  header[8] = static_cast<uint8_t>(p.bps);
  header[9] = static_cast<uint8_t>(p.spp);
  putInt32LE(header + 10, p.xdisplace);
  putInt32LE(header + 14, p.ydisplace);

  long long pixSize = static_cast<long long>(p.height) * p.width * p.bps * p.spp / 8;
  if (pixSize < 0) pixSize = 0;
  return writeBytes(out, header, kHeaderSize, shownName) &&
         writeBytes(out, p.data, static_cast<size_t>(pixSize), shownName) &&
         flushOutput(out, shownName);
}
