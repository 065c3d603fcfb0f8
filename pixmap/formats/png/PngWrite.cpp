// PNG files written: 8-bit and 16-bit samples kept, float samples written
// as 16-bit after clamping to 0..1; the chunks are written here and the
// image data is compressed on several threads (PngDeflate.h). A failed
// write is reported with the file's name and ends that save only.
#include "PixFormats.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "FailureReport.h"
#include "PixelSamples.h"
#include "PngDeflate.h"
#include "PngMetadata.h"
#include "TovuAssert.h"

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
