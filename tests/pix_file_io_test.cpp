// Choosing the reader and writer by file name, and loading and saving
// through that choice.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "PixFileIO.h"
#include "PixFormats.h"
#include "owned_pixmaps.h"
#include "test_util.h"

using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

namespace {

TEST(FormatDispatch, ReaderByExtension) {
  const struct {
    const char *name;
    PixReader reader;
  } cases[] = {
      {"in.pix", loadPIX},    {"in.pnm", loadPNM},     {"in.pgm", loadPGM},
      {"in.ppm", loadPPM},    {"in.tif", loadTIFF},    {"in.tiff", loadTIFF},
      {"in.TIF", loadTIFF},   {"in.TIFF", loadTIFF},   {"in.tifx", loadTIFF},
      {"in.mip", loadTIFF},   {"x.jpg.tif", loadTIFF}, {"in.jpg", loadJPG},
      {"in.jpeg", loadJPG},   {"in.JPG", loadJPG},     {"in.JPEG", loadJPG},
      {"x.tif.jpg", loadJPG}, {"in.png", loadPNG},     {"in.Tif", nullptr},
      {"in.TiF", nullptr},    {"in.PPM", nullptr},     {"in.Jpg", nullptr},
      {"in.pic", nullptr},    {"in", nullptr},         {"./results/out", nullptr},
      {"in.ppm.gz", nullptr}, {"in.", nullptr},        {"in.pngx", nullptr},
  };
  for (const auto &c : cases) EXPECT_EQ(readerFor(c.name), c.reader) << c.name;
}

TEST(FormatDispatch, WriterByExtension) {
  const struct {
    const char *name;
    PixWriter writer;
  } cases[] = {
      {"out.pix", savePIX},       {"out.pic", savePIC},   {"out.tif", saveTIFF},
      {"out.tiff", saveTIFF},     {"out.TIF", saveTIFF},  {"out.TIFF", saveTIFF},
      {"out.jpg", saveJPG},       {"out.jpeg", saveJPG},  {"out.JPG", saveJPG},
      {"out.JPEG", saveJPG},      {"out.png", savePNG},   {"out.tifx", savePGM},
      {"out.mip", savePGM},       {"out.Tif", savePGM},   {"out.ppm", savePGM},
      {"out.pgm", savePGM},       {"out.pnm", savePGM},   {"out", savePGM},
      {"./results/out", savePGM}, {"x.tif.jpg", saveJPG}, {"x.jpg.tif", saveTIFF},
  };
  for (const auto &c : cases) EXPECT_EQ(writerFor(c.name), c.writer) << c.name;
}

TEST(FormatDispatch, LoadAndSaveGoThroughTheChosenFunction) {
  OwnedPixmaps own;
  TempDir dir;
  const std::string p6 = "P6\n1 1\n255\n\x01\x02\x03";
  for (const char *name : {"a.ppm", "a.pnm"}) {
    writeFile(dir.file(name), p6);
    TovuPixmap p = own(loadPixmap(dir.file(name).c_str()));
    ASSERT_NE(p.data, nullptr) << name;
    EXPECT_EQ(p.spp, 3);
  }
  writeFile(dir.file("a.pgm"), "P5\n1 1\n255\n\x07");
  EXPECT_EQ(own(loadPixmap(dir.file("a.pgm").c_str())).spp, 1);
  // The same bytes under names no reader claims.
  for (const char *name : {"a.pic", "a", "a.PPM"}) {
    writeFile(dir.file(name), p6);
    EXPECT_EQ(own(loadPixmap(dir.file(name).c_str())).data, nullptr) << name;
  }
  // A dot in a directory name only: the whole path is the extension.
  writeFile(dir.file("res.d/out"), p6);
  EXPECT_EQ(own(loadPixmap(dir.file("res.d/out").c_str())).data, nullptr);

  TovuPixmap img = own(loadPixmap(dir.file("a.ppm").c_str()));
  for (const char *name : {"o.ppm", "o.pgm", "o.mip", "o", "res.d/out"}) {
    ASSERT_TRUE(savePixmap(img, dir.file(name).c_str())) << name;
    EXPECT_EQ(readFile(dir.file(name)), "P6\n1\n1\n255\n\x01\x02\x03") << name;
  }
}

}  // namespace
