// Writing OpenEXR files through the OpenEXR library: a scanline file with
// ZIP compression, half samples unless float ones are asked for; 8-bit and
// 16-bit samples become their values in 0..1, colour premultiplied by alpha
// as the format stores it, and the windows of an EXR file read kept.
//
// The library reports every problem by throwing; every throw is caught here
// and becomes one line naming the file.
#include "PixFormats.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfOutputFile.h>
#include <half.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "ExrInternal.h"
#include "FailureReport.h"
#include "ImageMetadata.h"
#include "PixelSamples.h"
#include "TovuAssert.h"

using exrfile::initialiseLibrary;
using exrfile::oneLine;
using exrfile::systemWords;

namespace {

// An open stdio stream as the library's output; positions count from where
// the stream stood when the writer took it.
class FileOutput : public Imf::OStream {
public:
  FileOutput(FILE *fp, const char *name) : Imf::OStream(name), fp_(fp) {
    off_t at = ftello(fp);
    start_ = at < 0 ? 0 : at;
  }
  void write(const char c[], int n) override {
    errno = 0;
    if (n < 0 || std::fwrite(c, 1, static_cast<size_t>(n), fp_) != static_cast<size_t>(n))
      throw std::runtime_error("cannot write: " + systemWords(errno));
  }
  uint64_t tellp() override {
    off_t at = ftello(fp_);
    if (at < 0) throw std::runtime_error("cannot tell the write position: " + systemWords(errno));
    return static_cast<uint64_t>(at - start_);
  }
  void seekp(uint64_t pos) override {
    if (fseeko(fp_, start_ + static_cast<off_t>(pos), SEEK_SET))
      throw std::runtime_error("cannot seek in the output: " + systemWords(errno));
  }

private:
  FILE *fp_;
  off_t start_;
};

const char *const kGreyChannels[] = {"Y", "A"};
const char *const kColourChannels[] = {"R", "G", "B", "A"};

const char *const *channelNamesFor(int spp) { return spp <= 2 ? kGreyChannels : kColourChannels; }

// Rows written per call, for each thread compressing: four blocks of 16
// rows each. A copy of that many rows in the file's sample type is all the
// extra memory the writer takes.
constexpr int kBandRowsPerThread = 64;

// The pixels of the pixmap that the file holds: columns x0 .. x0 + cols - 1
// of rows y0 .. y0 + rows - 1, as the file's samples, interleaved as in the
// pixmap. EXR colour is premultiplied by alpha, so with an alpha channel
// each colour sample is multiplied by its pixel's alpha (in double, rounded
// once), unless that alpha is not finite, where the colour stays as it is.
template <typename Sample>
void fillBand(TovuPixmap p, int x0, int y0, int cols, int rows, std::vector<Sample> &band) {
  const bool alpha = p.spp == 2 || p.spp == 4;
  size_t at = 0;
  for (int y = y0; y < y0 + rows; ++y) {
    int64_t i = (static_cast<int64_t>(y) * p.width + x0) * p.spp;
    for (int x = 0; x < cols; ++x, i += p.spp) {
      const float a = alpha ? readSample(p.data, p.bps, i + p.spp - 1) : 1.0f;
      const bool scale = alpha && std::isfinite(a);
      for (int c = 0; c < p.spp; ++c) {
        const float v = readSample(p.data, p.bps, i + c);
        band[at++] =
            Sample(scale && c < p.spp - 1 ? static_cast<float>(static_cast<double>(v) * a) : v);
      }
    }
  }
}

// The windows of the file: those the picture was read with, when it is
// still their size, else the picture's own frame at (0, 0). Only the pixels
// of the data window that lie in the display window are written.
void windowsOf(TovuPixmap p, const SaveOptions &opts, Imath::Box2i &shown, Imath::Box2i &data) {
  shown = Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(p.width - 1, p.height - 1));
  data = shown;
  const ImageMetadata *meta = opts.metadata;
  if (!meta || !meta->hasExrWindows) return;
  const int *d = meta->exrDisplayWindow, *w = meta->exrDataWindow;
  if (static_cast<long long>(d[2]) - d[0] + 1 != p.width ||
      static_cast<long long>(d[3]) - d[1] + 1 != p.height)
    return;
  const Imath::Box2i kept(Imath::V2i(std::max(d[0], w[0]), std::max(d[1], w[1])),
                          Imath::V2i(std::min(d[2], w[2]), std::min(d[3], w[3])));
  shown = Imath::Box2i(Imath::V2i(d[0], d[1]), Imath::V2i(d[2], d[3]));
  // A data window outside the display window held nothing of the picture;
  // the file needs one pixel at least.
  data = kept.isEmpty() ? Imath::Box2i(shown.min, shown.min) : kept;
}

void writeExr(TovuPixmap p, FILE *fp, const char *shownName, const SaveOptions &opts, int threads) {
  FileOutput out(fp, shownName);
  Imath::Box2i shown, data;
  windowsOf(p, opts, shown, data);
  Imf::Header header(shown, data);
  header.compression() = Imf::ZIP_COMPRESSION;
  const bool asFloat = opts.exrFloat;
  const Imf::PixelType type = asFloat ? Imf::FLOAT : Imf::HALF;
  const char *const *names = channelNamesFor(p.spp);
  for (int i = 0; i < p.spp; ++i) header.channels().insert(names[i], Imf::Channel(type));
  Imf::OutputFile file(out, header, threads);
  const int kBandRows = kBandRowsPerThread * std::max(1, threads);

  // The data window's place in the pixmap.
  const int x0 = data.min.x - shown.min.x, cols = data.max.x - data.min.x + 1;
  const int top = data.min.y - shown.min.y, height = data.max.y - data.min.y + 1;
  const bool alpha = p.spp == 2 || p.spp == 4;
  // Float samples without alpha go to the library from the pixmap itself.
  const bool asStored = asFloat && p.bps == 32 && !alpha;
  const size_t sampleBytes = asFloat ? sizeof(float) : sizeof(Imath::half);
  const size_t xStride = sampleBytes * p.spp;
  const size_t bandSamples = static_cast<size_t>(cols) * p.spp * kBandRows;
  std::vector<float> floats;
  std::vector<Imath::half> halves;
  if (!asFloat)
    halves.resize(bandSamples);
  else if (!asStored)
    floats.resize(bandSamples);
  for (int r0 = 0; r0 < height; r0 += kBandRows) {
    const int rows = std::min(kBandRows, height - r0);
    const char *base;
    size_t yStride = xStride * static_cast<size_t>(cols);
    if (!asFloat) {
      fillBand(p, x0, top + r0, cols, rows, halves);
      base = reinterpret_cast<const char *>(halves.data());
    } else if (!asStored) {
      fillBand(p, x0, top + r0, cols, rows, floats);
      base = reinterpret_cast<const char *>(floats.data());
    } else {
      yStride = xStride * static_cast<size_t>(p.width);
      base = reinterpret_cast<const char *>(p.data) + yStride * (top + r0) + xStride * x0;
    }
    // The slices address the band's first pixel, (data.min.x, row), at `base`.
    Imf::FrameBuffer frame;
    for (int i = 0; i < p.spp; ++i)
      frame.insert(names[i], Imf::Slice::Make(type, base + sampleBytes * i,
                                              Imath::V2i(data.min.x, data.min.y + r0), cols, rows,
                                              xStride, yStride));
    file.setFrameBuffer(frame);
    file.writePixels(rows);
  }
}

}  // namespace

bool saveEXR(TovuPixmap p, FILE *out, const char *shownName, const SaveOptions &opts) {
  TOVU_ASSERT(p.bps == 8 || p.bps == 16 || p.bps == 32);
  TOVU_ASSERT(p.spp >= 1 && p.spp <= 4);
  if (!out) {
    reportLine("File open error:%s\n", shownName);
    return false;
  }
  initialiseLibrary();
  try {
    // The file is complete once the library's writer is gone: it writes the
    // table of row offsets as it closes.
    writeExr(p, out, shownName, opts, opts.threads > 0 ? opts.threads : Imf::globalThreadCount());
  } catch (const std::bad_alloc &) {
    reportFailure(shownName, "no memory to write the EXR file");
    return false;
  } catch (const std::exception &e) {
    reportFailure(shownName, "%s", oneLine(e.what()).c_str());
    return false;
  }
  // A failed write in the library's closing step is not thrown to us; the
  // stream's error flag keeps it.
  if (std::fflush(out) != 0 || std::ferror(out)) {
    reportSystemFailure(shownName, "cannot write", errno);
    return false;
  }
  return true;
}
