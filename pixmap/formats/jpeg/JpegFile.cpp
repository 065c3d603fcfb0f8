// JPEG files through libjpeg. The reader turns the library's errors, and its
// warnings about damaged or missing data, into a failed load with one line
// naming the file; the writer reports a fatal library error and fails that
// save only.
// Pixmaps are read as 8-bit grey or RGB (four-ink CMYK and YCCK files are
// converted to RGB); the writer takes any pixmap,
// converting it to 8-bit grey or RGB without alpha, and compresses at
// quality 100.
#include "PixFormats.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>  // before jpeglib.h, which uses FILE and size_t
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "FailureReport.h"
#include "InputFile.h"
#include "JpegMetadata.h"
#include "OutputStream.h"
#include "PixelSamples.h"
#include "TovuAssert.h"

// ---- reading ------------------------------------------------------------

namespace {

// What a JPEG file may hold besides its image data (markers, profiles,
// thumbnails, padding) before the reader gives up on a stream that does not
// end: a FIFO of endless bytes is read this far and no further.
constexpr long long kMetadataAllowance = 64ll << 20;

// Even the worst Huffman codes with byte stuffing stay below this many bytes
// of compressed data per byte of decoded samples.
constexpr long long kMostCompressedPerSample = 8;

// What the library may allocate for one load beyond the coefficients of the
// whole image (which a progressive file needs): row buffers and tables.
constexpr long long kWorkingMemoryMargin = 64ll << 20;

// One load: the library's error manager and data source, and what the reader
// needs to know when the library reports trouble. The error manager comes
// first, so that the library's pointer to it is a pointer to this.
struct JpegLoad {
  struct jpeg_error_mgr err;
  struct jpeg_source_mgr src;
  std::jmp_buf escape;
  const char *filename = nullptr;
  int fd = -1;
  JOCTET buffer[65536];
  long long bytesRead = 0;
  long long byteBudget = kMetadataAllowance;
  bool headerRead = false;             // the frame and the first scan's header are known
  bool multiScan = false;              // progressive, or more than one scan
  bool endReached = false;             // the data ended without an end marker
  ImageMetadata *meta = nullptr;       // filled when not null
  char warning[JMSG_LENGTH_MAX] = "";  // the first harmless warning
  char failure[JMSG_LENGTH_MAX + 64] = "";
};

JpegLoad &loadOf(j_common_ptr cinfo) { return *reinterpret_cast<JpegLoad *>(cinfo->err); }

[[noreturn]] void failLoad(JpegLoad &load) { std::longjmp(load.escape, 1); }

// The library's fatal errors end the load, not the process.
void errorExit(j_common_ptr cinfo) {
  JpegLoad &load = loadOf(cinfo);
  char message[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, message);
  std::snprintf(load.failure, sizeof load.failure, "JPEG: %s", message);
  failLoad(load);
}

// Warnings the library gives for oddities that leave the picture whole.
bool harmlessWarning(int code) {
  switch (code) {
    case JWRN_ADOBE_XFORM:
    case JWRN_JFIF_MAJOR:
    case JWRN_EXTRANEOUS_DATA:  // bytes between the image data and a marker
    case JWRN_BOGUS_ICC: return true;
    default: return false;
  }
}

// Warnings: damaged or missing data ends the load; of harmless oddities the
// first is kept, to be shown if the load succeeds. Trace messages are not
// shown.
void emitMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  JpegLoad &load = loadOf(cinfo);
  char message[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, message);
  if (!harmlessWarning(cinfo->err->msg_code)) {
    // Image data that stops at the end of the file.
    if (cinfo->err->msg_code == JWRN_HIT_MARKER && load.endReached)
      std::snprintf(message, sizeof message, "Premature end of JPEG file");
    std::snprintf(load.failure, sizeof load.failure, "JPEG: %s", message);
    failLoad(load);
  }
  if (!load.warning[0]) std::snprintf(load.warning, sizeof load.warning, "%s", message);
}

// The data source: the descriptor read in blocks, as the library's stdio
// source does (the end of the data gives a made-up end marker), but never
// past the byte budget. The end of the data is damage in the headers and in
// a file of several scans (scans would be missing); in a single scan the
// decoder reads a little ahead, so the end is damage only when the scan
// then finds its data short, which it reports itself.
void initSource(j_decompress_ptr) {}

boolean fillInputBuffer(j_decompress_ptr cinfo) {
  JpegLoad &load = loadOf(reinterpret_cast<j_common_ptr>(cinfo));
  if (load.bytesRead > load.byteBudget) {
    std::snprintf(load.failure, sizeof load.failure,
                  "JPEG: the data runs on past %lld bytes without ending", load.byteBudget);
    failLoad(load);
  }
  ssize_t n = readImageInput(load.fd, load.buffer, sizeof load.buffer);
  if (n < 0) {
    std::snprintf(load.failure, sizeof load.failure, "%s", std::strerror(errno));
    failLoad(load);
  }
  if (n == 0) {
    if (!load.headerRead || load.multiScan) WARNMS(cinfo, JWRN_JPEG_EOF);
    load.endReached = true;
    static const JOCTET endMarker[2] = {0xFF, JPEG_EOI};
    load.src.next_input_byte = endMarker;
    load.src.bytes_in_buffer = 2;
    return TRUE;
  }
  load.bytesRead += n;
  load.src.next_input_byte = load.buffer;
  load.src.bytes_in_buffer = static_cast<size_t>(n);
  return TRUE;
}

void skipInputData(j_decompress_ptr cinfo, long count) {
  struct jpeg_source_mgr *src = cinfo->src;
  while (count > static_cast<long>(src->bytes_in_buffer)) {
    count -= static_cast<long>(src->bytes_in_buffer);
    fillInputBuffer(cinfo);
  }
  if (count > 0) {
    src->next_input_byte += count;
    src->bytes_in_buffer -= count;
  }
}

void termSource(j_decompress_ptr) {}

// The fewest 8 x 8 blocks of any component: each needs at least one bit of
// Huffman-coded data in the first scan that covers it.
long long fewestBlocks(const jpeg_decompress_struct &cinfo) {
  long long fewest = -1;
  for (int c = 0; c < cinfo.num_components; c++) {
    long long blocks = static_cast<long long>(cinfo.comp_info[c].width_in_blocks) *
                       cinfo.comp_info[c].height_in_blocks;
    if (fewest < 0 || blocks < fewest) fewest = blocks;
  }
  return fewest < 0 ? 0 : fewest;
}

// The whole image's coefficients, which the library keeps for a progressive
// or multi-scan file.
long long coefficientBytes(const jpeg_decompress_struct &cinfo) {
  long long bytes = 0;
  for (int c = 0; c < cinfo.num_components; c++)
    bytes += static_cast<long long>(cinfo.comp_info[c].width_in_blocks) *
             cinfo.comp_info[c].height_in_blocks * DCTSIZE2 * sizeof(JCOEF);
  return bytes;
}

// Checks the announced picture against the pixmap limit and the data there
// is, and bounds what the decoder may read and allocate for it; false after
// writing the reason into the load.
bool pictureAcceptable(jpeg_decompress_struct &cinfo, JpegLoad &load, long long fileSize) {
  const long long w = cinfo.output_width, h = cinfo.output_height, spp = cinfo.output_components;
  if (!pixmapSizeFits(w, h, spp, 8)) {
    std::snprintf(load.failure, sizeof load.failure,
                  "JPEG image of %lld x %lld pixels is too large", w, h);
    return false;
  }
  // Arithmetic coding can give a flat picture in almost no bytes; Huffman
  // codes cannot.
  if (fileSize >= 0 && !cinfo.arith_code && fileSize < (fewestBlocks(cinfo) + 7) / 8) {
    std::snprintf(load.failure, sizeof load.failure,
                  "JPEG file of %lld bytes is too small to hold the %lld x %lld image it announces",
                  fileSize, w, h);
    return false;
  }
  load.multiScan = jpeg_has_multiple_scans(&cinfo);
  load.headerRead = true;
  load.byteBudget = kMetadataAllowance + kMostCompressedPerSample * w * h * spp;
  const long long memory = (load.multiScan ? coefficientBytes(cinfo) : 0) + kWorkingMemoryMargin;
  cinfo.mem->max_memory_to_use = static_cast<long>(memory);
  return true;
}

// Four-ink rows (CMYK, or YCCK which the library turns into CMYK) as RGB,
// R = (1 - C)(1 - K) and so on, as other programs convert them without a
// profile. Files with the Adobe marker (all that libjpeg and its users
// write) store the inks inverted, 255 for no ink; others store them as
// they are.
void inksToRgb(const JSAMPLE *cmyk, uint8_t *rgb, int width, bool inverted) {
  for (int x = 0; x < width; x++, cmyk += 4, rgb += 3) {
    const unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
    for (int c = 0; c < 3; c++) {
      const unsigned paper = inverted ? cmyk[c] : 255u - cmyk[c];
      rgb[c] = static_cast<uint8_t>((paper * k + 127) / 255);
    }
  }
}

// Points the library at the load's error manager; before any library call
// that can fail.
void useLoadErrors(jpeg_decompress_struct &cinfo, JpegLoad &load) {
  cinfo.err = jpeg_std_error(&load.err);
  load.err.error_exit = errorExit;
  load.err.emit_message = emitMessage;
}

// Creates the decompressor over the load's source, reads the header and the
// metadata, checks the picture and starts the decompressor. Library errors
// and a refused picture return to the caller's setjmp.
void startDecoding(jpeg_decompress_struct &cinfo, JpegLoad &load) {
  jpeg_create_decompress(&cinfo);
  load.src.init_source = initSource;
  load.src.fill_input_buffer = fillInputBuffer;
  load.src.skip_input_data = skipInputData;
  load.src.resync_to_restart = jpeg_resync_to_restart;
  load.src.term_source = termSource;
  load.src.bytes_in_buffer = 0;
  load.src.next_input_byte = nullptr;
  cinfo.src = &load.src;
  if (load.meta) keepJpegMetadataMarkers(&cinfo);
  jpeg_read_header(&cinfo, TRUE);
  if (load.meta) readJpegMetadata(&cinfo, load.meta);
  // Checked before the decompressor starts: starting allocates the
  // library's buffers for the announced size (for a progressive file the
  // whole image's coefficients) and reads a progressive file to its end.
  jpeg_calc_output_dimensions(&cinfo);
  if (!pictureAcceptable(cinfo, load, regularFileSize(load.fd))) failLoad(load);
  jpeg_start_decompress(&cinfo);
}

bool decodesInks(const jpeg_decompress_struct &cinfo) { return cinfo.out_color_space == JCS_CMYK; }

// Samples per pixel of the pixmap: four inks become RGB.
int pixmapComponents(const jpeg_decompress_struct &cinfo) {
  return decodesInks(cinfo) ? 3 : cinfo.output_components;
}

// Decodes the next `rows` rows into `dst` as the pixmap holds them; `inkRow`
// holds one row of four inks for a four-ink file.
void readPixmapRows(jpeg_decompress_struct &cinfo, uint8_t *dst, int rows, JSAMPLE *inkRow) {
  const bool inks = decodesInks(cinfo);
  const size_t rowBytes = static_cast<size_t>(cinfo.output_width) * pixmapComponents(cinfo);
  const JDIMENSION first = cinfo.output_scanline, end = first + static_cast<JDIMENSION>(rows);
  while (cinfo.output_scanline < end) {
    uint8_t *row = dst + static_cast<size_t>(cinfo.output_scanline - first) * rowBytes;
    JSAMPROW buffer[1] = {inks ? inkRow : row};
    jpeg_read_scanlines(&cinfo, buffer, 1);
    if (inks) inksToRgb(inkRow, row, cinfo.output_width, cinfo.saw_Adobe_marker);
  }
}

[[noreturn]] void failForMemory(JpegLoad &load, const jpeg_decompress_struct &cinfo) {
  std::snprintf(load.failure, sizeof load.failure, "no memory for a JPEG image of %u x %u pixels",
                cinfo.output_width, cinfo.output_height);
  failLoad(load);
}

// Decodes the file behind load.fd into a new pixmap; the empty pixmap after
// writing the reason into the load.
TovuPixmap decode(JpegLoad &load) {
  struct jpeg_decompress_struct cinfo = {};
  useLoadErrors(cinfo, load);
  // Set after the setjmp and used after the longjmp, hence volatile.
  uint8_t *volatile data = nullptr;
  JSAMPLE *volatile inkRow = nullptr;
  if (setjmp(load.escape)) {
    jpeg_destroy_decompress(&cinfo);
    std::free(data);
    std::free(inkRow);
    return emptyPixmap();
  }
  startDecoding(cinfo, load);
  const int w = cinfo.output_width, h = cinfo.output_height;
  if (decodesInks(cinfo)) {
    inkRow = static_cast<JSAMPLE *>(std::malloc(static_cast<size_t>(w) * 4));
    if (!inkRow) failForMemory(load, cinfo);
  }
  TovuPixmap newPix = tryNewPixmap(w, h, pixmapComponents(cinfo), 8);
  if (!newPix.data) failForMemory(load, cinfo);
  data = newPix.data;
  readPixmapRows(cinfo, newPix.data, h, inkRow);
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::free(inkRow);
  return newPix;
}

// Reads a JPEG file a band of rows at a time through the same decoder as
// loadJPG, so the rows, the metadata, the failure lines and the warning line
// are loadJPG's. A progressive or multi-scan file keeps the library's
// coefficients of the whole image (it cannot be decoded otherwise).
class JpegBands : public PixmapBandReader {
public:
  JpegBands(const char *filename, ImageMetadata *meta) : load_(new JpegLoad) {
    load_->filename = filename;
    load_->meta = meta;
  }

  ~JpegBands() override {
    if (decoding_) jpeg_destroy_decompress(&cinfo_);
    if (load_->fd >= 0) close(load_->fd);
  }

  // Opens and starts decoding the file; false when it is not a regular file
  // or the decoder refuses it at the start (nothing is reported: the whole
  // reader says why).
  bool open() {
    load_->fd = ::open(load_->filename, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (load_->fd < 0 || regularFileSize(load_->fd) < 0) return false;
    useLoadErrors(cinfo_, *load_);
    decoding_ = true;
    if (setjmp(load_->escape)) {
      stopDecoding();
      return false;
    }
    startDecoding(cinfo_, *load_);
    if (decodesInks(cinfo_)) inkRow_.resize(static_cast<size_t>(cinfo_.output_width) * 4);
    shape_.width = static_cast<int32_t>(cinfo_.output_width);
    shape_.height = static_cast<int32_t>(cinfo_.output_height);
    shape_.spp = pixmapComponents(cinfo_);
    shape_.bps = 8;
    shape_.xdisplace = -(shape_.width / 2);
    shape_.ydisplace = -(shape_.height / 2);
    return true;
  }

  bool readRows(uint8_t *dst, int rows) override {
    if (!decoding_) return false;
    if (rows > shape_.height - static_cast<int>(cinfo_.output_scanline)) return false;
    if (setjmp(load_->escape)) {
      stopDecoding();
      reportFailure(load_->filename, "%s", load_->failure);
      return false;
    }
    readPixmapRows(cinfo_, dst, rows, inkRow_.empty() ? nullptr : inkRow_.data());
    return true;
  }

  bool finish() override {
    if (!decoding_ || cinfo_.output_scanline < cinfo_.output_height) return false;
    if (setjmp(load_->escape)) {
      stopDecoding();
      return false;
    }
    jpeg_finish_decompress(&cinfo_);
    stopDecoding();
    if (load_->warning[0]) reportLine("%s: JPEG warning: %s\n", load_->filename, load_->warning);
    return true;
  }

private:
  void stopDecoding() {
    jpeg_destroy_decompress(&cinfo_);
    decoding_ = false;
  }

  // Large (its read buffer), and the library holds pointers into it.
  std::unique_ptr<JpegLoad> load_;
  struct jpeg_decompress_struct cinfo_ = {};
  bool decoding_ = false;
  std::vector<JSAMPLE> inkRow_;
};

}  // namespace

TovuPixmap loadJPG(const char *filename, ImageMetadata *meta) {
  // The load's state is large (its read buffer) and must stay put while the
  // library holds pointers into it.
  std::unique_ptr<JpegLoad> load(new JpegLoad);
  load->filename = filename;
  load->meta = meta;
  load->fd = openImageInput(filename);
  if (load->fd < 0) return emptyPixmap();
  TovuPixmap p = decode(*load);
  close(load->fd);
  if (!p.data)
    reportFailure(filename, "%s", load->failure);
  else if (load->warning[0])
    reportLine("%s: JPEG warning: %s\n", filename, load->warning);
  return p;
}

std::unique_ptr<PixmapBandReader> openJPGBands(const char *filename, ImageMetadata *meta) {
  std::unique_ptr<JpegBands> bands(new JpegBands(filename, meta));
  if (!bands->open()) return nullptr;
  return std::unique_ptr<PixmapBandReader>(bands.release());
}

// ---- writing ------------------------------------------------------------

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
