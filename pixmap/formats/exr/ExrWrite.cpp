// Writing OpenEXR files through the OpenEXR library: a scanline file with
// ZIP compression, half samples unless float ones are asked for; 8-bit and
// 16-bit samples become their values in 0..1.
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
#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "ExrInternal.h"
#include "FailureReport.h"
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

// Rows y0 .. y0 + rows - 1 of the pixmap as the file's samples, interleaved
// as in the pixmap.
template <typename Sample>
void fillBand(TovuPixmap p, int y0, int rows, std::vector<Sample> &band) {
  const int64_t first = static_cast<int64_t>(y0) * p.width * p.spp;
  const int64_t count = static_cast<int64_t>(rows) * p.width * p.spp;
  for (int64_t i = 0; i < count; ++i) band[i] = Sample(readSample(p.data, p.bps, first + i));
}

void writeExr(TovuPixmap p, FILE *fp, const char *shownName, bool asFloat, int threads) {
  FileOutput out(fp, shownName);
  Imf::Header header(p.width, p.height);
  header.compression() = Imf::ZIP_COMPRESSION;
  const Imf::PixelType type = asFloat ? Imf::FLOAT : Imf::HALF;
  const char *const *names = channelNamesFor(p.spp);
  for (int i = 0; i < p.spp; ++i) header.channels().insert(names[i], Imf::Channel(type));
  Imf::OutputFile file(out, header, threads);
  const int kBandRows = kBandRowsPerThread * std::max(1, threads);

  const size_t sampleBytes = asFloat ? sizeof(float) : sizeof(Imath::half);
  const size_t xStride = sampleBytes * p.spp, yStride = xStride * static_cast<size_t>(p.width);
  const size_t bandSamples = static_cast<size_t>(p.width) * p.spp * kBandRows;
  std::vector<float> floats;
  std::vector<Imath::half> halves;
  if (!asFloat)
    halves.resize(bandSamples);
  else if (p.bps != 32)
    floats.resize(bandSamples);
  for (int y0 = 0; y0 < p.height; y0 += kBandRows) {
    const int rows = std::min(kBandRows, p.height - y0);
    const char *base;
    if (!asFloat) {
      fillBand(p, y0, rows, halves);
      base = reinterpret_cast<const char *>(halves.data());
    } else if (p.bps != 32) {
      fillBand(p, y0, rows, floats);
      base = reinterpret_cast<const char *>(floats.data());
    } else {
      base = reinterpret_cast<const char *>(p.data) + yStride * y0;
    }
    // The slices address row y0 of the file at `base`.
    Imf::FrameBuffer frame;
    for (int i = 0; i < p.spp; ++i)
      frame.insert(names[i], Imf::Slice::Make(type, base + sampleBytes * i, Imath::V2i(0, y0),
                                              p.width, rows, xStride, yStride));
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
    writeExr(p, out, shownName, opts.exrFloat,
             opts.threads > 0 ? opts.threads : Imf::globalThreadCount());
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
