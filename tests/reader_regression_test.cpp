// Hostile files that once broke a reader (found by fuzzing, or made to
// announce a huge picture in a few bytes), kept under tests/fixtures/KIND/
// and replayed here through the reader of that kind. Each must end as a
// failed load with one line naming the file, with no wild access on the way
// (the sanitizer build reports those) and without taking the memory of the
// picture it announces. The fuzz targets start from these files too.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ExifBlock.h"
#include "PixFormats.h"
#include "TovuPixmap.h"
#include "test_util.h"

namespace {

using Reader = PixReader;

const char *const kReaderFixtures[] = {
    // Width and height near 2^31: the size check itself overflowed.
    "ppm/size_product_overflow.ppm",
    // Progressive, 33023 x 63000 pixels announced in 160 bytes: the library
    // allocated the whole image's coefficients before the size was refused.
    "jpg/progressive_huge_size.jpg",
    // 16383 x 16383 grey in about 120 bytes: once a flat picture after
    // 780 MB (progressive) or 260 MB (baseline) and a second.
    "jpg/progressive_grey_16383.jpg",
    "jpg/baseline_grey_16383.jpg",
    // One uncompressed strip past the end of the file, and a deflate strip
    // of a few bytes: once 260 MB filled and one error line per row.
    "tif/strip_past_end_16383.tif",
    "tif/deflate_short_16383.tif",
    // A PNG whose image data is a few bytes.
    "png/idat_short_16383.png",
    // A text chunk of 160 MB announced in 72 bytes: libpng took the
    // chunk's memory before reading it.
    "png/text_chunk_160mb.png",
    // Headers with no raster: 2 GB of PNM raster, 268 MB of PIX raster.
    "pgm/header_only_46340.pgm",
    "pix/header_only_16383.pix",
    // 16383 x 16383 float RGBA (4 GB) announced by a header with no offsets.
    "exr/header_only_16383.exr",
    // A flat 16383 x 16383 lossless picture in 34 bytes (prefix codes of
    // one symbol cost no bits): once 1.8 GB to decode and write.
    "webp/flat_lossless_16383.webp",
    // An animation of 136 bytes whose 2 x 2 first frame lies on a canvas of
    // 16382 x 16382: once the canvas three times over, 3.1 GB.
    "webp/canvas_16382_frame_2x2.webp",
};

// Files that load whole, whose metadata once broke the edit --auto-orient
// and the writers make of it.
const char *const kMetadataFixtures[] = {
    // A 34-byte EXIF block whose first directory holds an entry of tag 0:
    // the new Orientation entry, made with tag 0, was refused as a
    // duplicate of it, freed, and then written through.
    "jpg/exif_tag_zero.jpg",
    "png/exif_tag_zero.png",
};

// The reader of a fixture: the one its name gives, as the program's.
Reader readerOfKind(const std::string &file) { return readerFor(file.c_str()); }

#ifndef TOVU_ASAN  // the address checker's shadow memory needs a huge address space
// What a failed load of a bomb may take beyond the address space the process
// already has. An allocation of the size a bogus header announces usually
// succeeds untouched, so only a limit shows it. The fuzz targets' allocation
// limit (tools/ci_sanitize.sh) is the same figure.
constexpr long kBombAllowanceMb = 64;

// The address space this process has now, in MB.
long addressSpaceMb() {
  FILE *f = std::fopen("/proc/self/status", "r");
  long kb = 0;
  char line[256];
  while (f && std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmSize: %ld kB", &kb) == 1) break;
  if (f) std::fclose(f);
  return kb / 1024;
}

// Loads in a child whose address space may grow by at most `allowanceMb`;
// exits 0 after a failed load.
[[noreturn]] void failedLoadWithin(Reader reader, const std::string &path, long allowanceMb) {
  const rlim_t limit = static_cast<rlim_t>(addressSpaceMb() + allowanceMb) << 20;
  rlimit lim{limit, limit};
  setrlimit(RLIMIT_AS, &lim);
  TovuPixmap p = reader(path.c_str(), nullptr);
  std::_Exit(p.data == nullptr ? 0 : 2);
}
#endif

}  // namespace

TEST(ReaderRegression, HostileFilesAreFailedLoadsWithOneLine) {
  for (const char *file : kReaderFixtures) {
    SCOPED_TRACE(file);
    Reader reader = readerOfKind(file);
    ASSERT_NE(reader, nullptr);
    std::string path = std::string(SOURCE_DIR) + "/tests/fixtures/" + file;
    testing::internal::CaptureStderr();
    TovuPixmap p = reader(path.c_str(), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.data, nullptr);
    destroyPixmap(p);
    EXPECT_EQ(err.rfind(path + ": ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

TEST(ReaderRegression, MetadataOfLoadedFilesTakesEveryOrientation) {
  for (const char *file : kMetadataFixtures) {
    SCOPED_TRACE(file);
    std::string path = std::string(SOURCE_DIR) + "/tests/fixtures/" + file;
    ImageMetadata meta;
    TovuPixmap p = readerOfKind(file)(path.c_str(), &meta);
    ASSERT_NE(p.data, nullptr);
    destroyPixmap(p);
    ASSERT_EQ(meta.exif.size(), 34u);
    for (int orientation = 1; orientation <= 8; orientation++)
      EXPECT_EQ(exifOrientation(exifWithOrientation(meta.exif, orientation)), orientation);
  }
}

#ifndef TOVU_ASAN
TEST(ReaderRegressionDeathTest, HostileFilesTakeNoMemoryForTheirPicture) {
  for (const char *file : kReaderFixtures) {
    SCOPED_TRACE(file);
    std::string path = std::string(SOURCE_DIR) + "/tests/fixtures/" + file;
    EXPECT_EXIT(failedLoadWithin(readerOfKind(file), path, kBombAllowanceMb),
                testing::ExitedWithCode(0), "");
  }
}
#endif
