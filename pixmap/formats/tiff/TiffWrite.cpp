// TIFF files written through libtiff: one strip-organised image with
// contiguous samples, uncompressed unless the save options ask for a
// compression. Rows of uncompressed and JPEG files are handed to the
// library; LZW and deflate strips are made on several threads
// (TiffStrips.h) and handed over whole.
#include "PixFormats.h"

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "FailureReport.h"
#include "OutputStream.h"
#include "TiffMetadata.h"
#include "TiffStrips.h"

namespace {

// The output behind the library's client procedures: the descriptor of the
// stream the save opened, written directly (the stream itself buffers
// nothing of this file). What the library writes in order is gathered into
// writes of whole blocks at block-aligned offsets (a write call for each
// strip of a big picture costs more than the copy); a seek, a read or a
// question of the size first hands over what is gathered. A failed write is
// remembered with its error number, so that the save can say why. The
// library's close procedure leaves the descriptor open: it belongs to the
// stream, which the save closes.
class OutputFile {
public:
  explicit OutputFile(int fd) : fd_(fd) {
    const off_t at = lseek(fd, 0, SEEK_CUR);
    pos_ = fdPos_ = at < 0 ? 0 : static_cast<uint64_t>(at);
  }

  tmsize_t write(const void *buf, tmsize_t size) {
    if (size <= 0 || writeError) return 0;
    if (!pending_.empty() && pos_ != pendingEnd() && !flush()) return 0;
    if (pending_.empty()) pendingAt_ = pos_;
    const uint8_t *from = static_cast<const uint8_t *>(buf);
    size_t left = static_cast<size_t>(size);
    while (left > 0) {
      const uint64_t end = pendingAt_ + pending_.size();
      const size_t room = kBlock - static_cast<size_t>(end % kBlock);
      const size_t n = std::min(room, left);
      pending_.insert(pending_.end(), from, from + n);
      from += n;
      left -= n;
      pos_ += n;
      if (n == room && !flush()) return 0;
    }
    return size;
  }

  tmsize_t read(void *buf, tmsize_t size) {
    if (!flush() || !seekDescriptor(pos_)) return 0;
    tmsize_t done = 0;
    while (done < size) {
      ssize_t n = ::read(fd_, static_cast<char *>(buf) + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += n;
    }
    pos_ = fdPos_ = fdPos_ + done;
    return done;
  }

  toff_t seek(toff_t off, int whence) {
    int64_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<int64_t>(pos_);
    if (whence == SEEK_END) base = static_cast<int64_t>(std::max(fileSize(), pendingEnd()));
    const int64_t to = base + static_cast<int64_t>(off);
    if (to < 0) return static_cast<toff_t>(-1);
    pos_ = static_cast<uint64_t>(to);
    return pos_;
  }

  toff_t size() {
    flush();
    return fileSize();
  }

  // Writes what is gathered; false (the error remembered) when it fails.
  bool flush() {
    if (pending_.empty()) return writeError == 0;
    const bool ok = writeError == 0 && seekDescriptor(pendingAt_) && writeAll();
    pendingAt_ += pending_.size();
    pending_.clear();
    return ok;
  }

  int writeError = 0;

private:
  static constexpr size_t kBlock = 64 << 10;

  uint64_t pendingEnd() const { return pendingAt_ + pending_.size(); }

  uint64_t fileSize() const {
    struct stat st;
    if (fstat(fd_, &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
  }

  bool seekDescriptor(uint64_t at) {
    if (at == fdPos_) return true;
    if (lseek(fd_, static_cast<off_t>(at), SEEK_SET) < 0) {
      if (writeError == 0) writeError = errno;
      return false;
    }
    fdPos_ = at;
    return true;
  }

  bool writeAll() {
    size_t done = 0;
    while (done < pending_.size()) {
      ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (writeError == 0) writeError = n < 0 ? errno : ENOSPC;
        fdPos_ += done;
        return false;
      }
      done += static_cast<size_t>(n);
    }
    fdPos_ += done;
    return true;
  }

  int fd_;
  uint64_t pos_ = 0;    // where the library's next write or read goes
  uint64_t fdPos_ = 0;  // the descriptor's offset
  uint64_t pendingAt_ = 0;
  std::vector<uint8_t> pending_;
};

tmsize_t readOutput(thandle_t h, void *buf, tmsize_t size) {
  return static_cast<OutputFile *>(h)->read(buf, size);
}

tmsize_t writeOutput(thandle_t h, void *buf, tmsize_t size) {
  return static_cast<OutputFile *>(h)->write(buf, size);
}

toff_t seekOutput(thandle_t h, toff_t off, int whence) {
  return static_cast<OutputFile *>(h)->seek(off, whence);
}

int leaveOutputOpen(thandle_t) { return 0; }

toff_t sizeOfOutput(thandle_t h) { return static_cast<OutputFile *>(h)->size(); }

// The library's messages while it writes, in the words and form of its own
// default handlers, but through the failure report (a line the banded run
// may hold, or drop with the save it redoes).
void reportLibraryLine(const char *module, const char *kind, const char *fmt, va_list ap) {
  char text[1024];
  std::vsnprintf(text, sizeof text, fmt, ap);
  if (module)
    reportLine("%s: %s%s.\n", module, kind, text);
  else
    reportLine("%s%s.\n", kind, text);
}

int onWriteError(TIFF *, void *, const char *module, const char *fmt, va_list ap) {
  reportLibraryLine(module, "", fmt, ap);
  return 1;
}

int onWriteWarning(TIFF *, void *, const char *module, const char *fmt, va_list ap) {
  reportLibraryLine(module, "Warning, ", fmt, ap);
  return 1;
}

// Nothing could be opened for the file: the library's own line for that.
void reportCannotOpen(const char *shownName) {
  reportLine("TIFFOpen: %s: Cannot open.\n", shownName);
}

int mapNothing(thandle_t, void **, toff_t *) { return 0; }
void unmapNothing(thandle_t, void *, toff_t) {}

void setTags(TIFF *tif, TovuPixmap p) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(p.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(p.height));
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.spp);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bps);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.spp > 2 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, static_cast<uint32_t>(-1)));
  // Float samples and the alpha channel, so that other programs read the
  // file as meant. The reader here takes the samples as they are either way.
  if (p.bps == 32) TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  if (p.spp == 2 || p.spp == 4) {
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
}

// A compressed strip of about this size: large enough that the compressor
// finds repeats across rows, small enough for readers that hold one whole.
constexpr size_t kCompressedStripBytes = 256 << 10;

// The compression the save options ask for, set over the uncompressed
// file's tags (setTags): lzw and deflate with the predictor that suits the
// samples, jpeg in YCbCr for colour images (the usual form of JPEG in TIFF:
// the library converts the RGB rows) with the quality and subsampling of a
// JPEG file.
void setCompression(TIFF *tif, TovuPixmap p, const SaveOptions &opts) {
  const size_t linebytes = static_cast<size_t>(p.width) * p.spp * p.bps / 8;
  switch (opts.tiffCompression) {
    case TiffCompression::none: return;
    case TiffCompression::lzw:
    case TiffCompression::deflate:
      TIFFSetField(tif, TIFFTAG_COMPRESSION,
                   opts.tiffCompression == TiffCompression::lzw ? COMPRESSION_LZW
                                                                : COMPRESSION_ADOBE_DEFLATE);
      TIFFSetField(tif, TIFFTAG_PREDICTOR,
                   p.bps == 32 ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL);
      break;
    case TiffCompression::jpeg:
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
      if (p.spp == 3) {
        const int subsampling = jpegSubsamplingOf(opts);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, subsampling == 444 ? 1 : 2,
                     subsampling == 420 ? 2 : 1);
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      }
      TIFFSetField(tif, TIFFTAG_JPEGQUALITY, jpegQualityOf(opts));
      break;
  }
  const size_t rows = std::max<size_t>(1, kCompressedStripBytes / std::max<size_t>(1, linebytes));
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
               TIFFDefaultStripSize(tif, static_cast<uint32_t>(std::min<size_t>(rows, 1u << 30))));
}

// The rows of an uncompressed or JPEG-compressed file as they come, each
// handed to the library before the next is asked for (without a predictor,
// and with no byte swapping, as the file has the machine's byte order, the
// library only reads the row). False when a row fails to go out (said here)
// or the rows stop (`stopped` set, nothing said).
bool writeRows(TIFF *tif, PixmapRowSource &rows, bool *stopped) {
  const TovuPixmap p = rows.shape();
  for (uint32_t row = 0; row < static_cast<uint32_t>(p.height); row++) {
    const uint8_t *in = rows.row(static_cast<int>(row));
    if (!in) {
      *stopped = true;
      return false;
    }
    const int written = TIFFWriteScanline(tif, const_cast<uint8_t *>(in), row, 0);
    rows.rowsDone(static_cast<int>(row) + 1);
    if (written < 0) {
      reportLine("failed a scanline write (%d)\n", static_cast<int>(row));
      return false;
    }
  }
  return true;
}

}  // namespace

bool saveTIFF(TovuPixmap p, FILE *stream, const char *shownName, const SaveOptions &opts) {
  WholePixmapRows rows(p);
  return saveTIFFRows(rows, stream, shownName, opts);
}

bool saveTIFFRows(PixmapRowSource &rows, FILE *stream, const char *shownName,
                  const SaveOptions &opts) {
  const TovuPixmap p = rows.shape();
  if (!stream) {
    reportCannotOpen(shownName);
    return false;
  }
  if (opts.tiffCompression == TiffCompression::jpeg && p.bps != 8) {
    reportFailure(shownName,
                  "TIFF JPEG compression takes 8-bit images only, not %d-bit%s (use lzw or "
                  "deflate)",
                  p.bps, p.bps == 32 ? " float" : "");
    return false;
  }
  // Anything the stream holds goes out first; from here on the library
  // writes through the descriptor.
  if (!flushOutput(stream, shownName)) return false;
  OutputFile out(fileno(stream));
  TIFFOpenOptions *libraryOptions = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(libraryOptions, onWriteError, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(libraryOptions, onWriteWarning, nullptr);
  TIFF *tif =
      TIFFClientOpenExt(shownName, "w", &out, readOutput, writeOutput, seekOutput, leaveOutputOpen,
                        sizeOfOutput, mapNothing, unmapNothing, libraryOptions);
  TIFFOpenOptionsFree(libraryOptions);
  if (!tif) {
    if (out.writeError)
      reportWriteFailure(shownName, out.writeError);
    else
      reportFailure(shownName, "TIFF: cannot start the file");
    return false;
  }
  setTags(tif, p);
  setCompression(tif, p, opts);
  if (opts.metadata) setTiffMetadataTags(tif, *opts.metadata, p.spp > 2 ? 3 : 1, shownName);
  // After a failed row the file is dropped by the save: no directory is
  // written for it, and the handle is released without a further flush.
  bool stopped = false;
  bool ok = false;
  if (opts.tiffCompression == TiffCompression::lzw ||
      opts.tiffCompression == TiffCompression::deflate) {
    switch (writeCompressedStrips(tif, rows, opts.tiffCompression, opts.threads)) {
      case TiffStripsResult::done: ok = true; break;
      case TiffStripsResult::rowsStopped: stopped = true; break;
      case TiffStripsResult::noMemory:
        reportFailure(shownName, "TIFF: no memory to compress the image");
        TIFFCleanup(tif);
        return false;
      case TiffStripsResult::writeFailed: break;
    }
  } else {
    ok = writeRows(tif, rows, &stopped);
  }
  ok = ok && TIFFFlush(tif) == 1;
  TIFFCleanup(tif);
  if (stopped) return false;
  ok = out.flush() && ok;
  if (out.writeError) {
    reportWriteFailure(shownName, out.writeError);
    return false;
  }
  if (!ok) reportFailure(shownName, "TIFF: the library could not write the image");
  return ok;
}
