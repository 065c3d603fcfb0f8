// Choosing the band reader of an image file by its content, as loadPixmap
// chooses its reader.
#include "BandReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FormatTable.h"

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
  const ImageFormat *byName = formatReadingName(filename);
  if (byName && byName->nameFirst)
    return byName->code.bandReader ? byName->code.bandReader(filename, meta) : nullptr;
  unsigned char head[kContentHeadSize];
  const ssize_t size = headOfRegularFile(filename, head, sizeof head);
  if (size <= 0) return nullptr;
  const ImageFormat *format = formatOfContent(head, static_cast<size_t>(size));
  if (!format || !format->code.bandReader) return nullptr;
  return format->code.bandReader(filename, meta);
}
