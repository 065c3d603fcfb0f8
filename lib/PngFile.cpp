// PNG files. Reading, through libpng, gives 8-bit or 16-bit grey, grey and
// alpha, RGB or RGBA pixmaps: palette images, grey below 8 bits and
// transparency chunks are expanded to 8-bit samples and an alpha channel.
// Writing keeps 8-bit and 16-bit samples and writes float samples as 16-bit
// after clamping to 0..1; the chunks are written here and the image data is
// compressed on several threads (PngDeflate.h). A library error (a damaged
// file) or a failed write is reported with the file's name and ends that
// load or save only.
#include "PixFormats.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FailureReport.h"
#include "InputFile.h"
#include "PixelSamples.h"
#include "PngDeflate.h"
#include "PngMetadata.h"
#include "RasterChecks.h"
#include "TovuAssert.h"

namespace {

// libpng stores 16-bit samples most significant byte first.
bool hostIsLittleEndian() {
  const uint16_t one = 1;
  return *reinterpret_cast<const uint8_t *>(&one) == 1;
}

// Reports a library error with the file's name and goes back to the
// setjmp of the load in progress.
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
TovuPixmap readPng(FILE *fp, long long fileSize, const char *filename, ImageMetadata *meta) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, const_cast<char *>(filename),
                                           reportPngError, ignorePngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    reportLine("%s: no memory to read the PNG file\n", filename);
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
  png_read_end(png, meta ? info : nullptr);
  if (meta) readPngMetadata(png, info, meta);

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

TovuPixmap loadPNG(const char *filename, ImageMetadata *meta) {
  FILE *fp = openImageStream(filename);
  if (!fp) return emptyPixmap();
  TovuPixmap p = emptyPixmap();
  if (hasPngSignature(fp))
    p = readPng(fp, regularFileSize(fileno(fp)), filename, meta);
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

// The file being written. The first failed write is reported (with the
// name the user gave) and ends the save.
struct PngOutput {
  FILE *fp;
  const char *shownName;
};

bool writeBytes(PngOutput &out, const void *data, size_t size) {
  errno = 0;
  if (std::fwrite(data, 1, size, out.fp) == size) return true;
  reportSystemFailure(out.shownName, "PNG: Write Error", errno ? errno : EIO);
  return false;
}

void appendBigEndian32(std::string &bytes, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(v >> shift));
}

// One chunk: the length of its data, its four-letter type, the data and the
// CRC of type and data.
bool writePngChunk(PngOutput &out, const char type[4], const uint8_t *data, size_t size) {
  std::string head;
  appendBigEndian32(head, static_cast<uint32_t>(size));
  head.append(type, 4);
  uLong crc = crc32(0, reinterpret_cast<const Bytef *>(type), 4);
  if (size > 0) crc = crc32(crc, data, static_cast<uInt>(size));
  std::string tail;
  appendBigEndian32(tail, static_cast<uint32_t>(crc));
  return writeBytes(out, head.data(), head.size()) && (size == 0 || writeBytes(out, data, size)) &&
         writeBytes(out, tail.data(), tail.size());
}

bool writePngChunk(PngOutput &out, const char type[4], const std::string &data) {
  return writePngChunk(out, type, reinterpret_cast<const uint8_t *>(data.data()), data.size());
}

int pngDepth(TovuPixmap p) { return p.bps == 8 ? 8 : 16; }

bool writeHeaderChunk(PngOutput &out, TovuPixmap p) {
  std::string ihdr;
  appendBigEndian32(ihdr, static_cast<uint32_t>(p.width));
  appendBigEndian32(ihdr, static_cast<uint32_t>(p.height));
  ihdr.push_back(static_cast<char>(pngDepth(p)));
  ihdr.push_back(static_cast<char>(pngColourType(p.spp)));
  ihdr.append(3, '\0');  // deflate, adaptive filtering, no interlacing
  return writePngChunk(out, "IHDR", ihdr);
}

// The chunks between the header and the image data: what the file says
// about the picture besides its samples.
bool writeChunksBeforeImage(PngOutput &out, TovuPixmap p, const SaveOptions &opts) {
  if (!opts.metadata) return true;
  for (const PngChunk &c : pngMetadataChunks(*opts.metadata, p.spp > 2 ? 3 : 1, out.shownName))
    if (!writePngChunk(out, c.type, c.data)) return false;
  return true;
}

// The rows of p as the file stores them: 8-bit rows as they stand, 16-bit
// samples most significant byte first, floats as 16-bit samples.
PngRows storedRows(TovuPixmap p) {
  PngRows rows;
  rows.height = p.height;
  const size_t samples = static_cast<size_t>(p.width) * p.spp;
  rows.rowBytes = samples * (pngDepth(p) / 8);
  rows.bytesPerPixel = p.spp * (pngDepth(p) / 8);
  rows.row = [p, samples](int y, uint8_t *scratch) -> const uint8_t * {
    const size_t first = static_cast<size_t>(y) * samples;
    if (p.bps == 8) return p.data + first;
    for (size_t i = 0; i < samples; i++) {
      uint16_t s;
      if (p.bps == 16)
        std::memcpy(&s, p.data + 2 * (first + i), sizeof s);
      else
        s = floatToSample16(readSample(p.data, 32, first + i));
      scratch[2 * i] = static_cast<uint8_t>(s >> 8);
      scratch[2 * i + 1] = static_cast<uint8_t>(s);
    }
    return scratch;
  };
  return rows;
}

// The image data as IDAT chunks of at most a megabyte each.
bool writeImageData(PngOutput &out, TovuPixmap p, const SaveOptions &opts) {
  const PngRows rows = storedRows(p);
  const PngDataSink sink = [&out](const uint8_t *data, size_t size) {
    const size_t most = 1 << 20;
    for (size_t at = 0; at < size; at += most)
      if (!writePngChunk(out, "IDAT", data + at, std::min(most, size - at))) return false;
    return true;
  };
  switch (deflatePngRows(rows, opts.pngLevel, opts.threads, sink)) {
    case PngDeflateResult::done: return true;
    case PngDeflateResult::sinkFailed: return false;
    case PngDeflateResult::noMemory: break;
  }
  reportFailure(out.shownName, "PNG: no memory to compress the image");
  return false;
}

// Writes the whole image to fp and flushes it; false after a failure
// (reported).
bool writePng(TovuPixmap p, FILE *fp, const char *shownName, const SaveOptions &opts) {
  PngOutput out{fp, shownName};
  if (p.width <= 0 || p.height <= 0) {
    reportFailure(shownName, "PNG: Image width or height is zero in IHDR");
    return false;
  }
  static const uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  if (!writeBytes(out, signature, sizeof signature) || !writeHeaderChunk(out, p) ||
      !writeChunksBeforeImage(out, p, opts) || !writeImageData(out, p, opts) ||
      !writePngChunk(out, "IEND", nullptr, 0))
    return false;
  errno = 0;
  if (std::fflush(fp) == 0) return true;
  reportSystemFailure(shownName, "PNG: Write Error", errno ? errno : EIO);
  return false;
}

}  // namespace

bool savePNG(TovuPixmap p, FILE *out, const char *shownName, const SaveOptions &opts) {
  TOVU_ASSERT(p.bps == 8 || p.bps == 16 || p.bps == 32);
  TOVU_ASSERT(p.spp >= 1 && p.spp <= 4);
  if (!out) {
    reportLine("File open error:%s\n", shownName);
    return false;
  }
  return writePng(p, out, shownName, opts);
}

std::unique_ptr<PixmapBandReader> openPNGBands(const char *filename, ImageMetadata *meta) {
  return bandsOfWholeImage(loadPNG(filename, meta));
}

bool savePNGRows(PixmapRowSource &rows, FILE *out, const char *shownName, const SaveOptions &opts) {
  return saveRowsAsPixmap(rows, out, shownName, opts, savePNG);
}
