// The library's own raw image file: a 256-byte header holding every field of
// the pixmap record except the buffer address, then the sample buffer exactly
// as it lies in memory.
//
// Header (32-bit values two's complement, least significant byte first):
//   0 width, 4 height, 8 bps (one byte), 9 spp (one byte),
//   10 xdisplace, 14 ydisplace, 18..255 reserved (zero).
#include "PixFormats.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "OutputStream.h"
#include "RasterChecks.h"
#include "TovuAssert.h"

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

// Bytes the file holds after the header, or -1 when the stream has no size
// (a pipe or a device): then only the read itself can tell.
long long bytesAfterHeader(FILE *f) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size) - kHeaderSize;
}

// The header must describe a raster the pixel access can use and that the
// file really holds; otherwise says why on stderr and returns false.
bool headerUsable(const TovuPixmap &p, FILE *f, const char *filename) {
  if (p.width <= 0 || p.height <= 0) {
    std::fprintf(stderr, "%s: PIX header gives a size of %d x %d pixels\n", filename,
                 p.width, p.height);
    return false;
  }
  if (!sampleLayoutSupported(p.bps, p.spp)) {
    std::fprintf(stderr, "%s: PIX samples of %d bits, %d per pixel, are not supported\n",
                 filename, p.bps, p.spp);
    return false;
  }
  if (!rasterSizeFits(p.width, p.height, p.bps, p.spp)) {
    std::fprintf(stderr, "%s: PIX image of %d x %d pixels is too large\n", filename,
                 p.width, p.height);
    return false;
  }
  long long needed = static_cast<long long>(p.height) * p.width * p.bps * p.spp / 8;
  long long held = bytesAfterHeader(f);
  if (held >= 0 && held < needed) {
    std::fprintf(stderr, "%s: PIX raster needs %lld bytes, the file holds %lld\n",
                 filename, needed, held);
    return false;
  }
  return true;
}

}  // namespace

TovuPixmap loadPIX(const char *filename) {
  FILE *f = std::fopen(filename, "rb");
  if (!f) return emptyPixmap();

  uint8_t bufs[kHeaderSize];
  size_t err = std::fread(bufs, 1, kHeaderSize, f);
  TOVU_ASSERT(err == 256);

  TovuPixmap p = emptyPixmap();
  p.width = getInt32LE(bufs + 0);
  p.height = getInt32LE(bufs + 4);
  p.bps = bufs[8];
  p.spp = bufs[9];
  p.xdisplace = getInt32LE(bufs + 10);
  p.ydisplace = getInt32LE(bufs + 14);

  if (!headerUsable(p, f, filename)) {
    std::fclose(f);
    return emptyPixmap();
  }
  size_t pixSize = static_cast<size_t>(p.height) * p.width * p.bps * p.spp / 8;
  p.data = static_cast<uint8_t *>(std::malloc(pixSize));
  if (!p.data) {
    std::fprintf(stderr, "%s: no memory for a PIX raster of %zu bytes\n", filename, pixSize);
    std::fclose(f);
    return emptyPixmap();
  }
  err = std::fread(p.data, 1, pixSize, f);
  TOVU_ASSERT(err == pixSize);
  std::fclose(f);
  return p;
}

bool savePIX(TovuPixmap p, FILE *out, const char *shownName) {
  if (!out) {
    std::fprintf(stderr, "File open error:%s\n", shownName);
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
