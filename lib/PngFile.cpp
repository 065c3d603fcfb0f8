// PNG files through libpng. Reading gives 8-bit or 16-bit grey, grey and
// alpha, RGB or RGBA pixmaps: palette images, grey below 8 bits and
// transparency chunks are expanded to 8-bit samples and an alpha channel.
// Writing keeps 8-bit and 16-bit samples and writes float samples as 16-bit
// after clamping to 0..1. A library error (a damaged file, a failed write)
// is reported with the file's name and ends that load or save only.
#include "PixFormats.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FailureReport.h"
#include "InputFile.h"
#include "PixelSamples.h"
#include "RasterChecks.h"
#include "TovuAssert.h"

namespace {

// libpng stores 16-bit samples most significant byte first.
bool hostIsLittleEndian() {
  const uint16_t one = 1;
  return *reinterpret_cast<const uint8_t *>(&one) == 1;
}

// Reports a library error with the file's name and goes back to the
// setjmp of the load or save in progress.
[[noreturn]] void reportPngError(png_structp png, png_const_charp message) {
  const char *name = static_cast<const char *>(png_get_error_ptr(png));
  reportFailure(name, "PNG: %s", message);
  png_longjmp(png, 1);
}

// Deflate turns at most 1032 bytes into one byte (a 258-byte match in two
// bits), so a file of `fileSize` bytes cannot hold more than this many
// bytes of filtered rows.
long long largestInflatedSize(long long fileSize) { return fileSize * 1032; }

// The filtered rows of the image as the file stores them: a filter byte and
// the packed samples of every row (of every pass, for an interlaced file;
// counted here without interlacing, which only adds to it).
long long storedRowBytes(png_structp png, png_infop info) {
  const long long h = png_get_image_height(png, info);
  return h * (1 + static_cast<long long>(png_get_rowbytes(png, info)));
}

// Warnings (odd colour profiles and the like) do not stop the work.
void ignorePngWarning(png_structp, png_const_charp) {}

bool hasPngSignature(FILE *fp) {
  png_byte sig[8];
  return std::fread(sig, 1, 8, fp) == 8 && png_sig_cmp(sig, 0, 8) == 0;
}

// Reads the image after the signature; the empty pixmap after a library
// error (reported).
TovuPixmap readPng(FILE *fp, long long fileSize, const char *filename) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, const_cast<char *>(filename),
                                           reportPngError, ignorePngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    std::fprintf(stderr, "%s: no memory to read the PNG file\n", filename);
    png_destroy_read_struct(&png, nullptr, nullptr);
    return emptyPixmap();
  }
  // Set after setjmp and used after a longjmp, hence volatile.
  uint8_t *volatile data = nullptr;
  png_bytep *volatile rows = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    std::free(data);
    std::free(rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return emptyPixmap();
  }
  png_init_io(png, fp);
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  // A small file that announces a huge picture is refused before the
  // picture's memory is taken.
  if (fileSize >= 0 && storedRowBytes(png, info) > largestInflatedSize(fileSize))
    png_error(png, "the file is too small to hold the image it announces");
  png_set_expand(png);
  png_set_interlace_handling(png);
  if (png_get_bit_depth(png, info) == 16 && hostIsLittleEndian()) png_set_swap(png);
  png_read_update_info(png, info);

  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  const int spp = png_get_channels(png, info), bps = png_get_bit_depth(png, info);
  if (!sampleLayoutSupported(bps, spp) || !pixmapSizeFits(w, h, spp, bps))
    png_error(png, "image too large for a pixmap");
  const size_t rowBytes = static_cast<size_t>(w) * spp * bps / 8;
  if (png_get_rowbytes(png, info) != rowBytes) png_error(png, "unexpected row size");
  data = static_cast<uint8_t *>(std::malloc(rowBytes * h));
  rows = static_cast<png_bytep *>(std::malloc(sizeof(png_bytep) * h));
  if (!data || !rows) png_error(png, "no memory for the image");
  for (png_uint_32 y = 0; y < h; y++) rows[y] = data + static_cast<size_t>(y) * rowBytes;
  png_read_image(png, rows);
  png_read_end(png, nullptr);

  TovuPixmap p = emptyPixmap();
  p.width = static_cast<int32_t>(w);
  p.height = static_cast<int32_t>(h);
  p.bps = bps;
  p.spp = spp;
  p.xdisplace = -(p.width / 2);
  p.ydisplace = -(p.height / 2);
  p.data = data;
  std::free(rows);
  png_destroy_read_struct(&png, &info, nullptr);
  return p;
}

}  // namespace

TovuPixmap loadPNG(const char *filename, ImageMetadata *) {
  FILE *fp = openImageStream(filename);
  if (!fp) return emptyPixmap();
  TovuPixmap p = emptyPixmap();
  if (hasPngSignature(fp))
    p = readPng(fp, regularFileSize(fileno(fp)), filename);
  else
    reportFailure(filename, "not a PNG file");
  std::fclose(fp);
  return p;
}

namespace {

int pngColourType(int spp) {
  switch (spp) {
    case 1: return PNG_COLOR_TYPE_GRAY;
    case 2: return PNG_COLOR_TYPE_GRAY_ALPHA;
    case 3: return PNG_COLOR_TYPE_RGB;
    default: return PNG_COLOR_TYPE_RGB_ALPHA;
  }
}

// Row y of a float pixmap as 16-bit samples in host order.
const png_byte *floatRowAs16(TovuPixmap p, png_uint_32 y, uint16_t *row) {
  const long first = static_cast<long>(y) * p.width * p.spp;
  for (long i = 0; i < static_cast<long>(p.width) * p.spp; i++)
    row[i] = floatToSample16(readSample(p.data, 32, first + i));
  return reinterpret_cast<const png_byte *>(row);
}

// The output stream behind libpng's write calls. A failed write becomes a
// library error whose message says why, kept here until it is reported.
struct PngOutput {
  FILE *fp;
  char message[192];
};

void writeToOutput(png_structp png, png_bytep data, png_size_t length) {
  PngOutput *out = static_cast<PngOutput *>(png_get_io_ptr(png));
  errno = 0;
  if (std::fwrite(data, 1, length, out->fp) == length) return;
  char words[128];
  std::snprintf(out->message, sizeof out->message, "Write Error: %s",
                strerror_r(errno ? errno : EIO, words, sizeof words));
  png_error(png, out->message);
}

void flushOutputStream(png_structp png) {
  PngOutput *out = static_cast<PngOutput *>(png_get_io_ptr(png));
  if (std::fflush(out->fp) == 0) return;
  char words[128];
  std::snprintf(out->message, sizeof out->message, "Write Error: %s",
                strerror_r(errno ? errno : EIO, words, sizeof words));
  png_error(png, out->message);
}

// Writes the whole image to fp at zlib level `level` (-1: libpng's default)
// and flushes it; false after a library error (reported).
bool writePng(TovuPixmap p, FILE *fp, const char *shownName, int level) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, const_cast<char *>(shownName),
                                            reportPngError, ignorePngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    std::fprintf(stderr, "%s: no memory to write the PNG file\n", shownName);
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  PngOutput out{fp, {0}};
  uint16_t *volatile row = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    std::free(row);
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, writeToOutput, flushOutputStream);
  if (level >= 0) png_set_compression_level(png, level);
  const int depth = p.bps == 8 ? 8 : 16;
  png_set_IHDR(png, info, p.width, p.height, depth, pngColourType(p.spp), PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  if (depth == 16 && hostIsLittleEndian()) png_set_swap(png);

  const size_t rowBytes = static_cast<size_t>(p.width) * p.spp * p.bps / 8;
  if (p.bps == 32) {
    row = static_cast<uint16_t *>(std::malloc(sizeof(uint16_t) * p.width * p.spp));
    if (!row) png_error(png, "no memory for a row");
  }
  for (png_uint_32 y = 0; y < static_cast<png_uint_32>(p.height); y++)
    png_write_row(png, row ? floatRowAs16(p, y, row) : p.data + y * rowBytes);
  png_write_end(png, info);
  flushOutputStream(png);
  std::free(row);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool savePNG(TovuPixmap p, FILE *out, const char *shownName, const SaveOptions &opts) {
  TOVU_ASSERT(p.bps == 8 || p.bps == 16 || p.bps == 32);
  TOVU_ASSERT(p.spp >= 1 && p.spp <= 4);
  if (!out) {
    std::fprintf(stderr, "File open error:%s\n", shownName);
    return false;
  }
  return writePng(p, out, shownName, opts.pngLevel);
}
