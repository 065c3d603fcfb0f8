// JPEG files read in bands, through the decoder the whole reader
// (JpegRead.cpp) uses.
#include "PixFormats.h"

#include <fcntl.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>  // before jpeglib.h, which uses FILE and size_t
#include <memory>
#include <vector>

#include <jpeglib.h>

#include "FailureReport.h"
#include "InputFile.h"
#include "JpegDecode.h"

using namespace jpegread;

namespace {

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

std::unique_ptr<PixmapBandReader> openJPGBands(const char *filename, ImageMetadata *meta) {
  std::unique_ptr<JpegBands> bands(new JpegBands(filename, meta));
  if (!bands->open()) return nullptr;
  return std::unique_ptr<PixmapBandReader>(bands.release());
}
