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
#include <unistd.h>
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

// The most libpng may take in one allocation while it reads the chunks
// around the image data: a chunk's bytes cannot be more than the file's,
// and 32 MB is more than any profile or text needs. libpng only warns
// about a chunk that announces more than its limit and then takes the
// memory; refused here, the chunk is dropped and the read ends where the
// file does, so a few bytes that announce a huge chunk do not take its
// memory. The image's rows may take what a row needs.
struct PngMemory {
  size_t most;
};

PngMemory chunkMemory(long long fileSize) {
  return PngMemory{static_cast<size_t>(std::max<long long>(32ll << 20, fileSize))};
}

png_voidp allocateLimited(png_structp png, png_alloc_size_t size) {
  const PngMemory *memory = static_cast<const PngMemory *>(png_get_mem_ptr(png));
  return size > memory->most ? nullptr : std::malloc(size);
}

void freeLimited(png_structp, png_voidp p) { std::free(p); }

// A read struct with the error handler and the limited allocator.
png_structp createPngReader(void *errorPtr, png_error_ptr onError, PngMemory *memory) {
  return png_create_read_struct_2(PNG_LIBPNG_VER_STRING, errorPtr, onError, ignorePngWarning,
                                  memory, allocateLimited, freeLimited);
}

// After the header: room for the buffers of a row of the widest pixels
// (16-bit RGBA), filtered and unfiltered.
void allowRowMemory(PngMemory &memory, png_structp png, png_infop info) {
  const size_t row = static_cast<size_t>(png_get_image_width(png, info)) * 8 + 4096;
  memory.most = std::max(memory.most, row);
}

// The pixmap, without its buffer, that the rows libpng gives after
// png_read_update_info fill.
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

// The rows of the source as the file stores them: 8-bit rows as they
// stand, 16-bit samples most significant byte first, floats as 16-bit
// samples. `allAtHand`: the source holds every row already.
PngRows storedRows(PixmapRowSource &source, bool allAtHand) {
  const TovuPixmap p = source.shape();
  PngRows rows;
  rows.height = p.height;
  const size_t samples = static_cast<size_t>(p.width) * p.spp;
  rows.rowBytes = samples * (pngDepth(p) / 8);
  rows.bytesPerPixel = p.spp * (pngDepth(p) / 8);
  rows.sampleFirst = allAtHand ? -1 : 0;
  const int bps = p.bps;
  rows.row = [&source, bps, samples](int y, uint8_t *scratch) -> const uint8_t * {
    const uint8_t *row = source.row(y);
    if (!row || bps == 8) return row;
    for (size_t i = 0; i < samples; i++) {
      uint16_t s;
      if (bps == 16)
        std::memcpy(&s, row + 2 * i, sizeof s);
      else
        s = floatToSample16(readSample(row, 32, static_cast<int64_t>(i)));
      scratch[2 * i] = static_cast<uint8_t>(s >> 8);
      scratch[2 * i + 1] = static_cast<uint8_t>(s);
    }
    return scratch;
  };
  rows.rowsDone = [&source](int y) { source.rowsDone(y); };
  return rows;
}

// The image data as IDAT chunks of at most a megabyte each.
bool writeImageData(PngOutput &out, PixmapRowSource &source, bool allAtHand,
                    const SaveOptions &opts) {
  const PngRows rows = storedRows(source, allAtHand);
  const PngDataSink sink = [&out](const uint8_t *data, size_t size) {
    const size_t most = 1 << 20;
    for (size_t at = 0; at < size; at += most)
      if (!writePngChunk(out, "IDAT", data + at, std::min(most, size - at))) return false;
    return true;
  };
  switch (deflatePngRows(rows, opts.pngLevel, opts.threads, sink)) {
    case PngDeflateResult::done: return true;
    case PngDeflateResult::sinkFailed: return false;
    case PngDeflateResult::rowsStopped: return false;  // the source's failure, not the file's
    case PngDeflateResult::noMemory: break;
  }
  reportFailure(out.shownName, "PNG: no memory to compress the image");
  return false;
}

// Writes the image to fp as its rows come and flushes it; false after a
// failure (reported) or when the rows stop coming.
bool writePng(PixmapRowSource &rows, bool allAtHand, FILE *fp, const char *shownName,
              const SaveOptions &opts) {
  const TovuPixmap p = rows.shape();
  TOVU_ASSERT(p.bps == 8 || p.bps == 16 || p.bps == 32);
  TOVU_ASSERT(p.spp >= 1 && p.spp <= 4);
  if (!fp) {
    reportLine("File open error:%s\n", shownName);
    return false;
  }
  PngOutput out{fp, shownName};
  if (p.width <= 0 || p.height <= 0) {
    reportFailure(shownName, "PNG: Image width or height is zero in IHDR");
    return false;
  }
  static const uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  if (!writeBytes(out, signature, sizeof signature) || !writeHeaderChunk(out, p) ||
      !writeChunksBeforeImage(out, p, opts) || !writeImageData(out, rows, allAtHand, opts) ||
      !writePngChunk(out, "IEND", nullptr, 0))
    return false;
  errno = 0;
  if (std::fflush(fp) == 0) return true;
  reportSystemFailure(shownName, "PNG: Write Error", errno ? errno : EIO);
  return false;
}

}  // namespace

bool savePNG(TovuPixmap p, FILE *out, const char *shownName, const SaveOptions &opts) {
  WholePixmapRows rows(p);
  return writePng(rows, true, out, shownName, opts);
}

bool savePNGRows(PixmapRowSource &rows, FILE *out, const char *shownName, const SaveOptions &opts) {
  return writePng(rows, false, out, shownName, opts);
}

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
