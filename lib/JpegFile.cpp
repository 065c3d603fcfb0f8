// JPEG files through libjpeg, with stdio streams and the library's standard
// error handling for the reader (a fatal library error reports itself and
// ends the process); setJpegErrorsRecoverable makes the reader's fatal errors
// failed loads. The writer reports a fatal library error and fails that save
// only.
// Pixmaps are read as 8-bit grey or RGB; the writer takes any pixmap,
// converting it to 8-bit grey or RGB without alpha, and compresses at
// quality 100.
#include "PixFormats.h"

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>  // before jpeglib.h, which uses FILE and size_t
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "FailureReport.h"
#include "OutputStream.h"
#include "PixFileIO.h"
#include "PixelSamples.h"
#include "RasterChecks.h"
#include "TovuAssert.h"

namespace {

std::atomic<bool> recoverable{false};

// One load's error manager: the library's standard one, with a place to jump
// back to when fatal errors are recoverable. Each load has its own, so that
// loads may run in several threads at once.
struct ReaderErrors {
  jpeg_error_mgr std;
  std::jmp_buf back;
  const char *filename;
};

// A library message (a warning, or the fatal error): with recoverable
// errors, where many files may be in flight, one line naming the file; else
// the library's own line.
void reportReaderMessage(j_common_ptr cinfo) {
  ReaderErrors *errors = reinterpret_cast<ReaderErrors *>(cinfo->err);
  char message[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, message);
  if (recoverable.load())
    std::fprintf(stderr, "%s: JPEG: %s\n", errors->filename, message);
  else
    std::fprintf(stderr, "%s\n", message);
}

// A fatal library error: the library's standard ending of the process, or
// with recoverable errors its message and a jump back to the load.
void readerFatalError(j_common_ptr cinfo) {
  if (!recoverable.load()) {
    jpeg_error_mgr standard;
    jpeg_std_error(&standard)->error_exit(cinfo);
  }
  (*cinfo->err->output_message)(cinfo);
  std::longjmp(reinterpret_cast<ReaderErrors *>(cinfo->err)->back, 1);
}

}  // namespace

void setJpegErrorsRecoverable(bool on) { recoverable.store(on); }

TovuPixmap loadJPG(const char *filename) {
  FILE *infile = std::fopen(filename, "rb");
  if (!infile) return emptyPixmap();

  struct jpeg_decompress_struct cinfo;
  ReaderErrors errors;
  cinfo.err = jpeg_std_error(&errors.std);
  errors.std.error_exit = readerFatalError;
  errors.std.output_message = reportReaderMessage;
  errors.filename = filename;
  // Set after the return point and read after a jump, hence volatile.
  uint8_t *volatile buffer = nullptr;
  if (setjmp(errors.back)) {
    jpeg_destroy_decompress(&cinfo);
    std::fclose(infile);
    std::free(buffer);
    return emptyPixmap();
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, infile);
  jpeg_read_header(&cinfo, TRUE);
  // The size is checked before the decompressor starts: starting allocates
  // the library's own buffers for the announced size (for a progressive file
  // the whole image's coefficients), gigabytes for a few bytes of header.
  jpeg_calc_output_dimensions(&cinfo);
  const int w = cinfo.output_width, h = cinfo.output_height, spp = cinfo.output_components;
  if (!rasterSizeFits(w, h, 8, spp)) {
    std::fprintf(stderr, "%s: JPEG image of %d x %d pixels is too large\n", filename, w, h);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(infile);
    return emptyPixmap();
  }
  jpeg_start_decompress(&cinfo);
  TovuPixmap newPix = newPixmap(w, h, spp, 8);
  buffer = newPix.data;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW buffer[1] = {newPix.data + static_cast<size_t>(cinfo.output_scanline) * w * spp};
    jpeg_read_scanlines(&cinfo, buffer, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(infile);
  return newPix;
}

// Row y of p as the compressor takes it: 8-bit samples, grey or RGB, alpha
// left out. 16-bit and float samples are rounded to 8 bits the way an 8-bit
// pixmap would store them (floats clamped to 0..1).
static const JSAMPLE *compressorRow(TovuPixmap p, int y, int components,
                                    std::vector<JSAMPLE> &row) {
  const size_t first = static_cast<size_t>(y) * p.width * p.spp;
  if (p.bps == 8 && p.spp == components) return p.data + first;
  for (int x = 0; x < p.width; x++) {
    for (int c = 0; c < components; c++) {
      long i = static_cast<long>(first + static_cast<size_t>(x) * p.spp + c);
      row[static_cast<size_t>(x) * components + c] =
          p.bps == 8 ? p.data[i] : floatToSample8(readSample(p.data, p.bps, i));
    }
  }
  return row.data();
}

namespace {

// The writer's error manager: the library's standard one, except that a
// fatal error is reported with the file's name and returns to the save in
// progress instead of ending the process.
struct WriterErrors {
  struct jpeg_error_mgr std;
  jmp_buf back;
  const char *shownName;
};

[[noreturn]] void reportWriterError(j_common_ptr cinfo) {
  WriterErrors *errs = reinterpret_cast<WriterErrors *>(cinfo->err);
  // The library raises this right after the stream call that failed, whose
  // error number says why.
  int err = errno;
  if (cinfo->err->msg_code == JERR_FILE_WRITE && err != 0) {
    reportWriteFailure(errs->shownName, err);
  } else {
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    reportFailure(errs->shownName, "JPEG: %s", message);
  }
  longjmp(errs->back, 1);
}

}  // namespace

bool saveJPG(TovuPixmap p, FILE *out, const char *shownName) {
  TOVU_ASSERT(p.bps==8 || p.bps==16 || p.bps==32);
  TOVU_ASSERT(p.spp>=1 && p.spp<=4);
  if (!out) {
    std::fprintf(stderr, "can't open %s\n", shownName);
    return false;
  }

  struct jpeg_compress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  WriterErrors errs;
  cinfo.err = jpeg_std_error(&errs.std);
  errs.std.error_exit = reportWriterError;
  errs.shownName = shownName;
  const int components = p.spp >= 3 ? 3 : 1;
  // Made before the return point and not resized after it, so that it is
  // whole (and released) after a library error too.
  std::vector<JSAMPLE> row(static_cast<size_t>(p.width) * components);
  if (setjmp(errs.back)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  errno = 0;
  jpeg_stdio_dest(&cinfo, out);

  cinfo.image_width = p.width;
  cinfo.image_height = p.height;
  cinfo.input_components = components;
  cinfo.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  jpeg_start_compress(&cinfo, TRUE);

  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row_pointer[1] = {
        const_cast<JSAMPLE *>(compressorRow(p, cinfo.next_scanline, components, row))};
    jpeg_write_scanlines(&cinfo, row_pointer, 1);
  }
  // Flushes the stream; a failed flush is a library error.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}
