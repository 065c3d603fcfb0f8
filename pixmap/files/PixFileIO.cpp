// Choosing the reader of an image file by its content, and the writer by its
// name's extension.
#include "PixFileIO.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "AtomicSave.h"
#include "FailureReport.h"
#include "FileContent.h"
#include "InputFile.h"
#include "PixFormats.h"

TovuPixmap emptyPixmap() {
  TovuPixmap p;
  std::memset(&p, 0, sizeof p);
  return p;
}

namespace {

// From the last "." of the whole path to its end; empty without a dot.
const char *extensionOf(const char *filename) {
  const char *dot = std::strrchr(filename, '.');
  return dot ? dot : "";
}

// Extensions are compared without regard to case: ".PNG" is ".png".
bool is(const char *ext, const char *name) { return strcasecmp(ext, name) == 0; }

bool beginsWith(const char *ext, const char *prefix) {
  return strncasecmp(ext, prefix, std::strlen(prefix)) == 0;
}

bool isJpegName(const char *ext) { return is(ext, ".jpg") || is(ext, ".jpeg"); }

bool isTiffName(const char *ext) { return is(ext, ".tiff") || is(ext, ".tif"); }

// The names of the binary PNM writer's own formats.
bool isPnmWriterName(const char *ext) {
  return is(ext, ".ppm") || is(ext, ".pgm") || is(ext, ".pnm") || is(ext, ".pbm");
}

// What the PNM writer says when it writes a file whose name claims no format.
// A device or a pipe (/dev/stdout, a FIFO) has no format to claim: nothing.
// (/dev/stdout may stand for a regular file that standard output was sent to.)
void noteWrittenAsPnm(const char *filename) {
  const char *ext = extensionOf(filename);
  if (isPnmWriterName(ext)) return;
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
  PixWriter writer = writerFor(filename);
  if (writer == savePGM) noteWrittenAsPnm(filename);
  return writer;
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
  const char *ext = extensionOf(filename);
  if (is(ext, ".pix")) return loadPIX;
  if (is(ext, ".pnm")) return loadPNM;
  if (is(ext, ".pgm")) return loadPGM;
  if (is(ext, ".ppm")) return loadPPM;
  if (is(ext, ".pam")) return loadPAM;
  if (is(ext, ".pbm") || is(ext, ".pfm")) return loadPNM;
  // Any extension beginning with these four characters, ".tiff" included.
  if (beginsWith(ext, ".tif")) return loadTIFF;
  if (is(ext, ".mip")) return loadTIFF;
  if (isJpegName(ext)) return loadJPG;
  if (is(ext, ".png")) return loadPNG;
  if (is(ext, ".exr")) return loadEXR;
  if (is(ext, ".webp")) return loadWEBP;
  return nullptr;
}

PixWriter writerFor(const char *filename) {
  const char *ext = extensionOf(filename);
  if (is(ext, ".pix")) return savePIX;
  if (is(ext, ".pic")) return savePIC;
  if (is(ext, ".pam")) return savePAM;
  if (is(ext, ".pfm")) return savePFM;
  if (is(ext, ".pfm")) return savePFM;
  if (isTiffName(ext)) return saveTIFF;
  if (isJpegName(ext)) return saveJPG;
  if (is(ext, ".png")) return savePNG;
  if (is(ext, ".exr")) return saveEXR;
  if (is(ext, ".webp")) return saveWEBP;
  return savePGM;
}

PixRowWriter rowWriterFor(const char *filename) {
  const char *ext = extensionOf(filename);
  if (isPnmWriterName(ext)) return savePGMRows;
  if (is(ext, ".pam")) return savePAMRows;
  if (isTiffName(ext)) return saveTIFFRows;
  if (isJpegName(ext)) return saveJPGRows;
  if (is(ext, ".png")) return savePNGRows;
  return nullptr;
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
  // PIX has no magic: its first bytes are its width and may look like
  // anything, so its name decides.
  if (readerFor(filename) == loadPIX) return loadPIX(filename, meta);
  const ContentFormat *format = formatOfContent(head, static_cast<size_t>(size));
  if (format && !format->reader) {
    reportFailure(filename, "%s: not a format this program reads", format->what);
    return emptyPixmap();
  }
  PixReader reader = format ? format->reader : readerByName(filename);
  return reader ? reader(filename, meta) : emptyPixmap();
}

bool savePixmap(TovuPixmap p, const char *filename, const SaveOptions &opts) {
  return saveAtomically(p, filename, writerNoting(filename), opts);
}

bool stagePixmapSave(TovuPixmap p, const char *filename, StagedSave &save,
                     const SaveOptions &opts) {
  return stageAtomicSave(p, filename, writerNoting(filename), save, opts);
}
