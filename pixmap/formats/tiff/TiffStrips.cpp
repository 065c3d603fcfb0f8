// Compressed TIFF strips made on several threads, written in order (see
// TiffStrips.h).
#include "TiffStrips.h"

#include <zlib.h>
#if TOVU_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "FailureReport.h"
#include "WriterThreads.h"

namespace {

template <typename T>
void differenceSamples(uint8_t *row, size_t bytesPerRow, int spp) {
  const size_t n = bytesPerRow / sizeof(T), stride = static_cast<size_t>(spp);
  for (size_t i = n; i-- > stride;) {
    T a, b;
    std::memcpy(&a, row + i * sizeof(T), sizeof(T));
    std::memcpy(&b, row + (i - stride) * sizeof(T), sizeof(T));
    const T d = static_cast<T>(a - b);
    std::memcpy(row + i * sizeof(T), &d, sizeof(T));
  }
}

// ---- a file of one strip in memory -------------------------------------------

// What the library writes into a scratch file: its bytes in memory.
struct MemoryFile {
  std::vector<uint8_t> bytes;
  uint64_t pos = 0;
};

tmsize_t memoryRead(thandle_t h, void *buf, tmsize_t size) {
  MemoryFile &f = *static_cast<MemoryFile *>(h);
  if (size <= 0 || f.pos >= f.bytes.size()) return 0;
  const size_t n = std::min<size_t>(static_cast<size_t>(size), f.bytes.size() - f.pos);
  std::memcpy(buf, f.bytes.data() + f.pos, n);
  f.pos += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t memoryWrite(thandle_t h, void *buf, tmsize_t size) {
  MemoryFile &f = *static_cast<MemoryFile *>(h);
  if (size <= 0) return 0;
  try {
    const size_t n = static_cast<size_t>(size);
    if (f.bytes.size() < f.pos + n) f.bytes.resize(f.pos + n);
    std::memcpy(f.bytes.data() + f.pos, buf, n);
  } catch (const std::bad_alloc &) {
    return 0;
  }
  f.pos += static_cast<uint64_t>(size);
  return size;
}

toff_t memorySeek(thandle_t h, toff_t off, int whence) {
  MemoryFile &f = *static_cast<MemoryFile *>(h);
  const int64_t base = whence == SEEK_CUR   ? static_cast<int64_t>(f.pos)
                       : whence == SEEK_END ? static_cast<int64_t>(f.bytes.size())
                                            : 0;
  const int64_t to = base + static_cast<int64_t>(off);
  if (to < 0) return static_cast<toff_t>(-1);
  f.pos = static_cast<uint64_t>(to);
  return f.pos;
}

int memoryClose(thandle_t) { return 0; }
toff_t memorySize(thandle_t h) { return static_cast<MemoryFile *>(h)->bytes.size(); }
int memoryMapNothing(thandle_t, void **, toff_t *) { return 0; }
void memoryUnmapNothing(thandle_t, void *, toff_t) {}

// The scratch files say nothing: a strip that cannot be made is reported
// once, by the calling thread.
int quietHandler(TIFF *, void *, const char *, const char *, va_list) { return 1; }

// The layout the strips share: the tags of the file that shape how a strip
// is compressed.
struct StripLayout {
  TovuPixmap shape;
  size_t rowBytes = 0;
  uint32_t rowsPerStrip = 1;
  uint32_t strips = 0;
  uint16_t predictor = PREDICTOR_NONE;
  TiffCompression compression = TiffCompression::deflate;
};

// ---- one thread's strips ---------------------------------------------------------

class StripMaker {
public:
  explicit StripMaker(const StripLayout &layout) : layout_(layout) {}
  ~StripMaker() {
#if TOVU_HAVE_LIBDEFLATE
    if (compressor_) libdeflate_free_compressor(compressor_);
#endif
  }
  StripMaker(const StripMaker &) = delete;
  StripMaker &operator=(const StripMaker &) = delete;

  // Strip `s` compressed into `out`: done, rowsStopped, or noMemory when
  // the compressor fails.
  TiffStripsResult make(PixmapRowSource &rows, uint32_t s, std::vector<uint8_t> &out) {
    const uint32_t first = s * layout_.rowsPerStrip;
    const uint32_t end = std::min<uint32_t>(static_cast<uint32_t>(layout_.shape.height),
                                            first + layout_.rowsPerStrip);
    return layout_.compression == TiffCompression::lzw ? byLibrary(rows, first, end, out)
                                                       : deflated(rows, first, end, out);
  }

private:
  // The strip's rows, differenced, one after another in `raw_`.
  bool gather(PixmapRowSource &rows, uint32_t first, uint32_t end) {
    const size_t n = layout_.rowBytes;
    raw_.resize(static_cast<size_t>(end - first) * n);
    scratch_.resize(n);
    for (uint32_t y = first; y < end; y++) {
      const uint8_t *in = rows.row(static_cast<int>(y));
      if (!in) return false;
      uint8_t *to = raw_.data() + static_cast<size_t>(y - first) * n;
      std::memcpy(to, in, n);
      if (layout_.predictor != PREDICTOR_NONE)
        predictTiffRow(to, n, layout_.shape.spp, layout_.shape.bps, scratch_.data());
    }
    return true;
  }

  // One zlib stream of the strip's rows: by zlib at the level the library
  // uses by default, or where it is built in by libdeflate, no larger. The
  // library itself hands a strip it is given whole (a strip of one row, from
  // a scanline writer) to libdeflate at level 7, so such strips are made so
  // too, the library's own bytes. Longer strips, which the library gives to
  // zlib a row at a time, take level 10, the first of libdeflate's levels
  // whose files came out no larger than zlib's on every picture tried (7 to
  // 9 made a noisy 24-megapixel picture 0.4 % larger, a 16-bit one 1 %), at
  // about zlib's speed on one core.
  TiffStripsResult deflated(PixmapRowSource &rows, uint32_t first, uint32_t end,
                            std::vector<uint8_t> &out) {
    if (!gather(rows, first, end)) return TiffStripsResult::rowsStopped;
#if TOVU_HAVE_LIBDEFLATE
    if (!compressor_) compressor_ = libdeflate_alloc_compressor(libdeflateLevel());
    if (!compressor_) return TiffStripsResult::noMemory;
    out.resize(libdeflate_zlib_compress_bound(compressor_, raw_.size()));
    const size_t made =
        libdeflate_zlib_compress(compressor_, raw_.data(), raw_.size(), out.data(), out.size());
    if (made == 0) return TiffStripsResult::noMemory;
    out.resize(made);
    return TiffStripsResult::done;
#else
    uLongf size = compressBound(static_cast<uLong>(raw_.size()));
    out.resize(size);
    if (compress2(out.data(), &size, raw_.data(), static_cast<uLong>(raw_.size()), kZlibLevel) !=
        Z_OK)
      return TiffStripsResult::noMemory;
    out.resize(size);
    return TiffStripsResult::done;
#endif
  }

  // The strip as the library compresses it, row by row as a scanline
  // writer hands it over, in a file of that one strip held in memory.
  TiffStripsResult byLibrary(PixmapRowSource &rows, uint32_t first, uint32_t end,
                             std::vector<uint8_t> &out) {
    const TovuPixmap &p = layout_.shape;
    MemoryFile file;
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (!options) return TiffStripsResult::noMemory;
    TIFFOpenOptionsSetErrorHandlerExtR(options, quietHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quietHandler, nullptr);
    TIFF *tif =
        TIFFClientOpenExt("strip", "w", &file, memoryRead, memoryWrite, memorySeek, memoryClose,
                          memorySize, memoryMapNothing, memoryUnmapNothing, options);
    TIFFOpenOptionsFree(options);
    if (!tif) return TiffStripsResult::noMemory;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(p.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, end - first);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.spp);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bps);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.spp > 2 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    if (p.bps == 32) TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, layout_.predictor);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, end - first);
    TiffStripsResult result = TiffStripsResult::done;
    const size_t n = layout_.rowBytes;
    raw_.resize(n);
    for (uint32_t y = first; y < end && result == TiffStripsResult::done; y++) {
      const uint8_t *in = rows.row(static_cast<int>(y));
      if (!in) {
        result = TiffStripsResult::rowsStopped;
        break;
      }
      // The library's predictor differences the row in place.
      std::memcpy(raw_.data(), in, n);
      if (TIFFWriteScanline(tif, raw_.data(), y - first, 0) < 0)
        result = TiffStripsResult::noMemory;
    }
    if (result == TiffStripsResult::done && TIFFFlushData(tif) != 1)
      result = TiffStripsResult::noMemory;
    if (result == TiffStripsResult::done) {
      int err = 0;
      const uint64_t at = TIFFGetStrileOffsetWithErr(tif, 0, &err);
      const uint64_t size = TIFFGetStrileByteCountWithErr(tif, 0, &err);
      if (err || at > file.bytes.size() || size > file.bytes.size() - at)
        result = TiffStripsResult::noMemory;
      else
        out.assign(file.bytes.begin() + static_cast<long>(at),
                   file.bytes.begin() + static_cast<long>(at + size));
    }
    TIFFCleanup(tif);
    return result;
  }

#if TOVU_HAVE_LIBDEFLATE
  int libdeflateLevel() const { return layout_.rowsPerStrip == 1 ? 7 : 10; }
#else
  static constexpr int kZlibLevel = 6;
#endif

  const StripLayout &layout_;
  std::vector<uint8_t> raw_, scratch_;
#if TOVU_HAVE_LIBDEFLATE
  libdeflate_compressor *compressor_ = nullptr;
#endif
};

// ---- the strips of one image -------------------------------------------------

struct Strip {
  std::vector<uint8_t> data;
  bool ready = false;
};

// The shared state of one image's threads. Each takes the next strip and
// makes it; strips are taken at most `window` ahead of the one to be
// written, which keeps the memory to a few strips. The calling thread also
// writes the strips in order as they become ready. As strips are made, the
// rows that no strip still to be made reads are let go.
class StripJob {
public:
  StripJob(TIFF *tif, PixmapRowSource &rows, const StripLayout &layout, int threads)
      : tif_(tif),
        rows_(rows),
        layout_(layout),
        strips_(layout.strips),
        window_(static_cast<uint32_t>(threads) + 4) {}

  // A helper thread's share: strips made until none is left to take.
  void help() {
    try {
      StripMaker maker(layout_);
      std::unique_lock<std::mutex> lock(mutex_);
      for (;;) {
        changed_.wait(lock, [&] { return !mayWait(); });
        if (!takeAndMake(maker, lock)) return;
      }
    } catch (const std::bad_alloc &) {
      fail(TiffStripsResult::noMemory);
    }
  }

  // The calling thread's share: every strip written in order, made here
  // too while the next is not ready.
  TiffStripsResult writeAll() {
    try {
      StripMaker maker(layout_);
      for (uint32_t s = 0; s < layout_.strips; s++) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (result_ == TiffStripsResult::done && !strips_[s].ready) {
          if (!canTake())
            changed_.wait(lock);
          else
            takeAndMake(maker, lock);
        }
        if (result_ != TiffStripsResult::done) return result_;
        std::vector<uint8_t> data;
        data.swap(strips_[s].data);
        lock.unlock();
        if (TIFFWriteRawStrip(tif_, s, data.data(), static_cast<tmsize_t>(data.size())) !=
            static_cast<tmsize_t>(data.size())) {
          reportLine("failed a strip write (%u)\n", static_cast<unsigned>(s));
          fail(TiffStripsResult::writeFailed);
          return TiffStripsResult::writeFailed;
        }
        lock.lock();
        written_ = s + 1;
        changed_.notify_all();
      }
    } catch (const std::bad_alloc &) {
      fail(TiffStripsResult::noMemory);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return result_;
  }

  void fail(TiffStripsResult why) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (result_ == TiffStripsResult::done) result_ = why;
    changed_.notify_all();
  }

private:
  bool canTake() const { return next_ < layout_.strips && next_ < written_ + window_; }

  // True while a helper has nothing to do but wait.
  bool mayWait() const {
    return result_ == TiffStripsResult::done && next_ < layout_.strips && !canTake();
  }

  // Takes the next strip and makes it with the lock released; false when
  // there is none to take or the work has failed.
  bool takeAndMake(StripMaker &maker, std::unique_lock<std::mutex> &lock) {
    if (result_ != TiffStripsResult::done || !canTake()) return false;
    const uint32_t s = next_++;
    lock.unlock();
    std::vector<uint8_t> data;
    const TiffStripsResult made = maker.make(rows_, s, data);
    lock.lock();
    if (made != TiffStripsResult::done) {
      if (result_ == TiffStripsResult::done) result_ = made;
      changed_.notify_all();
      return false;
    }
    strips_[s].data.swap(data);
    strips_[s].ready = true;
    letRowsGo();
    changed_.notify_all();
    return true;
  }

  // Called with the lock held, after a strip is made.
  void letRowsGo() {
    while (made_ < layout_.strips && strips_[made_].ready) made_++;
    const uint64_t needed = std::min<uint64_t>(static_cast<uint64_t>(made_) * layout_.rowsPerStrip,
                                               static_cast<uint64_t>(layout_.shape.height));
    if (needed <= released_) return;
    released_ = needed;
    rows_.rowsDone(static_cast<int>(needed));
  }

  TIFF *tif_;
  PixmapRowSource &rows_;
  const StripLayout &layout_;
  std::vector<Strip> strips_;
  const uint32_t window_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint32_t next_ = 0, written_ = 0, made_ = 0;
  uint64_t released_ = 0;
  TiffStripsResult result_ = TiffStripsResult::done;
};

}  // namespace

void predictTiffRow(uint8_t *row, size_t bytesPerRow, int spp, int bps, uint8_t *scratch) {
  if (bps == 8) return differenceSamples<uint8_t>(row, bytesPerRow, spp);
  if (bps == 16) return differenceSamples<uint16_t>(row, bytesPerRow, spp);
  // Floats: byte k of every sample's value, counted from the most
  // significant, goes to the k-th quarter of the row.
  const size_t count = bytesPerRow / 4;
  std::memcpy(scratch, row, bytesPerRow);
  for (size_t i = 0; i < count; i++) {
    uint32_t v;
    std::memcpy(&v, scratch + 4 * i, 4);
    for (size_t k = 0; k < 4; k++) row[k * count + i] = static_cast<uint8_t>(v >> (24 - 8 * k));
  }
  differenceSamples<uint8_t>(row, bytesPerRow, spp);
}

TiffStripsResult writeCompressedStrips(TIFF *tif, PixmapRowSource &rows,
                                       TiffCompression compression, int threads) {
  StripLayout layout;
  layout.shape = rows.shape();
  layout.rowBytes = pixmapRowBytes(layout.shape);
  layout.compression = compression;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &layout.rowsPerStrip);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &layout.predictor);
  layout.rowsPerStrip = std::max<uint32_t>(1, layout.rowsPerStrip);
  const uint32_t height = static_cast<uint32_t>(std::max(0, layout.shape.height));
  layout.strips = height / layout.rowsPerStrip + (height % layout.rowsPerStrip != 0);
  if (layout.strips == 0) return TiffStripsResult::done;
  // zlib counts a strip's bytes in 32 bits.
  if (static_cast<uint64_t>(layout.rowBytes) * layout.rowsPerStrip > (1u << 31))
    return TiffStripsResult::noMemory;
  const int wanted =
      static_cast<int>(std::min<uint32_t>(layout.strips, std::max(1, writerThreads(threads))));
  std::unique_ptr<StripJob> made;
  try {
    made.reset(new StripJob(tif, rows, layout, wanted));
  } catch (const std::bad_alloc &) {
    return TiffStripsResult::noMemory;
  }
  StripJob &job = *made;
  std::vector<std::thread> helpers;
  for (int t = 1; t < wanted; t++) {
    try {
      helpers.emplace_back([&job] { job.help(); });
    } catch (const std::exception &) {
      break;  // the threads started, this one among them, share the strips
    }
  }
  const TiffStripsResult result = job.writeAll();
  if (result != TiffStripsResult::done) job.fail(result);
  for (std::thread &t : helpers) t.join();
  return result;
}
