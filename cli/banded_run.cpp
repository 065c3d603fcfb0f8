// A big image through the film process band by band, reading, processing
// and writing at once.
#include "banded_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BandReader.h"
#include "FailureReport.h"
#include "PixFileIO.h"
#include "PixFormats.h"
#include "PixmapRows.h"
#include "available_cpus.h"
#include "carried_metadata.h"
#include "colour_managed.h"
#include "film_engine.h"
#include "film_run.h"
#include "frame_queue.h"
#include "stream_run.h"

namespace cli {

namespace {

// From this many pixels (4 megapixels) on an image runs in bands by
// default: below it the threads' start costs what the overlap gains (a
// 3-megapixel JPEG ran in 0.14 s either way, a 12-megapixel one in 0.35 s
// against 0.47 s and half the memory).
const long long default_banded_from = 4LL << 20;

// Bytes of one band of rows: small enough that the first band is read and
// the last written soon, large enough that a band is worth a thread's turn.
const size_t band_bytes = static_cast<size_t>(1) << 20;

struct band {
  int first = 0;  // the band's first row
  int rows = 0;
  TovuPixmap pixels{};  // as read, then as processed
  bool processed = false;
};

// The image as bands between the reader, the film workers and the writer.
// The reader reads a band the writer has asked for, or one at most `ahead`
// bands past it while few are held, and the writer lets bands go with
// rowsDone; so the bands held are a few ahead plus those the writer still
// needs.
class banded_image : public PixmapRowSource {
public:
  banded_image(TovuPixmap shape, int rows_per_band, int ahead)
      : shape_(shape), rows_per_band_(rows_per_band), ahead_(ahead) {
    shape_.data = nullptr;
    band_count_ = (shape.height + rows_per_band - 1) / rows_per_band;
  }

  ~banded_image() override {
    for (auto &b : bands_) destroyPixmap(b.second->pixels);
  }

  TovuPixmap shape() const override { return shape_; }
  int band_count() const { return band_count_; }

  // The reader's next band: waits until the writer is near enough, then
  // gives the band with a buffer for its rows; null when the run stopped.
  band *band_to_read(int index) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || may_read(index); });
    if (stopped_) return nullptr;
    std::unique_ptr<band> b(new band);
    b->first = index * rows_per_band_;
    b->rows = std::min(rows_per_band_, shape_.height - b->first);
    b->pixels = tryNewPixmap(shape_.width, b->rows, shape_.spp, shape_.bps);
    if (!b->pixels.data) {
      stopped_ = true;
      changed_.notify_all();
      return nullptr;
    }
    band *given = b.get();
    bands_[index] = std::move(b);
    return given;
  }

  void processed(band *b, TovuPixmap pixels) {
    std::lock_guard<std::mutex> lock(mutex_);
    b->pixels = pixels;
    b->processed = true;
    changed_.notify_all();
  }

  // No more rows will come: a read failed or the writer gave up.
  void stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

  const uint8_t *row(int y) override {
    const int index = y / rows_per_band_;
    std::unique_lock<std::mutex> lock(mutex_);
    if (index > wanted_) {
      wanted_ = index;
      changed_.notify_all();
    }
    changed_.wait(lock, [&] {
      if (stopped_) return true;
      auto it = bands_.find(index);
      return it != bands_.end() && it->second->processed;
    });
    if (stopped_) return nullptr;
    const band &b = *bands_[index];
    return b.pixels.data + static_cast<size_t>(y - b.first) * pixmapRowBytes(shape_);
  }

  void rowsDone(int y) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = bands_.begin();
         it != bands_.end() && it->second->first + it->second->rows <= y;) {
      if (!it->second->processed) break;
      destroyPixmap(it->second->pixels);
      it = bands_.erase(it);
    }
  }

private:
  // A band the writer has asked for is always read; one further ahead only
  // while the bands held, ahead and behind, are few (a writer that works on
  // many bands at once, as PNG's, holds enough of them itself).
  bool may_read(int index) const {
    if (index <= wanted_) return true;
    return index <= wanted_ + ahead_ && bands_.size() < static_cast<size_t>(ahead_) + 2;
  }

  TovuPixmap shape_;
  const int rows_per_band_;
  const int ahead_;
  int band_count_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, std::unique_ptr<band>> bands_;
  int wanted_ = 0;  // the furthest band the writer has asked for
  bool stopped_ = false;
};

int rows_per_band(TovuPixmap shape) {
  const size_t row = std::max<size_t>(1, pixmapRowBytes(shape));
  return static_cast<int>(std::max<size_t>(1, std::min<size_t>(band_bytes / row, shape.height)));
}

// Whether the output may be written in bands: a regular file or a new one
// (a device or a pipe is written in place, and what was written of it could
// not be taken back if the run failed half way).
bool output_takes_bands(const std::string &output) {
  struct stat st;
  if (stat(output.c_str(), &st) != 0) return true;
  return S_ISREG(st.st_mode);
}

// The reader's side: every band read in order and queued for the workers,
// then the reader's last word on the file. False when a read failed or the
// file would not have loaded whole as it did in bands.
bool read_bands(PixmapBandReader &reader, banded_image &image, frame_queue<band *> &work) {
  for (int i = 0; i < image.band_count(); ++i) {
    band *b = image.band_to_read(i);
    if (!b) return false;
    if (!reader.readRows(b->pixels.data, b->rows) || !work.push(b)) return false;
  }
  return reader.finish();
}

// `colours`: the conversions of a managed run, or null. Each worker adds
// the samples of its bands that were not finite to `non_finite`.
void process_bands(const three_strip::Film &film, const managed_image *colours, banded_image &image,
                   frame_queue<band *> &work, std::atomic<long long> &non_finite) {
  band *b = nullptr;
  while (work.pop(b)) {
    TovuPixmap in = b->pixels;
    if (colours && !colours->to_working(in)) {
      b->pixels = in;
      image.stop();
      continue;
    }
    long long replaced = 0;
    // One engine thread: bands run side by side.
    try {
      film.process(in, 1, &replaced);
    } catch (const three_strip::Error &) {
      // The image runs whole, which says what is wrong.
      b->pixels = in;
      image.stop();
      continue;
    }
    TovuPixmap out = in;
    non_finite += replaced;
    if (colours && !colours->to_output(out)) {
      b->pixels = out;
      image.stop();
      continue;
    }
    image.processed(b, out);
  }
}

class held_run {
public:
  held_run(const three_strip::Film &film, const cli_options &opts) : film_(film), opts_(opts) {}

  bool run(long long from_pixels) {
    if (!rowWriterFor(opts_.output.c_str()) || !output_takes_bands(opts_.output)) return false;
    // fit_range rescales by the range of the whole image.
    if (opts_.look.fit_range) return false;
    if (!open_reader()) return false;
    const TovuPixmap shape = reader_->shape();
    if (static_cast<long long>(shape.width) * shape.height < from_pixels) return false;
    if (opts_.metadata.auto_orient && meta_.orientation > 1) return false;
    if (opts_.colour.managed && !prepare_colours(shape)) return false;
    if (!write_bands(shape)) return false;
    writeHeldLines(reader_lines_);
    note_images_left_out(opts_.input);
    note_non_finite(opts_.input, non_finite_);
    if (!opts_.bare && !opts_.colour.managed) note_unmanaged_profile(opts_.input, meta_, shape.spp);
    writeHeldLines(writer_lines_);
    return true;
  }

private:
  bool open_reader() {
    ReportHold hold(&reader_lines_);
    // Stripped output still needs the orientation to tell whether the
    // pixels would be turned.
    const bool wanted =
        !opts_.metadata.strip || opts_.metadata.auto_orient || opts_.metadata.read_profile;
    reader_ = openBandReader(opts_.input.c_str(), wanted ? &meta_ : nullptr);
    return reader_ != nullptr;
  }

  // The conversions of a managed run, for bands whose layout they keep (the
  // rows written are of the reader's shape); anything else runs whole.
  bool prepare_colours(TovuPixmap shape) {
    output_space space;
    std::string why;
    if (!resolve_output_space(opts_.colour, space, why) ||
        !colours_.prepare(opts_.colour, space, meta_.icc, shape.spp, shape.bps,
                          output_depths(opts_.output), why))
      return false;
    if (colours_.out_spp() != shape.spp || colours_.out_bps() != shape.bps) return false;
    colours_.tag(meta_, opts_.metadata.strip);
    return true;
  }

  int worker_count() const { return opts_.threads > 0 ? opts_.threads : available_cpus(); }

  // Reader, workers and writer at once; the save committed only when every
  // band was read and written.
  bool write_bands(TovuPixmap shape) {
    const int workers = worker_count();
    banded_image image(shape, rows_per_band(shape), workers + 2);
    frame_queue<band *> work(static_cast<size_t>(workers) + 2);

    std::atomic<bool> read_ok{false};
    std::thread reader;
    try {
      reader = std::thread([&] {
        ReportHold hold(&reader_lines_);
        read_ok = read_bands(*reader_, image, work);
        work.close();
        if (!read_ok) image.stop();
      });
    } catch (const std::exception &) {
      // No thread to read with (a process limit): the image runs whole.
      return false;
    }
    std::vector<std::thread> pool;
    for (int i = 0; i < workers; ++i) {
      try {
        pool.emplace_back(process_bands, std::cref(film_),
                          opts_.colour.managed ? &colours_ : nullptr, std::ref(image),
                          std::ref(work), std::ref(non_finite_));
      } catch (const std::exception &) {
        break;
      }
    }
    if (pool.empty()) {
      // Not even one worker: nothing would process the bands.
      image.stop();
      work.close();
    }

    ReportHold hold(&writer_lines_);
    const SaveOptions save = save_with_metadata(opts_.save, opts_.metadata, meta_);
    StagedSave staged;
    const bool written = stageRowsSave(image, opts_.output.c_str(), staged, save);
    if (!written) {
      image.stop();
      work.close();
    }
    reader.join();
    for (std::thread &t : pool) t.join();
    if (!written) return false;
    if (!read_ok) {
      discardAtomicSave(staged);
      return false;
    }
    return commitAtomicSave(staged);
  }

  const three_strip::Film &film_;
  const cli_options &opts_;
  ImageMetadata meta_;
  managed_image colours_;
  std::unique_ptr<PixmapBandReader> reader_;
  std::vector<std::string> reader_lines_, writer_lines_;
  std::atomic<long long> non_finite_{0};
};

}  // namespace

long long banded_from_pixels() {
  const char *set = std::getenv("TOVU_BANDED_FROM_PIXELS");
  if (!set || !*set) return default_banded_from;
  char *end = nullptr;
  const long long v = std::strtoll(set, &end, 10);
  return end && *end == '\0' && v >= 0 ? v : default_banded_from;
}

bool run_banded_image(const three_strip::Film &film, const cli_options &opts,
                      long long from_pixels) {
  held_run run(film, opts);
  return run.run(from_pixels);
}

}  // namespace cli
