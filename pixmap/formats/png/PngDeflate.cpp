

// Bands of PNG rows filtered and deflated on several threads, joined into
// one zlib stream (see PngDeflate.h).
#include "PngDeflate.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "WriterThreads.h"

namespace {

// ---- filters ---------------------------------------------------------------

enum Filter : uint8_t { none = 0, sub = 1, up = 2, average = 3, paeth = 4 };

uint8_t paethPredictor(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Row `x` filtered with `f` against the row above, `above`, into `out`.
void filterRow(Filter f, const uint8_t *x, const uint8_t *above, size_t n, size_t bpp,
               uint8_t *out) {
  switch (f) {
    case none: std::copy(x, x + n, out); break;
    case sub:
      for (size_t i = 0; i < n; i++) out[i] = x[i] - (i >= bpp ? x[i - bpp] : 0);
      break;
    case up:
      for (size_t i = 0; i < n; i++) out[i] = x[i] - above[i];
      break;
    case average:
      for (size_t i = 0; i < n; i++)
        out[i] = x[i] - ((static_cast<int>(i >= bpp ? x[i - bpp] : 0) + above[i]) >> 1);
      break;
    case paeth:
      for (size_t i = 0; i < n; i++) {
        const int a = i >= bpp ? x[i - bpp] : 0, c = i >= bpp ? above[i - bpp] : 0;
        out[i] = x[i] - paethPredictor(a, above[i], c);
      }
      break;
  }
}

// The adaptive rule's measure: the sum of the bytes read as signed values,
// without their signs.
unsigned long long signedByteSum(const uint8_t *b, size_t n) {
  unsigned long long sum = 0;
  for (size_t i = 0; i < n; i++) sum += b[i] < 128 ? b[i] : 256 - b[i];
  return sum;
}

// Writes the filter byte and the row filtered with the filter of least
// measure (the first of them on a tie) to `out` (1 + n bytes). `trial` holds
// n bytes.
void filterRowAdaptively(const uint8_t *x, const uint8_t *above, size_t n, size_t bpp, uint8_t *out,
                         uint8_t *trial) {
  out[0] = none;
  std::copy(x, x + n, out + 1);
  unsigned long long best = signedByteSum(x, n);
  for (Filter f : {sub, up, average, paeth}) {
    filterRow(f, x, above, n, bpp, trial);
    const unsigned long long sum = signedByteSum(trial, n);
    if (sum < best) {
      best = sum;
      out[0] = f;
      std::copy(trial, trial + n, out + 1);
    }
  }
}

// ---- bands -----------------------------------------------------------------

struct Band {
  int first = 0, end = 0;  // rows [first, end)
  std::vector<uint8_t> deflated;
  uLong adler = 1;
  size_t filteredBytes = 0;
  bool ready = false;
};

constexpr size_t kWindowBytes = 32768;

// The rows before a band's first whose filtered bytes start its deflate
// history: as many as a 32 KB window holds.
int historyRows(const PngRows &rows, int first) {
  return std::min(first, static_cast<int>(kWindowBytes / (rows.rowBytes + 1) + 1));
}

// The first row a band reads: its history, and the row its history's first
// row is filtered against.
int firstRowNeeded(const PngRows &rows, int first) {
  const int from = first - historyRows(rows, first);
  return from > 0 ? from - 1 : 0;
}

// What one thread keeps between bands.
struct BandCompressor {
  z_stream zs{};
  bool started = false;
  std::vector<uint8_t> filtered, dictionary, output, trial, above, scratch;
  size_t made = 0;  // bytes of `output` in use

  ~BandCompressor() {
    if (started) deflateEnd(&zs);
  }

  bool start(int level) {
    // Raw deflate: the zlib header and checksum are written around the
    // joined bands. Filtered rows favour short matches, as libraries that
    // write PNG choose.
    started = deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_FILTERED) == Z_OK;
    return started;
  }

  // Filters rows [first, end) into `out` (1 + rowBytes bytes each); `above`
  // holds the row before `first` on entry and row end - 1 on return. False
  // when the rows stop coming.
  bool filterRows(const PngRows &rows, int first, int end, bool filter, uint8_t *out) {
    const size_t n = rows.rowBytes;
    for (int y = first; y < end; y++, out += n + 1) {
      const uint8_t *r = rows.row(y, scratch.data());
      if (!r) return false;
      if (filter) {
        filterRowAdaptively(r, above.data(), n, static_cast<size_t>(rows.bytesPerPixel), out,
                            trial.data());
      } else {
        out[0] = none;
        std::copy(r, r + n, out + 1);
      }
      std::copy(r, r + n, above.begin());
    }
    return true;
  }

  // Filters and deflates the band's rows one at a time: done, or noMemory
  // when zlib fails, or rowsStopped. The deflate history starts from the
  // filtered rows before the band (as much as a 32 KB window holds), so
  // that matches reach across band boundaries as in a single stream.
  // `alone`: the band is the image's only one, so each row is let go as
  // soon as it is filtered (PngRows::rowsDone).
  PngDeflateResult compress(const PngRows &rows, Band &band, bool last, bool filter,
                            bool alone = false) {
    const size_t n = rows.rowBytes;
    const int history = historyRows(rows, band.first);
    trial.resize(n);
    scratch.resize(n);
    above.assign(n, 0);
    const int from = band.first - history;
    if (from > 0) {
      const uint8_t *r = rows.row(from - 1, scratch.data());
      if (!r) return PngDeflateResult::rowsStopped;
      std::copy(r, r + n, above.begin());
    }
    dictionary.resize(static_cast<size_t>(history) * (n + 1));
    if (!filterRows(rows, from, band.first, filter, dictionary.data()))
      return PngDeflateResult::rowsStopped;
    if (deflateReset(&zs) != Z_OK) return PngDeflateResult::noMemory;
    const size_t kept = std::min(kWindowBytes, dictionary.size());
    if (kept > 0 && deflateSetDictionary(&zs, dictionary.data() + dictionary.size() - kept,
                                         static_cast<uInt>(kept)) != Z_OK)
      return PngDeflateResult::noMemory;
    filtered.resize(n + 1);
    band.adler = 1;
    band.filteredBytes = 0;
    made = 0;
    for (int y = band.first; y < band.end; y++) {
      if (!filterRows(rows, y, y + 1, filter, filtered.data()))
        return PngDeflateResult::rowsStopped;
      band.adler = adler32(band.adler, filtered.data(), static_cast<uInt>(n + 1));
      band.filteredBytes += n + 1;
      if (!deflateInput(filtered.data(), n + 1, Z_NO_FLUSH)) return PngDeflateResult::noMemory;
      if (alone && rows.rowsDone) rows.rowsDone(y + 1);
    }
    // A band other than the last ends on a byte boundary with no final
    // block, so that the next band's stream continues it.
    if (!deflateInput(nullptr, 0, last ? Z_FINISH : Z_FULL_FLUSH))
      return PngDeflateResult::noMemory;
    band.deflated.assign(output.begin(), output.begin() + static_cast<long>(made));
    return PngDeflateResult::done;
  }

  // Deflates `size` bytes onto the `made` bytes of `output`, which grows as
  // needed (it stays with the thread; the band keeps a copy of its bytes).
  bool deflateInput(const uint8_t *data, size_t size, int flush) {
    zs.next_in = const_cast<uint8_t *>(data);
    zs.avail_in = static_cast<uInt>(size);
    for (;;) {
      if (output.size() - made < 64 * 1024) output.resize(output.size() + 256 * 1024);
      zs.next_out = output.data() + made;
      zs.avail_out = static_cast<uInt>(output.size() - made);
      const int rc = deflate(&zs, flush);
      made = output.size() - zs.avail_out;
      if (rc == Z_STREAM_ERROR) return false;
      if (rc == Z_STREAM_END) return true;
      // Done when all input is taken and deflate left output space free.
      if (flush != Z_FINISH && zs.avail_in == 0 && zs.avail_out > 0) return true;
    }
  }
};

int levelOf(int level) { return level < 0 || level > 9 ? 6 : level; }

// The two bytes before the deflate data: 32 KB window, the level's class.
void appendZlibHeader(std::vector<uint8_t> &out, int level) {
  const int cmf = 0x78;
  const int levelClass = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  int flg = levelClass << 6;
  flg += 31 - (cmf * 256 + flg) % 31;
  out.push_back(cmf);
  out.push_back(static_cast<uint8_t>(flg));
}

void appendBigEndian32(std::vector<uint8_t> &out, uLong v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Filtered bytes per deflated byte in a sample of rows (PngRows::sampleFirst);
// 1 when zlib fails, rowsStopped when the rows stop coming.
PngDeflateResult compressionRatio(const PngRows &rows, int level, double &ratio) {
  ratio = 1;
  BandCompressor compressor;
  if (!compressor.start(level)) return PngDeflateResult::done;
  Band sample;
  sample.first =
      rows.sampleFirst >= 0 ? std::min(rows.sampleFirst, rows.height - 1) : rows.height / 2;
  sample.end =
      std::min<int>(rows.height, sample.first + static_cast<int>(65536 / (rows.rowBytes + 1) + 1));
  const PngDeflateResult made = compressor.compress(rows, sample, true, level > 0);
  if (made == PngDeflateResult::rowsStopped) return made;
  if (made == PngDeflateResult::done)
    ratio = static_cast<double>(sample.filteredBytes) /
            static_cast<double>(std::max<size_t>(1, sample.deflated.size()));
  return PngDeflateResult::done;
}

// Rows per band: enough bands for every thread to have four (so that threads
// finishing early find work), each large enough that filtering the rows of
// its history again costs little, and that the flush and the code tables
// that every band adds (some 40 to 100 bytes) stay well under 1 % of what it
// deflates to: at least 16 KB of deflated data, by the sample's ratio, since
// the sample (the first rows, in a banded run) may compress worse than the
// rest (a 4-megapixel grey picture whose first rows compressed 11:1 and its
// middle 46:1 came out 2.5 % larger at 4 KB than from its middle's ratio; at
// 16 KB 0.1 %).
// Zero when the rows stop coming while the sample is taken.
int rowsPerBand(const PngRows &rows, int level, int threads) {
  const size_t total = static_cast<size_t>(rows.height) * (rows.rowBytes + 1);
  const size_t smallest = 64 * 1024, largest = 1024 * 1024;
  if (threads == 1 || total < 2 * smallest) return rows.height;
  size_t target = std::min(largest, std::max(smallest, total / (4 * threads)));
  double ratio = 1;
  if (compressionRatio(rows, level, ratio) == PngDeflateResult::rowsStopped) return 0;
  target = std::max(target, static_cast<size_t>(16384 * ratio));
  const size_t bands = std::max<size_t>(1, total / target);
  return static_cast<int>((static_cast<size_t>(rows.height) + bands - 1) / bands);
}

// The shared state of one image's threads. Each takes the next band, makes
// it, and then writes every band that is ready in order, unless another
// thread is writing; bands are taken at most `window` ahead of the one to
// be written, which keeps the memory to a few bands. As bands are made, the
// rows that no band still to be made reads are let go (PngRows::rowsDone).
class BandJob {
public:
  BandJob(const PngRows &rows, int level, int threads, const PngDataSink &sink)
      : rows_(rows), level_(levelOf(level)), sink_(sink) {
    const int per = rowsPerBand(rows, level_, threads);
    if (per == 0) {
      result_ = PngDeflateResult::rowsStopped;
      return;
    }
    for (int y = 0; y < rows.height; y += per) {
      Band b;
      b.first = y;
      b.end = std::min(rows.height, y + per);
      bands_.push_back(std::move(b));
    }
    window_ = static_cast<size_t>(threads) + 4;
  }

  // A thread's share of the work; running out of memory ends the job.
  void work() {
    try {
      workOnBands();
    } catch (const std::bad_alloc &) {
      fail(PngDeflateResult::noMemory);
    }
  }

  PngDeflateResult result() const { return result_; }

private:
  void workOnBands() {
    BandCompressor compressor;
    if (!compressor.start(level_)) return fail(PngDeflateResult::noMemory);
    for (;;) {
      size_t i;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !canWait(); });
        if (result_ != PngDeflateResult::done || next_ == bands_.size()) return;
        i = next_++;
      }
      Band &band = bands_[i];
      const PngDeflateResult made =
          compressor.compress(rows_, band, i + 1 == bands_.size(), level_ > 0, bands_.size() == 1);
      if (made != PngDeflateResult::done) return fail(made);
      std::unique_lock<std::mutex> lock(mutex_);
      band.ready = true;
      letRowsGo();
      writeReadyBands(lock);
    }
  }

  // True while this thread must wait for the writer to catch up.
  bool canWait() const {
    return result_ == PngDeflateResult::done && next_ < bands_.size() &&
           next_ >= written_ + window_;
  }

  // Called with the lock held, after a band is made: tells the rows' owner
  // which rows no band still to be made reads.
  void letRowsGo() {
    while (made_ < bands_.size() && bands_[made_].ready) made_++;
    const int needed =
        made_ == bands_.size() ? rows_.height : firstRowNeeded(rows_, bands_[made_].first);
    if (needed <= released_) return;
    released_ = needed;
    if (rows_.rowsDone) rows_.rowsDone(needed);
  }

  void fail(PngDeflateResult why) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (result_ == PngDeflateResult::done) result_ = why;
    changed_.notify_all();
  }

  // Called with the lock held; writes with it released.
  void writeReadyBands(std::unique_lock<std::mutex> &lock) {
    if (writing_) return;
    writing_ = true;
    while (result_ == PngDeflateResult::done && written_ < bands_.size() &&
           bands_[written_].ready) {
      Band &band = bands_[written_];
      lock.unlock();
      const bool ok = writeBand(band);
      std::vector<uint8_t>().swap(band.deflated);
      lock.lock();
      if (!ok && result_ == PngDeflateResult::done) result_ = PngDeflateResult::sinkFailed;
      written_++;
      changed_.notify_all();
    }
    writing_ = false;
  }

  // Only the writing thread runs this, so the running checksum needs no lock.
  bool writeBand(Band &band) {
    const bool first = band.first == 0, last = band.end == rows_.height;
    adler_ = first ? band.adler
                   : adler32_combine(adler_, band.adler, static_cast<z_off_t>(band.filteredBytes));
    if (first) {
      std::vector<uint8_t> header;
      appendZlibHeader(header, level_);
      band.deflated.insert(band.deflated.begin(), header.begin(), header.end());
    }
    if (last) appendBigEndian32(band.deflated, adler_);
    return sink_(band.deflated.data(), band.deflated.size());
  }

  const PngRows &rows_;
  const int level_;
  const PngDataSink &sink_;
  std::vector<Band> bands_;
  size_t window_ = 1;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t next_ = 0, written_ = 0;
  size_t made_ = 0;   // the bands before this one are made
  int released_ = 0;  // rows above this one were let go
  bool writing_ = false;
  uLong adler_ = 1;
  PngDeflateResult result_ = PngDeflateResult::done;
};

}  // namespace

PngDeflateResult deflatePngRows(const PngRows &rows, int level, int threads,
                                const PngDataSink &sink) {
  // zlib counts a call's bytes in 32 bits: a band holds at least one row.
  if (rows.height <= 0 || rows.rowBytes == 0 || rows.rowBytes > (1u << 30))
    return PngDeflateResult::noMemory;
  const int wanted = writerThreads(threads);
  std::unique_ptr<BandJob> made;
  try {
    made.reset(new BandJob(rows, level, wanted, sink));
  } catch (const std::bad_alloc &) {
    return PngDeflateResult::noMemory;
  }
  BandJob &job = *made;
  if (job.result() != PngDeflateResult::done) return job.result();
  std::vector<std::thread> helpers;
  for (int t = 1; t < wanted; t++) {
    try {
      helpers.emplace_back([&job] { job.work(); });
    } catch (const std::exception &) {
      break;  // the threads started, this one among them, share the bands
    }
  }
  job.work();
  for (std::thread &t : helpers) t.join();
  return job.result();
}
