// Choosing the reader of an image file by its content, and the writer by its
// name's extension.
#include "PixFileIO.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "AtomicSave.h"
#include "FailureReport.h"
#include "FormatTable.h"
#include "InputFile.h"
#include "PixFormats.h"

TovuPixmap emptyPixmap() {
  TovuPixmap p;
  std::memset(&p, 0, sizeof p);
  return p;
}

namespace {

// What the unclaimed names' writer (binary PNM) says when it writes a file
// whose name claims no format.
// A device or a pipe (/dev/stdout, a FIFO) has no format to claim: nothing.
// (/dev/stdout may stand for a regular file that standard output was sent to.)
void noteWrittenAsPnm(const char *filename) {
  const char *ext = extensionOf(filename);
  struct stat st;
  if (std::strncmp(filename, "/dev/", 5) == 0 || (stat(filename, &st) == 0 && !S_ISREG(st.st_mode)))
    return;
  if (*ext)
    reportLine("%s: no image format is written to files ending in \"%s\"; written as binary "
               "PNM\n",
               filename, ext);
  else
    reportLine("%s: the name has no extension to tell its image format; written as "
               "binary PNM\n",
               filename);
}

PixWriter writerNoting(const char *filename) {
  if (!formatWritingName(filename)) noteWrittenAsPnm(filename);
  return writerFor(filename);
}

// The reader for a file whose first bytes are no format's magic: the one its
// name claims, or none after saying why.
PixReader readerByName(const char *filename) {
  PixReader reader = readerFor(filename);
  if (reader) return reader;
  const char *ext = extensionOf(filename);
  if (*ext)
    reportFailure(filename, "no image format is read from files ending in \"%s\"", ext);
  else
    reportFailure(filename, "the name has no extension to tell its image format");
  return nullptr;
}

}  // namespace

PixReader readerFor(const char *filename) {
  PixReader reader = nullptr;
  formatReadingName(filename, &reader);
  return reader;
}

PixWriter writerFor(const char *filename) {
  const ImageFormat *format = formatWritingName(filename);
  return (format ? *format : unclaimedNameFormat()).code.writer;
}

PixRowWriter rowWriterFor(const char *filename) {
  const ImageFormat *format = formatWritingName(filename);
  return format ? format->code.rowWriter : nullptr;
}

bool stageRowsSave(PixmapRowSource &rows, const char *filename, StagedSave &save,
                   const SaveOptions &opts) {
  const PixRowWriter writer = rowWriterFor(filename);
  if (!writer) return false;
  return stageAtomicSaveWith(
      filename, [&](FILE *out) { return writer(rows, out, filename, opts); }, save, true);
}

TovuPixmap loadPixmap(const char *filename, ImageMetadata *meta) {
  int fd = openImageInput(filename);
  if (fd < 0) return emptyPixmap();
  return loadPixmapFrom(fd, filename, meta);
}

TovuPixmap loadPixmapFrom(int fd, const char *filename, ImageMetadata *meta) {
  unsigned char head[kContentHeadSize];
  bool taken = false;
  ssize_t size = peekImageInput(fd, head, sizeof head, taken);
  if (size < 0) {
    reportFailure(filename, "cannot be read: %s", std::strerror(errno));
    close(fd);
    return emptyPixmap();
  }
  // The reader opens the name through InputFile and gets this descriptor.
  HandedOverInput input(filename, fd, head, taken ? static_cast<size_t>(size) : 0);
  // A format without magic whose first bytes may look like anything (PIX
  // begins with its width) is told by its name.
  PixReader named = nullptr;
  const ImageFormat *byName = formatReadingName(filename, &named);
  if (byName && byName->nameFirst) return named(filename, meta);
  const ImageFormat *format = formatOfContent(head, static_cast<size_t>(size));
  if (format && !format->code.reader) {
    reportFailure(filename, "%s: not a format this program reads", format->what);
    return emptyPixmap();
  }
  PixReader reader = format ? format->code.reader : readerByName(filename);
  return reader ? reader(filename, meta) : emptyPixmap();
}

bool savePixmap(TovuPixmap p, const char *filename, const SaveOptions &opts) {
  return saveAtomically(p, filename, writerNoting(filename), opts);
}

bool stagePixmapSave(TovuPixmap p, const char *filename, StagedSave &save,
                     const SaveOptions &opts) {
  return stageAtomicSave(p, filename, writerNoting(filename), save, opts);
}
