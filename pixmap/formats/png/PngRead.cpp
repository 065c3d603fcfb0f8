// PNG files read whole through libpng, as 8-bit or 16-bit grey, grey and
// alpha, RGB or RGBA pixmaps: palette images, grey below 8 bits and
// transparency chunks are expanded to 8-bit samples and an alpha channel. A
// library error (a damaged file) is reported with the file's name and ends
// that load only.
#include "PixFormats.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "FailureReport.h"
#include "InputFile.h"
#include "PngDecode.h"
#include "PngMetadata.h"
#include "RasterChecks.h"

namespace pngread {

namespace {

// Reports a library error with the file's name and goes back to the
// setjmp of the load in progress.
[[noreturn]] void reportPngError(png_structp png, png_const_charp message) {
  const char *name = static_cast<const char *>(png_get_error_ptr(png));
  reportFailure(name, "PNG: %s", message);
  png_longjmp(png, 1);
}

// Warnings (odd colour profiles and the like) do not stop the work.
void ignorePngWarning(png_structp, png_const_charp) {}

png_voidp allocateLimited(png_structp png, png_alloc_size_t size) {
  const PngMemory *memory = static_cast<const PngMemory *>(png_get_mem_ptr(png));
  return size > memory->most ? nullptr : std::malloc(size);
}

void freeLimited(png_structp, png_voidp p) { std::free(p); }

}  // namespace

bool hostIsLittleEndian() {
  const uint16_t one = 1;
  return *reinterpret_cast<const uint8_t *>(&one) == 1;
}

long long largestInflatedSize(long long fileSize) { return fileSize * 1032; }

long long storedRowBytes(png_structp png, png_infop info) {
  const long long h = png_get_image_height(png, info);
  return h * (1 + static_cast<long long>(png_get_rowbytes(png, info)));
}

PngMemory chunkMemory(long long fileSize) {
  return PngMemory{static_cast<size_t>(std::max<long long>(32ll << 20, fileSize))};
}

png_structp createPngReader(void *errorPtr, png_error_ptr onError, PngMemory *memory) {
  return png_create_read_struct_2(PNG_LIBPNG_VER_STRING, errorPtr, onError, ignorePngWarning,
                                  memory, allocateLimited, freeLimited);
}

void allowRowMemory(PngMemory &memory, png_structp png, png_infop info) {
  const size_t row = static_cast<size_t>(png_get_image_width(png, info)) * 8 + 4096;
  memory.most = std::max(memory.most, row);
}

TovuPixmap pixmapShapeOf(png_structp png, png_infop info) {
  TovuPixmap p = emptyPixmap();
  p.width = static_cast<int32_t>(png_get_image_width(png, info));
  p.height = static_cast<int32_t>(png_get_image_height(png, info));
  p.bps = png_get_bit_depth(png, info);
  p.spp = png_get_channels(png, info);
  p.xdisplace = -(p.width / 2);
  p.ydisplace = -(p.height / 2);
  return p;
}

bool hasPngSignature(FILE *fp) {
  png_byte sig[8];
  return std::fread(sig, 1, 8, fp) == 8 && png_sig_cmp(sig, 0, 8) == 0;
}

}  // namespace pngread

using namespace pngread;

namespace {

// Reads the image after the signature; the empty pixmap after a library
// error (reported).
TovuPixmap readPng(FILE *fp, long long fileSize, const char *filename, ImageMetadata *meta) {
  PngMemory memory = chunkMemory(fileSize);
  png_structp png = createPngReader(const_cast<char *>(filename), reportPngError, &memory);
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
  allowRowMemory(memory, png, info);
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

  TovuPixmap p = pixmapShapeOf(png, info);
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
