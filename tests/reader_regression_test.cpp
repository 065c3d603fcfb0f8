// Hostile files that once broke a reader (found by fuzzing), kept under
// tests/fixtures/KIND/ and replayed here through the reader of that kind.
// Each must end the way a malformed file may: a failed load, a usable
// pixmap, or one of the readers' deliberate stops. Under the sanitizer
// build any wild access on the way is reported as well.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "PixFormats.h"
#include "TovuPixmap.h"
#include "curve.h"

namespace {

enum class Outcome { FailsToLoad, Loads, Stops, JpegErrorExit };

struct ReaderFixture {
  const char *file;  // under tests/fixtures/
  Outcome outcome;
  const char *stop;  // assertion text, for Outcome::Stops
  // Non-zero: a failed load must also stay within this much address space.
  // An allocation of the size a bogus header announces usually succeeds
  // untouched, so only a limit shows it.
  long memoryLimitMb = 0;
};

#if defined(__SANITIZE_ADDRESS__)
#define TOVU_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOVU_ASAN 1
#endif
#endif

std::string fixturePath(const char *file) { return std::string(SOURCE_DIR) + "/tests/fixtures/" + file; }

using Reader = TovuPixmap (*)(const char *);

Reader readerOfKind(const std::string &file) {
  std::string kind = file.substr(0, file.find('/'));
  if (kind == "ppm") return loadPPM;
  if (kind == "pgm") return loadPGM;
  if (kind == "pix") return loadPIX;
  if (kind == "tif") return loadTIFF;
  if (kind == "jpg") return loadJPG;
  if (kind == "png") return loadPNG;
  return nullptr;
}

// Every pixel read and written back: a pixmap whose fields promise more than
// its buffer holds shows up here (as a sanitizer report or a crash).
void walkPixels(const TovuPixmap &p) {
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) setPixelColour(p, x, y, getPixel(p, x, y));
}

const ReaderFixture kReaderFixtures[] = {
    // Width and height near 2^31: the size check itself overflowed.
    {"ppm/size_product_overflow.ppm", Outcome::FailsToLoad, nullptr},
    // Progressive, 33023 x 63000 pixels announced in 160 bytes: the library
    // allocated the whole image's coefficients before the size was refused.
    {"jpg/progressive_huge_size.jpg", Outcome::FailsToLoad, nullptr, 1024},
};

#ifndef TOVU_ASAN  // the address checker's shadow memory needs a huge address space
// Loads in a child whose address space is limited; exits 0 after a failed
// load. An allocation beyond the limit makes the JPEG library end the
// child with its error exit instead.
[[noreturn]] void failedLoadWithin(Reader reader, const std::string &path, long limitMb) {
  rlimit lim{static_cast<rlim_t>(limitMb) << 20, static_cast<rlim_t>(limitMb) << 20};
  setrlimit(RLIMIT_AS, &lim);
  TovuPixmap p = reader(path.c_str());
  std::_Exit(p.data == nullptr ? 0 : 2);
}
#endif

}  // namespace

TEST(ReaderRegression, HostileFilesEndCleanly) {
  for (const ReaderFixture &f : kReaderFixtures) {
    SCOPED_TRACE(f.file);
    Reader reader = readerOfKind(f.file);
    ASSERT_NE(reader, nullptr);
    std::string path = fixturePath(f.file);
    switch (f.outcome) {
      case Outcome::FailsToLoad:
        EXPECT_EQ(reader(path.c_str()).data, nullptr);
#ifndef TOVU_ASAN
        if (f.memoryLimitMb) {
          EXPECT_EXIT(failedLoadWithin(reader, path, f.memoryLimitMb), testing::ExitedWithCode(0), "");
        }
#endif
        break;
      case Outcome::Loads: {
        TovuPixmap p = reader(path.c_str());
        ASSERT_NE(p.data, nullptr);
        walkPixels(p);
        destroyPixmap(p);
        break;
      }
      case Outcome::Stops:
        EXPECT_DEATH(reader(path.c_str()), f.stop);
        break;
      case Outcome::JpegErrorExit:
        EXPECT_EXIT(reader(path.c_str()), testing::ExitedWithCode(1), "");
        break;
    }
  }
}
