// JPEG files written through libjpeg: any pixmap, converted to 8-bit grey or
// RGB without alpha. A fatal library error is reported and fails that save
// only.
#include "PixFormats.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>  // before jpeglib.h, which uses FILE and size_t
#include <cstring>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "FailureReport.h"
#include "JpegMetadata.h"
#include "OutputStream.h"
#include "PixelSamples.h"
#include "TovuAssert.h"

// A row of the image as the compressor takes it: 8-bit samples, grey or
// RGB, alpha left out. 16-bit and float samples are rounded to 8 bits the
// way an 8-bit pixmap would store them (floats clamped to 0..1).
static const JSAMPLE *compressorRow(TovuPixmap shape, const uint8_t *samples, int components,
                                    std::vector<JSAMPLE> &row) {
  if (shape.bps == 8 && shape.spp == components) return samples;
  for (int x = 0; x < shape.width; x++) {
    for (int c = 0; c < components; c++) {
      const long i = static_cast<long>(x) * shape.spp + c;
      row[static_cast<size_t>(x) * components + c] =
          shape.bps == 8 ? samples[i] : floatToSample8(readSample(samples, shape.bps, i));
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

// The luma sampling factors of a colour file; the two chroma components
// stay 1 x 1, so that luma at 2 x 2 halves their resolution both ways.
void setSubsampling(jpeg_compress_struct &cinfo, int subsampling) {
  if (cinfo.num_components != 3) return;
  cinfo.comp_info[0].h_samp_factor = subsampling == 444 ? 1 : 2;
  cinfo.comp_info[0].v_samp_factor = subsampling == 420 ? 2 : 1;
}

}  // namespace

bool saveJPG(TovuPixmap p, FILE *out, const char *shownName, const SaveOptions &opts) {
  WholePixmapRows rows(p);
  return saveJPGRows(rows, out, shownName, opts);
}

bool saveJPGRows(PixmapRowSource &rows, FILE *out, const char *shownName, const SaveOptions &opts) {
  const TovuPixmap p = rows.shape();
  TOVU_ASSERT(p.bps == 8 || p.bps == 16 || p.bps == 32);
  TOVU_ASSERT(p.spp >= 1 && p.spp <= 4);
  if (!out) {
    reportLine("can't open %s\n", shownName);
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
  jpeg_set_quality(&cinfo, jpegQualityOf(opts), TRUE);
  setSubsampling(cinfo, jpegSubsamplingOf(opts));
  if (opts.metadata) setJpegDensity(&cinfo, *opts.metadata);
  jpeg_start_compress(&cinfo, TRUE);
  if (opts.metadata) writeJpegMetadata(&cinfo, *opts.metadata, shownName);

  while (cinfo.next_scanline < cinfo.image_height) {
    const int y = static_cast<int>(cinfo.next_scanline);
    const uint8_t *samples = rows.row(y);
    if (!samples) {
      // The rows stopped coming: what was written is left to the caller.
      jpeg_destroy_compress(&cinfo);
      return false;
    }
    JSAMPROW row_pointer[1] = {const_cast<JSAMPLE *>(compressorRow(p, samples, components, row))};
    jpeg_write_scanlines(&cinfo, row_pointer, 1);
    rows.rowsDone(y + 1);
  }
  // Flushes the stream; a failed flush is a library error.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}
