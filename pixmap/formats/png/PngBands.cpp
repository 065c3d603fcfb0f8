// PNG files read in bands, with the transforms and checks of the whole
// reader (PngRead.cpp).
#include "PixFormats.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "FailureReport.h"
#include "InputFile.h"
#include "PngDecode.h"
#include "PngMetadata.h"
#include "RasterChecks.h"

using namespace pngread;

namespace {

uint32_t bigEndian32(const uint8_t *b) {
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
         static_cast<uint32_t>(b[2]) << 8 | b[3];
}

// Whether a chunk that libpng may take after the image data could carry
// what readPngMetadata reads: the colour chunks, the profile, EXIF,
// resolution, and text under the XMP keyword. `head` holds the chunk's
// first `got` data bytes.
bool metadataChunk(const uint8_t type[4], const uint8_t *head, size_t got) {
  static const char *const kinds[] = {"iCCP", "eXIf", "pHYs", "gAMA", "cHRM", "sRGB"};
  for (const char *kind : kinds)
    if (std::memcmp(type, kind, 4) == 0) return true;
  const bool text = std::memcmp(type, "tEXt", 4) == 0 || std::memcmp(type, "zTXt", 4) == 0 ||
                    std::memcmp(type, "iTXt", 4) == 0;
  static const char xmp[] = "XML:com.adobe.xmp";  // with its NUL, as the keyword ends
  return text && got >= sizeof xmp && std::memcmp(head, xmp, sizeof xmp) == 0;
}

// Walks the chunk list of the regular file behind `fd` (after the
// signature), seeking over the data: true when a chunk after the image data
// could change the metadata, which a reader of the rows in order would only
// learn after the last row. A list that breaks off ends the walk; reading
// the rows then says what is wrong.
bool metadataAfterImage(int fd, long long fileSize) {
  long long at = 8;
  bool inImage = false, afterImage = false;
  while (at + 12 <= fileSize) {
    uint8_t head[8 + 18];
    const ssize_t got = pread(fd, head, sizeof head, at);
    if (got < 12) return false;
    const uint32_t length = bigEndian32(head);
    const uint8_t *type = head + 4;
    if (std::memcmp(type, "IEND", 4) == 0) return false;
    const bool data = std::memcmp(type, "IDAT", 4) == 0;
    if (inImage && !data) afterImage = true;
    inImage = inImage || data;
    const size_t dataGot = std::min<size_t>(length, static_cast<size_t>(got) - 8);
    if (afterImage && metadataChunk(type, head + 8, dataGot)) return true;
    at += 12 + static_cast<long long>(length);
  }
  return false;
}

// The fields readPngMetadata fills.
bool samePngMetadata(const ImageMetadata &a, const ImageMetadata &b) {
  return a.icc == b.icc && a.exif == b.exif && a.xmp == b.xmp && a.xResolution == b.xResolution &&
         a.yResolution == b.yResolution && a.resolutionUnit == b.resolutionUnit &&
         a.orientation == b.orientation && a.gamma == b.gamma &&
         a.hasChromaticities == b.hasChromaticities &&
         std::equal(a.chromaticities, a.chromaticities + 8, b.chromaticities) &&
         a.srgbIntent == b.srgbIntent;
}

// Reads a non-interlaced PNG file a band of rows at a time with the
// transforms and checks of readPng, so the rows, the metadata and the
// failure lines are loadPNG's. Library errors at the open are not reported
// (the open gives up and the whole reader says why); after it they are.
class PngBands : public PixmapBandReader {
public:
  PngBands(const char *filename, ImageMetadata *meta) : filename_(filename), meta_(meta) {}

  ~PngBands() override {
    png_destroy_read_struct(&png_, &info_, nullptr);
    if (fp_) std::fclose(fp_);
  }

  bool open() {
    fp_ = std::fopen(filename_, "rbe");
    if (!fp_) return false;
    const long long fileSize = regularFileSize(fileno(fp_));
    if (fileSize < 0 || !hasPngSignature(fp_)) return false;
    if (meta_ && metadataAfterImage(fileno(fp_), fileSize)) return false;
    memory_ = chunkMemory(fileSize);
    png_ = createPngReader(this, bandError, &memory_);
    info_ = png_ ? png_create_info_struct(png_) : nullptr;
    if (!info_) return false;
    if (setjmp(png_jmpbuf(png_))) return false;
    png_init_io(png_, fp_);
    png_set_sig_bytes(png_, 8);
    png_read_info(png_, info_);
    if (png_get_interlace_type(png_, info_) != PNG_INTERLACE_NONE) return false;
    if (storedRowBytes(png_, info_) > largestInflatedSize(fileSize)) return false;
    allowRowMemory(memory_, png_, info_);
    png_set_expand(png_);
    if (png_get_bit_depth(png_, info_) == 16 && hostIsLittleEndian()) png_set_swap(png_);
    png_read_update_info(png_, info_);
    const png_uint_32 w = png_get_image_width(png_, info_), h = png_get_image_height(png_, info_);
    const int spp = png_get_channels(png_, info_), bps = png_get_bit_depth(png_, info_);
    if (!sampleLayoutSupported(bps, spp) || !pixmapSizeFits(w, h, spp, bps)) return false;
    rowBytes_ = static_cast<size_t>(w) * spp * bps / 8;
    if (png_get_rowbytes(png_, info_) != rowBytes_) return false;
    if (meta_) {
      readPngMetadata(png_, info_, meta_);
      readPngMetadata(png_, info_, &atOpen_);
    }
    shape_ = pixmapShapeOf(png_, info_);
    quiet_ = false;
    return true;
  }

  bool readRows(uint8_t *dst, int rows) override {
    if (failed_ || rows > shape_.height - next_) return false;
    if (setjmp(png_jmpbuf(png_))) {
      failed_ = true;
      return false;
    }
    for (int y = 0; y < rows; y++, next_++) png_read_row(png_, dst + y * rowBytes_, nullptr);
    return true;
  }

  // The end of the file read as loadPNG reads it; its chunks after the
  // image data must leave the metadata as given at the open.
  bool finish() override {
    if (failed_ || next_ != shape_.height) return false;
    failed_ = true;
    quiet_ = true;
    if (setjmp(png_jmpbuf(png_))) return false;
    png_read_end(png_, meta_ ? info_ : nullptr);
    if (meta_) {
      ImageMetadata atEnd;
      readPngMetadata(png_, info_, &atEnd);
      if (!samePngMetadata(atEnd, atOpen_)) return false;
    }
    return true;
  }

private:
  [[noreturn]] static void bandError(png_structp png, png_const_charp message) {
    const PngBands *self = static_cast<const PngBands *>(png_get_error_ptr(png));
    if (!self->quiet_) reportFailure(self->filename_, "PNG: %s", message);
    png_longjmp(png, 1);
  }

  const char *filename_;
  ImageMetadata *meta_;
  ImageMetadata atOpen_;  // what the chunks before the image data say
  FILE *fp_ = nullptr;
  PngMemory memory_{0};
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  size_t rowBytes_ = 0;
  int next_ = 0;  // the next row to read
  bool quiet_ = true;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<PixmapBandReader> openPNGBands(const char *filename, ImageMetadata *meta) {
  std::unique_ptr<PngBands> bands(new PngBands(filename, meta));
  if (!bands->open()) return nullptr;
  return std::unique_ptr<PixmapBandReader>(bands.release());
}
