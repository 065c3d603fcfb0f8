// Choosing the reader by a file's content (its name where the content has no
// magic) and the writer by the name, and loading and saving through that
// choice.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "PixFileIO.h"
#include "PixFormats.h"
#include "image_file_test_util.h"
#include "owned_pixmaps.h"
#include "test_preamble.h"

namespace {

// Tests how a reader and a writer are picked and then used. readerFor and writerFor are checked as
// plain name lookups; the later tests go through loadPixmap and savePixmap on files in a temporary
// directory, where recognised content overrules the name on loading and the name decides on
// saving. Pixmaps handed to an OwnedPixmaps are destroyed when the test ends, so they must not be
// destroyed again by hand. Messages on stderr are compared whole, so a change of wording breaks
// these tests.
TEST(FormatDispatch, ReaderByExtension) {
  // The last extension counts, whatever its case: x.jpg.tif is read as TIFF and x.tif.jpg as JPEG.
  // The leading dot of ./results/out does not start an extension. A null reader means that the
  // name alone picks none, as for in.pic, a format with a writer only.
  const struct {
    const char *name;
    PixReader reader;
  } cases[] = {
      {"in.pix", loadPIX},    {"in.pnm", loadPNM},     {"in.pgm", loadPGM},
      {"in.ppm", loadPPM},    {"in.pam", loadPAM},     {"in.pbm", loadPNM},
      {"in.pfm", loadPNM},    {"in.tif", loadTIFF},    {"in.tiff", loadTIFF},
      {"in.TIF", loadTIFF},   {"in.TIFF", loadTIFF},   {"in.tifx", loadTIFF},
      {"in.Tif", loadTIFF},   {"in.TiFx", loadTIFF},   {"in.mip", loadTIFF},
      {"in.MIP", loadTIFF},   {"x.jpg.tif", loadTIFF}, {"in.jpg", loadJPG},
      {"in.jpeg", loadJPG},   {"in.JPG", loadJPG},     {"in.Jpg", loadJPG},
      {"in.JPEG", loadJPG},   {"x.tif.jpg", loadJPG},  {"in.png", loadPNG},
      {"in.PNG", loadPNG},    {"in.PpM", loadPPM},     {"in.PIX", loadPIX},
      {"in.pic", nullptr},    {"in", nullptr},         {"./results/out", nullptr},
      {"in.ppm.gz", nullptr}, {"in.", nullptr},        {"in.pngx", nullptr},
  };
  for (const auto &c : cases) EXPECT_EQ(readerFor(c.name), c.reader) << c.name;
}

TEST(FormatDispatch, WriterByExtension) {
  // No name here gives a null writer: one without a known extension falls back to savePGM. So do
  // tifx and mip, although the reader lookup treats both as TIFF.
  const struct {
    const char *name;
    PixWriter writer;
  } cases[] = {
      {"out.pix", savePIX},    {"out.Pix", savePIX},       {"out.pic", savePIC},
      {"out.PIC", savePIC},    {"out.pam", savePAM},       {"out.PAM", savePAM},
      {"out.tif", saveTIFF},   {"out.tiff", saveTIFF},     {"out.TIF", saveTIFF},
      {"out.TIFF", saveTIFF},  {"out.Tif", saveTIFF},      {"out.jpg", saveJPG},
      {"out.jpeg", saveJPG},   {"out.JPG", saveJPG},       {"out.Jpg", saveJPG},
      {"out.JPEG", saveJPG},   {"out.png", savePNG},       {"out.PNG", savePNG},
      {"out.tifx", savePGM},   {"out.mip", savePGM},       {"out.ppm", savePGM},
      {"out.PpM", savePGM},    {"out.pgm", savePGM},       {"out.pnm", savePGM},
      {"out", savePGM},        {"./results/out", savePGM}, {"x.tif.jpg", saveJPG},
      {"x.jpg.tif", saveTIFF},
  };
  for (const auto &c : cases) EXPECT_EQ(writerFor(c.name), c.writer) << c.name;
}

TEST(FormatDispatch, LoadAndSaveGoThroughTheChosenFunction) {
  OwnedPixmaps own;
  TempDir dir;
  const std::string p6 = "P6\n1 1\n255\n\x01\x02\x03";
  // For "a" and "a.pic" the name picks no reader, so these two load only because the content
  // starts with P6.
  for (const char *name : {"a.ppm", "a.pnm", "a.PPM", "a", "a.pic"}) {
    writeFile(dir.file(name), p6);
    TovuPixmap p = own(loadPixmap(dir.file(name).c_str()));
    ASSERT_NE(p.data, nullptr) << name;
    EXPECT_EQ(p.spp, 3);
  }
  writeFile(dir.file("a.pgm"), "P5\n1 1\n255\n\x07");
  EXPECT_EQ(own(loadPixmap(dir.file("a.pgm").c_str())).spp, 1);

  TovuPixmap img = own(loadPixmap(dir.file("a.ppm").c_str()));
  // The dot in res.d belongs to the directory and must not be taken for an extension of the file
  // "out" inside it.
  ASSERT_EQ(mkdir(dir.file("res.d").c_str(), 0700), 0);
  for (const char *name : {"o.ppm", "o.pgm", "o.PPM", "o.mip", "o", "res.d/out"}) {
    ASSERT_TRUE(savePixmap(img, dir.file(name).c_str())) << name;
    // Even o.pgm holds P6, because the pixmap has three samples per pixel. The saved header puts
    // width and height on separate lines, so it differs from the input's header.
    EXPECT_EQ(readFile(dir.file(name)), "P6\n1\n1\n255\n\x01\x02\x03") << name;
  }
}

// Upper- and mixed-case names write the format they name, and the file
// loads back by its content.
TEST(FormatDispatch, CaseOfTheNameDoesNotMatter) {
  OwnedPixmaps own;
  TempDir dir;
  TovuPixmap img = own(imgtest::patternPixmap(4, 3, 3, 8));
  // The TIFF magic ends in a zero byte, so it needs its explicit length of 4 to be compared in
  // full.
  const struct {
    const char *name;
    std::string magic;
  } cases[] = {
      {"out.PNG", "\x89PNG"},
      {"out.Jpg", "\xFF\xD8\xFF"},
      {"out.JPEG", "\xFF\xD8\xFF"},
      {"out.TIFF", std::string("II*\0", 4)},
      {"out.TiF", std::string("II*\0", 4)},
      {"out.PAM", "P7\n"},
      {"out.PpM", "P6\n"},
  };
  for (const auto &c : cases) {
    const std::string path = dir.file(c.name);
    ASSERT_TRUE(savePixmap(img, path.c_str())) << c.name;
    EXPECT_EQ(readFile(path).substr(0, c.magic.size()), c.magic) << c.name;
    TovuPixmap back = own(loadPixmap(path.c_str()));
    ASSERT_NE(back.data, nullptr) << c.name;
    // JPEG is lossy, so the samples of every case could not be expected to match the original; the
    // size can.
    EXPECT_EQ(back.width, 4);
    EXPECT_EQ(back.height, 3);
  }
}

// A file whose name says another format than its content (or nothing) loads
// by its content, with the samples the right reader gives.
TEST(FormatDispatch, ContentDecidesOverTheName) {
  OwnedPixmaps own;
  TempDir dir;
  TovuPixmap img = own(imgtest::patternPixmap(5, 2, 3, 8));
  for (const char *written : {"w.png", "w.jpg", "w.tif", "w.ppm", "w.pam"}) {
    ASSERT_TRUE(savePixmap(img, dir.file(written).c_str())) << written;
    // The reference is the file loaded back under its right name, not img, since JPEG does not
    // return the exact samples that were saved.
    TovuPixmap expected = own(loadPixmap(dir.file(written).c_str()));
    ASSERT_NE(expected.data, nullptr) << written;
    const std::string content = readFile(dir.file(written));
    for (const char *misnamed : {"x.png", "x.jpg", "x.tiff", "x.ppm", "x", "x.dat"}) {
      writeFile(dir.file(misnamed), content);
      TovuPixmap p = own(loadPixmap(dir.file(misnamed).c_str()));
      ASSERT_NE(p.data, nullptr) << written << " as " << misnamed;
      EXPECT_EQ(p.spp, expected.spp) << written << " as " << misnamed;
      EXPECT_EQ(imgtest::rasterBytes(p), imgtest::rasterBytes(expected))
          << written << " as " << misnamed;
    }
  }
  // PIX has no magic: its name decides, whatever its first bytes look like
  // (a width of 65536 begins like an icon file).
  TovuPixmap wide = own(newPixmap(65536, 1, 1, 8));
  std::memset(wide.data, 9, 65536);
  // 65536 is 0x00010000, which stored low byte first gives 00 00 01 00, the bytes that open an
  // icon file.
  ASSERT_TRUE(savePixmap(wide, dir.file("wide.pix").c_str()));
  TovuPixmap back = own(loadPixmap(dir.file("wide.pix").c_str()));
  ASSERT_NE(back.data, nullptr);
  EXPECT_EQ(back.width, 65536);
}

// Loads a file that must be refused and returns what the attempt printed on stderr. The pixmap is
// destroyed after the check, so one that loads against expectation is still released.
std::string loadFailure(const std::string &path) {
  testing::internal::CaptureStderr();
  TovuPixmap p = loadPixmap(path.c_str());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(p.data, nullptr) << path;
  destroyPixmap(p);
  return err;
}

// Files of formats the program does not read are named for what they are,
// whatever their name; real files where ImageMagick writes them, the magic
// bytes alone for the rest.
TEST(FormatDispatch, FormatsNotReadAreNamed) {
  TempDir dir;
  const std::string convert = "/usr/bin/convert";
  // A missing convert fails the test instead of skipping it.
  ASSERT_EQ(access(convert.c_str(), X_OK), 0) << "ImageMagick is missing: tools/setup.sh --test";
  const struct {
    const char *format;
    const char *what;
  } written[] = {{"gif", "a GIF file"},       {"bmp", "a BMP file"},
                 {"jp2", "a JPEG 2000 file"}, {"psd", "a Photoshop document"},
                 {"ico", "an icon file"},     {"dpx", "a DPX file"},
                 {"cin", "a Cineon file"}};
  for (const auto &c : written) {
    const std::string name = std::string("pic.") + c.format;
    auto r = runShell(convert + " -size 4x3 gradient:red-blue " + name, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // Under an image name of a format read, too.
    for (const std::string &path : {dir.file(name), dir.file(name + ".png")}) {
      // The second path, such as pic.gif.png, holds the same bytes under a name that would pick
      // the PNG reader; apart from the path the message must not change.
      if (path != dir.file(name)) writeFile(path, readFile(dir.file(name)));
      EXPECT_EQ(loadFailure(path), path + ": " + c.what + ": not a format this program reads\n");
    }
  }
  // The AVIF and HEIF heads contain zero bytes and so give their length: 4 size bytes, 4 of ftyp,
  // 4 of brand and 4 zeros make 16. Their literals are split after \x1C and \x18 because the f of
  // ftyp would otherwise be read as another hex digit.
  const struct {
    std::string head;
    const char *what;
  } heads[] = {
      {std::string("\0\0\0\x1C"
                   "ftypavif\0\0\0\0",
                   16),
       "an AVIF file"},
      {std::string("\0\0\0\x18"
                   "ftypheic\0\0\0\0",
                   16),
       "a HEIF file"},
      {"qoif\0\0\0\x04", "a QOI file"},
      {"farbfeld\0\0\0\x01", "a farbfeld file"},
      {"\x1F\x8B\x08\0", "a gzip-compressed file"},
  };
  for (const auto &c : heads) {
    // The name claims TIFF, so the right format in the message can only come from the content.
    writeFile(dir.file("h.tif"), c.head + std::string(40, '\0'));
    EXPECT_EQ(loadFailure(dir.file("h.tif")),
              dir.file("h.tif") + ": " + c.what + ": not a format this program reads\n");
  }
}

// A name that claims no format is written as binary PNM with a note; PNM
// names and devices are written without one.
TEST(FormatDispatch, UnclaimedNamesAreNotedWhenWrittenAsPnm) {
  OwnedPixmaps own;
  TempDir dir;
  TovuPixmap img = own(imgtest::patternPixmap(2, 2, 3, 8));
  // An empty note means that stderr must stay empty.
  const struct {
    std::string path, note;
  } cases[] = {
      {dir.file("o.xyz"), dir.file("o.xyz") + ": no image format is written to files ending in "
                                              "\".xyz\"; written as binary PNM\n"},
      {dir.file("o"), dir.file("o") + ": the name has no extension to tell its image format; "
                                      "written as binary PNM\n"},
      {dir.file("o.ppm"), ""},
      {dir.file("o.PGM"), ""},
      {dir.file("o.pnm"), ""},
      {dir.file("o.pbm"), ""},
      {"/dev/null", ""},
  };
  for (const auto &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_TRUE(savePixmap(img, c.path.c_str())) << c.path;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.note);
    // Nothing written to /dev/null can be read back, so there only the result and the silence are
    // checked.
    if (c.path != "/dev/null") {
      EXPECT_EQ(readFile(c.path).substr(0, 3), "P6\n");
    }
  }
}

// From a FIFO the first bytes are read to tell the format and then handed to
// the reader with the rest: the FIFO is opened once.
TEST(FormatDispatch, FifoIsOpenedOnceAndReadByContent) {
  OwnedPixmaps own;
  TempDir dir;
  TovuPixmap img = own(imgtest::patternPixmap(6, 5, 3, 8));
  for (const char *written : {"w.jpg", "w.png", "w.ppm", "w.pix"}) {
    ASSERT_TRUE(savePixmap(img, dir.file(written).c_str()));
    TovuPixmap expected = own(loadPixmap(dir.file(written).c_str()));
    const std::string content = readFile(dir.file(written));
    // Skipping the leading w turns w.pix into fifo.pix. The extension has to survive for PIX,
    // which is recognised by name only.
    const std::string fifo = dir.file(std::string("fifo") + (written + 1));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO blocks until its other end is opened too, so the writing needs a thread of
    // its own. The thread uses fifo and content by reference; both outlive it because it is joined
    // within the same round.
    std::thread writer([&] { writeFile(fifo, content); });
    TovuPixmap p = own(loadPixmap(fifo.c_str()));
    // The join comes before the assertion: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the whole process.
    writer.join();
    ASSERT_NE(p.data, nullptr) << written;
    EXPECT_EQ(imgtest::rasterBytes(p), imgtest::rasterBytes(expected)) << written;
    unlink(fifo.c_str());
  }
}

}  // namespace
