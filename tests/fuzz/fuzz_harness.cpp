#include "fuzz_harness.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <memory>
#include <vector>

#include "BandReader.h"
#include "PixFileIO.h"
#include "PixmapRows.h"
#include "TovuAssert.h"

// The library's references to these functions are redirected here at link
// time (-Wl,--wrap=NAME); __real_NAME is the ordinary function.
extern "C" {
void *__real_malloc(size_t size);
void *__real_calloc(size_t n, size_t size);
void *__real_realloc(void *ptr, size_t size);
void __real_free(void *ptr);
FILE *__real_fopen(const char *path, const char *mode);
int __real_fclose(FILE *f);
}

namespace {

// Fixed tables: the wrappers must not allocate. A reader that holds more
// blocks than this at a stop is not fully released, and the leak checker
// then says so.
constexpr int kMaxBlocks = 1024;
constexpr int kMaxHandles = 32;

bool tracking = false;
void *blocks[kMaxBlocks];
int blockCount = 0;
FILE *files[kMaxHandles];
int fileCount = 0;

template <typename T>
void remember(T **table, int &count, int max, T *p) {
  if (tracking && p && count < max) table[count++] = p;
}

template <typename T>
bool forget(T **table, int &count, T *p) {
  for (int i = 0; i < count; ++i) {
    if (table[i] == p) {
      table[i] = table[--count];
      return true;
    }
  }
  return false;
}

void onAssert(const char *condition, const char *, int, const char *) {
  // Inside a guarded call (the curve reader) this is an allowed stop.
  // Anywhere else return, and the default report-and-abort takes over.
  if (tracking) throw fuzz::ExpectedStop{condition};
}

std::string scratchDir;
std::string scratchFile;

void removeScratch() {
  if (!scratchFile.empty()) unlink(scratchFile.c_str());
  if (!scratchDir.empty()) rmdir(scratchDir.c_str());
}

}  // namespace

extern "C" {
void *__wrap_malloc(size_t size) {
  void *p = __real_malloc(size);
  remember(blocks, blockCount, kMaxBlocks, p);
  return p;
}
void *__wrap_calloc(size_t n, size_t size) {
  void *p = __real_calloc(n, size);
  remember(blocks, blockCount, kMaxBlocks, p);
  return p;
}
void *__wrap_realloc(void *ptr, size_t size) {
  bool known = ptr && forget(blocks, blockCount, ptr);
  void *p = __real_realloc(ptr, size);
  // A failed realloc keeps the old block.
  if (!p && known)
    remember(blocks, blockCount, kMaxBlocks, ptr);
  else if (p && (known || tracking))
    remember(blocks, blockCount, kMaxBlocks, p);
  return p;
}
void __wrap_free(void *ptr) {
  if (ptr) forget(blocks, blockCount, ptr);
  __real_free(ptr);
}
FILE *__wrap_fopen(const char *path, const char *mode) {
  FILE *f = __real_fopen(path, mode);
  remember(files, fileCount, kMaxHandles, f);
  return f;
}
int __wrap_fclose(FILE *f) {
  forget(files, fileCount, f);
  return __real_fclose(f);
}
}

namespace fuzz {

void init() {
  tovuSetAssertHandler(onAssert);
  setPixmapByteLimit(kPictureLimitBytes);
  // A memory file system keeps the per-input write cheap.
  const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : nullptr;
  if (!base) base = getenv("TMPDIR");
  if (!base) base = "/tmp";
  std::string templ = std::string(base) + "/tovu_fuzz_XXXXXX";
  char buf[4096];
  std::snprintf(buf, sizeof buf, "%s", templ.c_str());
  if (!mkdtemp(buf)) {
    std::perror("mkdtemp");
    std::abort();
  }
  scratchDir = buf;
  std::atexit(removeScratch);
}

std::string writeInput(const uint8_t *data, size_t size, const char *extension) {
  std::string path = scratchDir + "/input" + extension;
  if (path != scratchFile) {
    if (!scratchFile.empty()) unlink(scratchFile.c_str());
    scratchFile = path;
  }
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) {
    std::perror(path.c_str());
    std::abort();
  }
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) {
      std::perror(path.c_str());
      std::abort();
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  return path;
}

namespace {
void readAndWriteBack(const TovuPixmap &p, int x, int y) {
  TovuPixel px = getPixel(p, x, y);
  setPixelColour(p, x, y, px);
}
}  // namespace

void exercisePixmap(const TovuPixmap &p) {
  // A few kilobytes of a compressed or damaged file can announce hundreds of
  // megapixels; walking all of them under the sanitizers would turn every
  // such input into a timeout. Past this size the walk covers the first and
  // last rows and columns, which still reaches both ends of the buffer and
  // every row stride.
  constexpr long long kFullWalkPixels = 1 << 22;
  if (static_cast<long long>(p.width) * p.height <= kFullWalkPixels) {
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) readAndWriteBack(p, x, y);
    return;
  }
  for (int x = 0; x < p.width; ++x) {
    readAndWriteBack(p, x, 0);
    readAndWriteBack(p, x, p.height - 1);
  }
  for (int y = 0; y < p.height; ++y) {
    readAndWriteBack(p, 0, y);
    readAndWriteBack(p, p.width - 1, y);
  }
}

void beginTracking() {
  blockCount = fileCount = 0;
  tracking = true;
}

void endTracking() { tracking = false; }

void releaseLeftovers() {
  // Handles first: closing them frees what the libraries hold for them.
  while (fileCount > 0) __wrap_fclose(files[fileCount - 1]);
  while (blockCount > 0) __wrap_free(blocks[blockCount - 1]);
}

}  // namespace fuzz

namespace fuzz {

namespace {

bool sameMetadata(const ImageMetadata &a, const ImageMetadata &b) {
  return a.icc == b.icc && a.xmp == b.xmp && a.exif == b.exif && a.xResolution == b.xResolution &&
         a.yResolution == b.yResolution && a.resolutionUnit == b.resolutionUnit &&
         a.orientation == b.orientation && a.gamma == b.gamma &&
         a.hasChromaticities == b.hasChromaticities &&
         std::memcmp(a.chromaticities, b.chromaticities, sizeof a.chromaticities) == 0 &&
         a.srgbIntent == b.srgbIntent;
}

[[noreturn]] void bandFinding(const char *path, const char *what) {
  std::fprintf(stderr, "%s: band reading differs from the whole load: %s\n", path, what);
  std::abort();
}

}  // namespace

void checkBandsAgainstWholeLoad(const char *path) {
  ImageMetadata bandMeta;
  std::unique_ptr<PixmapBandReader> reader = openBandReader(path, &bandMeta);
  if (!reader) return;
  const TovuPixmap shape = reader->shape();
  if (!pixmapSizeFits(shape.width, shape.height, shape.spp, shape.bps))
    bandFinding(path, "the shape is beyond the pixmap limit");
  const size_t rowBytes = pixmapRowBytes(shape);
  std::vector<uint8_t> rows(rowBytes * shape.height);
  constexpr int kBand = 7;
  for (int y = 0; y < shape.height; y += kBand) {
    const int n = shape.height - y < kBand ? shape.height - y : kBand;
    if (!reader->readRows(rows.data() + y * rowBytes, n)) return;
  }
  if (!reader->finish()) return;
  reader.reset();
  ImageMetadata wholeMeta;
  TovuPixmap p = loadPixmap(path, &wholeMeta);
  if (!p.data) bandFinding(path, "the whole load fails");
  const bool sameShape = p.width == shape.width && p.height == shape.height && p.spp == shape.spp &&
                         p.bps == shape.bps;
  const bool sameRows = sameShape && std::memcmp(p.data, rows.data(), rows.size()) == 0;
  destroyPixmap(p);
  if (!sameShape) bandFinding(path, "shape");
  if (!sameRows) bandFinding(path, "samples");
  if (!sameMetadata(bandMeta, wholeMeta)) bandFinding(path, "metadata");
}

}  // namespace fuzz
