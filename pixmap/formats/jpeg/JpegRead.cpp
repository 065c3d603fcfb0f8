// JPEG files read whole through libjpeg. The library's errors, and its
// warnings about damaged or missing data, become a failed load with one line
// naming the file. Pixmaps are read as 8-bit grey or RGB (four-ink CMYK and
// YCCK files are converted to RGB).
#include "PixFormats.h"

#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>  // before jpeglib.h, which uses FILE and size_t
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jerror.h>
#include <jpeglib.h>

#include "FailureReport.h"
#include "InputFile.h"
#include "JpegDecode.h"
#include "JpegMetadata.h"

namespace jpegread {

namespace {

// Even the worst Huffman codes with byte stuffing stay below this many bytes
// of compressed data per byte of decoded samples.
constexpr long long kMostCompressedPerSample = 8;

// What the library may allocate for one load beyond the coefficients of the
// whole image (which a progressive file needs): row buffers and tables.
constexpr long long kWorkingMemoryMargin = 64ll << 20;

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

}  // namespace

void useLoadErrors(jpeg_decompress_struct &cinfo, JpegLoad &load) {
  cinfo.err = jpeg_std_error(&load.err);
  load.err.error_exit = errorExit;
  load.err.emit_message = emitMessage;
}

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

int pixmapComponents(const jpeg_decompress_struct &cinfo) {
  return decodesInks(cinfo) ? 3 : cinfo.output_components;
}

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

}  // namespace jpegread

using namespace jpegread;

namespace {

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
