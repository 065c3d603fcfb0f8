// Hostile files that once broke a reader (found by fuzzing), kept under
// tests/fixtures/KIND/ and replayed here through the reader of that kind.
// Each must end as a failed load, with no wild access on the way (the
// sanitizer build reports those) and, where a bogus header once made the
// reader allocate for the size it announced, without that allocation.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "PixFormats.h"
#include "TovuPixmap.h"
#include "test_util.h"

namespace {

using Reader = TovuPixmap (*)(const char *);

struct ReaderFixture {
  const char *file;  // under tests/fixtures/
  // Non-zero: the failed load must also fit in this much address space. An
  // allocation of the size a bogus header announces usually succeeds
  // untouched, so only a limit shows it.
  long memoryLimitMb;
};

const ReaderFixture kReaderFixtures[] = {
    // Width and height near 2^31: the size check itself overflowed.
    {"ppm/size_product_overflow.ppm", 0},
    // Progressive, 33023 x 63000 pixels announced in 160 bytes: the library
    // allocated the whole image's coefficients before the size was refused.
    {"jpg/progressive_huge_size.jpg", 1024},
};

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

TEST(ReaderRegression, HostileFilesAreFailedLoads) {
  for (const ReaderFixture &f : kReaderFixtures) {
    SCOPED_TRACE(f.file);
    Reader reader = readerOfKind(f.file);
    ASSERT_NE(reader, nullptr);
    std::string path = std::string(SOURCE_DIR) + "/tests/fixtures/" + f.file;
    EXPECT_EQ(reader(path.c_str()).data, nullptr);
#ifndef TOVU_ASAN
    if (f.memoryLimitMb) {
      EXPECT_EXIT(failedLoadWithin(reader, path, f.memoryLimitMb), testing::ExitedWithCode(0), "");
    }
#endif
  }
}
