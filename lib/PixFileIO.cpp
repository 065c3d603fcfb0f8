// Choosing the reader or writer of an image file by its extension.
#include "PixFileIO.h"

#include <unistd.h>

#include <cstring>

#include "AtomicSave.h"
#include "FailureReport.h"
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

bool is(const char *ext, const char *name) { return std::strcmp(ext, name) == 0; }

bool beginsWith(const char *ext, const char *prefix) {
  return std::strncmp(ext, prefix, std::strlen(prefix)) == 0;
}

bool isJpegName(const char *ext) {
  return is(ext, ".jpg") || is(ext, ".jpeg") || is(ext, ".JPG") || is(ext, ".JPEG");
}

bool isTiffName(const char *ext) {
  return is(ext, ".tiff") || is(ext, ".tif") || is(ext, ".TIFF") || is(ext, ".TIF");
}

}  // namespace

PixReader readerFor(const char *filename) {
  const char *ext = extensionOf(filename);
  if (is(ext, ".pix")) return loadPIX;
  if (is(ext, ".pnm")) return loadPNM;
  if (is(ext, ".pgm")) return loadPGM;
  if (is(ext, ".ppm")) return loadPPM;
  if (is(ext, ".pam")) return loadPAM;
  // Any extension beginning with these four characters, ".tiff" included.
  if (beginsWith(ext, ".tif")) return loadTIFF;
  if (beginsWith(ext, ".TIF")) return loadTIFF;
  if (is(ext, ".mip")) return loadTIFF;
  if (isJpegName(ext)) return loadJPG;
  if (is(ext, ".png")) return loadPNG;
  return nullptr;
}

PixWriter writerFor(const char *filename) {
  const char *ext = extensionOf(filename);
  if (is(ext, ".pix")) return savePIX;
  if (is(ext, ".pic")) return savePIC;
  if (is(ext, ".pam")) return savePAM;
  if (isTiffName(ext)) return saveTIFF;
  if (isJpegName(ext)) return saveJPG;
  if (is(ext, ".png")) return savePNG;
  return savePGM;
}

TovuPixmap loadPixmap(const char *filename, ImageMetadata *meta) {
  PixReader reader = readerFor(filename);
  if (reader) return reader(filename, meta);
  // Said only of a file that is there to be read: otherwise its absence is
  // the reason.
  int fd = openImageInput(filename);
  if (fd >= 0) {
    close(fd);
    const char *ext = extensionOf(filename);
    if (*ext)
      reportFailure(filename, "no image format is read from files ending in \"%s\"", ext);
    else
      reportFailure(filename, "the name has no extension to tell its image format");
  }
  return emptyPixmap();
}

bool savePixmap(TovuPixmap p, const char *filename, const SaveOptions &opts) {
  return saveAtomically(p, filename, writerFor(filename), opts);
}

bool stagePixmapSave(TovuPixmap p, const char *filename, StagedSave &save,
                     const SaveOptions &opts) {
  return stageAtomicSave(p, filename, writerFor(filename), save, opts);
}
