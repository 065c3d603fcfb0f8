// TIFF files read in bands: the strip-organised layouts whose steps work
// on one row at a time, read as the whole reader (TiffRead.cpp) reads them.
#include "PixFormats.h"

#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "FailureReport.h"
#include "InputFile.h"
#include "TiffDecode.h"
#include "TiffMetadata.h"
#include "TiffSamples.h"
#include "TiffStripStreams.h"

using namespace tiffread;

namespace {

// A strip-organised file read row by row as the whole reader reads it (the
// same calls to the library in the same order, so the same samples, warnings
// and failures), each row converted on its own: the layouts whose steps work
// on one row at a time. Memory: a row or two, and what the library holds of
// one strip (a large strip it reads in parts).
class TiffBands : public PixmapBandReader {
public:
  explicit TiffBands(const char *filename) : name_(filename) { load_.filename = name_.c_str(); }
  ~TiffBands() override {
    if (tif_) TIFFClose(tif_);  // closes the descriptor
  }
  TiffBands(const TiffBands &) = delete;
  TiffBands &operator=(const TiffBands &) = delete;

  // Takes the descriptor of a regular file of `fileSize` bytes; false, with
  // nothing reported, when the file is not read in bands.
  bool open(int fd, long long fileSize, ImageMetadata *meta);

  bool readRows(uint8_t *dst, int rows) override {
    if (failed_ || rows < 0 || rows > shape_.height - static_cast<int>(row_)) return false;
    const size_t rowBytes = pixmapRowBytes(shape_);
    // Stored rows that are the pixmap's: as many at once as their strip
    // holds, straight into place.
    const bool inPlace = rawRows_ && direct_ && stage_.empty();
    for (int i = 0; i < rows;) {
      uint8_t *to = dst + i * rowBytes;
      const uint32_t n = inPlace ? rowsStoredInOnePiece(static_cast<uint32_t>(rows - i)) : 1;
      if (!(inPlace ? readStoredRows(to, n) : readRow(to))) {
        failed_ = true;
        return false;
      }
      if (inPlace)
        finishPixelColour(d_, to, d_.bps, static_cast<size_t>(shape_.width) * n, d_.stageSpp);
      i += n;
      row_ += n;
    }
    return true;
  }

  // The warnings in the order the whole reader gives them: the library's
  // while the file was opened and read, then those of counting its images.
  bool finish() override {
    if (failed_ || row_ != static_cast<uint32_t>(shape_.height)) return false;
    reportWarnings(name_.c_str(), load_.warnings);
    reportWarnings(name_.c_str(), countingWarnings_);
    return true;
  }

private:
  bool readRow(uint8_t *out);
  bool decodeRow(uint8_t *to);
  bool streamsStrip(uint32_t strip) const;
  bool streamRow(uint8_t *to);
  bool handStripToLibrary(uint32_t strip, uint8_t *to);
  bool readScanline(uint32_t row, uint8_t *to);
  bool readStoredRows(uint8_t *to, uint32_t rows);
  uint32_t rowsStoredInOnePiece(uint32_t most) const;
  void noteIgnoredImages();

  std::string name_;
  TiffLoad load_;
  TIFF *tif_ = nullptr;
  Decode d_;
  bool direct_ = false;
  std::vector<uint8_t> decoded_;  // a row as the library decodes it
  std::vector<uint8_t> stage_;    // a row of stageSpp samples, for CMYK
  std::vector<std::string> countingWarnings_;
  // Uncompressed rows are read from the file here, not through the library,
  // which would hold each strip whole.
  bool rawRows_ = false;
  // Large deflate strips are decoded here as the rows are asked
  // for, not held whole by the library: the decoder, the horizontal
  // predictor's stride (0: none), the strip being decoded, and the strip
  // handed back to the library, which decodes the rest of it.
  std::unique_ptr<TiffStripStream> stream_;
  int predictor_ = 0;
  uint32_t streamingStrip_ = UINT32_MAX;
  uint32_t libraryStrip_ = UINT32_MAX;
  uint32_t rowsPerStrip_ = 1;
  uint32_t row_ = 0;
  bool failed_ = false;
};

// Uncompressed rows in the machine's bit order: the stored bytes are the
// decoded row (with the bytes of each sample swapped when the file's order
// is not the machine's, as the library swaps them).
bool readsStoredRows(TIFF *tif) {
  uint16_t compression = COMPRESSION_NONE, fillOrder = FILLORDER_MSB2LSB;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
  return compression == COMPRESSION_NONE && fillOrder == FILLORDER_MSB2LSB;
}

// Strips of more compressed bytes than this are decoded row by row here.
constexpr uint64_t kLargeStripBytes = 1 << 20;

// The decoder of the strips whose rows this reader decodes itself, and
// undoes the predictor of, as the library does: deflate, with no
// predictor or horizontal differencing of 8- or 16-bit samples, the bits in
// the machine's order; null for other strips. `predictor` is then 0 or the
// stride of the differences (the samples of a pixel).
std::unique_ptr<TiffStripStream> stripStreamFor(TIFF *tif, const Decode &d, int *predictor) {
  uint16_t compression = COMPRESSION_NONE, fillOrder = FILLORDER_MSB2LSB, scheme = PREDICTOR_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
  if ((compression != COMPRESSION_ADOBE_DEFLATE && compression != COMPRESSION_DEFLATE) ||
      fillOrder != FILLORDER_MSB2LSB)
    return nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &scheme);
  *predictor = scheme == PREDICTOR_HORIZONTAL ? d.fileSpp : 0;
  if (scheme != PREDICTOR_NONE &&
      !(scheme == PREDICTOR_HORIZONTAL && (d.fileBps == 8 || d.fileBps == 16)))
    return nullptr;
  return std::unique_ptr<TiffStripStream>(new TiffStripInflater);
}

// The rows per strip, as the library reads them (a single uncompressed
// strip it reads as strips of a few rows).
uint32_t rowsPerStripOf(TIFF *tif, uint32_t height) {
  uint32_t rows = height;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
  return rows == 0 || rows > height ? height : rows;
}

// The library's byte swapping of decoded samples of `bits` bits.
void swapSampleBytes(uint8_t *data, size_t bytes, int bits) {
  if (bits == 16) TIFFSwabArrayOfShort(reinterpret_cast<uint16_t *>(data), bytes / 2);
  if (bits == 32) TIFFSwabArrayOfLong(reinterpret_cast<uint32_t *>(data), bytes / 4);
  if (bits == 64) TIFFSwabArrayOfLong8(reinterpret_cast<uint64_t *>(data), bytes / 8);
}

// The layouts read in bands: strips, one plane, every step per row (no
// library RGBA conversion, which takes the whole image, and no untagged
// 32-bit words, whose kind the whole image decides).
bool stepsWorkOnRows(TIFF *tif, const Decode &d) {
  return !TIFFIsTiled(tif) && !d.throughRgba && d.planes == 1 && !d.untaggedWords;
}

bool TiffBands::open(int fd, long long fileSize, ImageMetadata *meta) {
  tif_ = openForReading(fd, &load_, fileSize);
  if (!tif_) {
    close(fd);
    return false;
  }
  decodeJpegAsRgb(tif_);
  TiffLayout l;
  if (!readLayout(tif_, nullptr, &l) || !planDecode(tif_, nullptr, l, &d_) ||
      !stepsWorkOnRows(tif_, d_))
    return false;
  direct_ = readsDirectly(d_);
  const size_t stageRowBytes = static_cast<size_t>(d_.bps) * l.w * d_.stageSpp / 8;
  if (!rowsMatch(tif_, nullptr, direct_ ? stageRowBytes : planeRowBytes(d_, l.w)) ||
      !dataCanHoldImage(tif_, nullptr, fileSize, l.h))
    return false;
  try {
    if (!direct_) decoded_.resize(planeRowBytes(d_, l.w));
    if (d_.stageSpp != d_.spp) stage_.resize(stageRowBytes);
  } catch (const std::bad_alloc &) {
    return false;
  }
  rawRows_ = readsStoredRows(tif_);
  stream_ = stripStreamFor(tif_, d_, &predictor_);
  rowsPerStrip_ = rowsPerStripOf(tif_, l.h);
  shape_ = emptyPixmap();
  shape_.width = static_cast<int>(l.w);
  shape_.height = static_cast<int>(l.h);
  shape_.spp = d_.spp;
  shape_.bps = d_.bps;
  if (meta) readTiffMetadata(tif_, meta);
  noteIgnoredImages();
  return true;
}

// The note the whole reader gives after the image, given at the open: the
// library's messages while the images are counted come after the rows' in
// the whole reader, and none of them is a row's reason for failing there.
void TiffBands::noteIgnoredImages() {
  const size_t warnings = load_.warnings.size();
  const bool hadError = !load_.firstError.empty();
  reportIgnoredImages(tif_, name_.c_str());
  countingWarnings_.assign(load_.warnings.begin() + warnings, load_.warnings.end());
  load_.warnings.resize(warnings);
  if (!hadError) load_.firstError.clear();
}

// Row row_ into `out`: decoded into place where the stored samples are the
// pixmap's, else decoded aside and converted, then the colour steps.
bool TiffBands::readRow(uint8_t *out) {
  uint8_t *stage = stage_.empty() ? out : stage_.data();
  uint8_t *decoded = direct_ ? stage : decoded_.data();
  if (!decodeRow(decoded)) return false;
  const size_t width = static_cast<size_t>(shape_.width);
  if (!direct_) convertRun(d_, decoded, stage, runLength(d_, width), 1);
  finishPixelColour(d_, stage, d_.bps, width, d_.stageSpp);
  if (stage != out) std::memcpy(out, stage, pixmapRowBytes(shape_));
  return true;
}

// How many of the next `most` rows lie one after the other in the file:
// those left in row_'s strip, and those of the strips that follow it
// directly.
uint32_t TiffBands::rowsStoredInOnePiece(uint32_t most) const {
  const uint64_t rowBytes = planeRowBytes(d_, static_cast<size_t>(shape_.width));
  uint32_t strip = row_ / rowsPerStrip_;
  uint32_t rows = std::min(most, rowsPerStrip_ - row_ % rowsPerStrip_);
  uint64_t end = TIFFGetStrileOffset(tif_, strip) + (row_ % rowsPerStrip_ + rows) * rowBytes;
  while (rows < most && (row_ + rows) % rowsPerStrip_ == 0 &&
         TIFFGetStrileOffset(tif_, ++strip) == end) {
    const uint32_t more = std::min(most - rows, rowsPerStrip_);
    rows += more;
    end += more * rowBytes;
  }
  return rows;
}

// A large strip of more than one row. (The library decodes a deflate strip
// of one row whole, with another inflater, which also checks the data's
// checksum: such strips stay with it.)
bool TiffBands::streamsStrip(uint32_t strip) const {
  const uint32_t first = strip * rowsPerStrip_;
  const uint32_t rows = std::min(rowsPerStrip_, static_cast<uint32_t>(shape_.height) - first);
  return rows > 1 && TIFFGetStrileByteCount(tif_, strip) > kLargeStripBytes;
}

// Row row_ as the library decodes it.
bool TiffBands::decodeRow(uint8_t *to) {
  if (rawRows_) return readStoredRows(to, 1);
  const uint32_t strip = row_ / rowsPerStrip_;
  if (stream_ && strip != libraryStrip_ && streamsStrip(strip)) return streamRow(to);
  return readScanline(row_, to);
}

// A row decoded by the library; a failure reported as the whole reader
// reports it.
bool TiffBands::readScanline(uint32_t row, uint8_t *to) {
  if (TIFFReadScanline(tif_, to, row, 0) >= 0) return true;
  reportFailure(name_.c_str(), "TIFF row %u cannot be decoded: %s", row,
                reasonOf(load_, "damaged data"));
  return false;
}

// Row row_ of a large strip, decoded here: the library's steps after the
// decoding are the byte swapping, then the predictor.
bool TiffBands::streamRow(uint8_t *to) {
  const uint32_t strip = row_ / rowsPerStrip_;
  if (strip != streamingStrip_) {
    streamingStrip_ = strip;
    if (!stream_->start(TIFFFileno(tif_), TIFFGetStrileOffset(tif_, strip),
                        TIFFGetStrileByteCount(tif_, strip)))
      return handStripToLibrary(strip, to);
  }
  const size_t bytes = planeRowBytes(d_, static_cast<size_t>(shape_.width));
  if (!stream_->next(to, bytes)) return handStripToLibrary(strip, to);
  if (TIFFIsByteSwapped(tif_)) swapSampleBytes(to, bytes, d_.fileBps);
  if (predictor_) undoHorizontalDifferences(to, bytes, d_.fileBps, predictor_);
  return true;
}

// A strip the decoder here gives up on at row row_ (damaged, cut short):
// the library decodes it from its first row again, and goes
// on with it, so that its rows and its failure, if any, are the library's
// own (this once, the library holds the strip whole).
bool TiffBands::handStripToLibrary(uint32_t strip, uint8_t *to) {
  libraryStrip_ = strip;
  std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize64(tif_)));
  for (uint32_t r = strip * rowsPerStrip_; r < row_; r++)
    if (!readScanline(r, row.data())) return false;
  return readScanline(row_, to);
}

// `rows` uncompressed rows from row_ on, stored one after the other, as the
// library would decode them.
bool TiffBands::readStoredRows(uint8_t *to, uint32_t rows) {
  const size_t rowBytes = planeRowBytes(d_, static_cast<size_t>(shape_.width));
  const size_t bytes = rowBytes * rows;
  const uint64_t at = TIFFGetStrileOffset(tif_, row_ / rowsPerStrip_) +
                      static_cast<uint64_t>(row_ % rowsPerStrip_) * rowBytes;
  size_t got = 0;
  while (got < bytes) {
    const ssize_t n = pread(TIFFFileno(tif_), to + got, bytes - got, static_cast<off_t>(at + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      reportFailure(name_.c_str(), "TIFF row %u cannot be decoded: %s",
                    row_ + static_cast<uint32_t>(got / rowBytes),
                    n < 0 ? std::strerror(errno) : "the file ends within its strip");
      return false;
    }
    got += static_cast<size_t>(n);
  }
  if (TIFFIsByteSwapped(tif_)) swapSampleBytes(to, bytes, d_.fileBps);
  return true;
}

}  // namespace

// A regular file only, opened by its name and read without mapping, as
// loadTIFF reads it; null, with nothing reported, for what loadTIFF would
// refuse or reads only whole.
std::unique_ptr<PixmapBandReader> openTIFFBands(const char *filename, ImageMetadata *meta) {
  const int fd = open(filename, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  const long long fileSize = regularFileSize(fd);
  if (fileSize < 0) {
    close(fd);
    return nullptr;
  }
  std::unique_ptr<TiffBands> bands(new TiffBands(filename));
  if (!bands->open(fd, fileSize, meta)) return nullptr;
  return bands;
}
