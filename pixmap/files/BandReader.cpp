// Choosing the band reader of an image file by its content, as loadPixmap
// chooses its reader.
#include "BandReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FileContent.h"
#include "PixFormats.h"

namespace {

// The first bytes of a regular file, read without a message on any failure;
// -1 when it cannot be read or is not a regular file.
ssize_t headOfRegularFile(const char *filename, unsigned char *head, size_t size) {
  const int fd = open(filename, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  ssize_t got = -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) got = pread(fd, head, size, 0);
  close(fd);
  return got;
}

}  // namespace

std::unique_ptr<PixmapBandReader> openBandReader(const char *filename, ImageMetadata *meta) {
  if (readerFor(filename) == loadPIX) return nullptr;
  unsigned char head[kContentHeadSize];
  const ssize_t size = headOfRegularFile(filename, head, sizeof head);
  if (size <= 0) return nullptr;
  const ContentFormat *format = formatOfContent(head, static_cast<size_t>(size));
  if (!format) return nullptr;
  if (format->reader == loadPNM) return openPNMBands(filename, meta);
  if (format->reader == loadTIFF) return openTIFFBands(filename, meta);
  if (format->reader == loadJPG) return openJPGBands(filename, meta);
  if (format->reader == loadPNG) return openPNGBands(filename, meta);
  return nullptr;
}
