// The WebP reader and writer, against libwebp's own tools (cwebp, dwebp,
// img2webp, webpinfo), ImageMagick and exiftool, and through the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ExifBlock.h"
#include "PixFileIO.h"
#include "PixFormats.h"
#include "PixelSamples.h"
#include "icc_test_profile.h"
#include "image_file_test_util.h"
#include "test_preamble.h"

using imgtest::contains;
using imgtest::Owned;
using imgtest::patternPixmap;
using imgtest::putSample;
using imgtest::rasterBytes;

namespace {

// The pixmap stays with the caller, who goes on reading it after the save. A failing fclose turns
// the result to false even when saveWEBP succeeded, because buffered bytes may only be flushed to
// disk at that point.
bool saveWith(TovuPixmap p, const std::string &path, const SaveOptions &opts = SaveOptions()) {
  FILE *out = std::fopen(path.c_str(), "wb");
  bool ok = saveWEBP(p, out, path.c_str(), opts);
  if (out && std::fclose(out) != 0) ok = false;
  return ok;
}

// Runs the load with stderr captured, so the caller can compare the exact message. GoogleTest
// allows one stderr capture at a time, so don't call this while another is open. The caller owns
// the returned pixmap; the tests wrap it in Owned.
TovuPixmap loadQuietly(const std::string &path, std::string *err, ImageMetadata *meta = nullptr) {
  testing::internal::CaptureStderr();
  TovuPixmap p = loadWEBP(path.c_str(), meta);
  *err = testing::internal::GetCapturedStderr();
  return p;
}

// An ASSERT leaves only the function it stands in and needs a void return type. A failed command
// therefore marks the test as failed, but the calling test still runs on.
void run(const std::string &command, const TempDir &dir) {
  auto r = runShell(command, dir.path());
  ASSERT_EQ(r.status, 0) << command << "\n" << r.err;
}

// The raster of a binary PNM or PAM file as dwebp writes it (a header of
// `headerLines` lines, then the samples).
std::string pnmRaster(const std::string &file, int headerLines) {
  size_t at = 0;
  // Each turn steps just past the next newline. For "P6\n45 30\n255\n" the offset goes 3, 9, 13,
  // and the samples start at 13.
  for (int i = 0; i < headerLines; ++i) at = file.find('\n', at) + 1;
  return file.substr(at);
}

}  // namespace

// Checks the default options, where no quality is set: the pixels must come back byte for byte,
// along with the size, the sample layout and the displacement.
TEST(WebpFile, LosslessRoundTripIsExact) {
  TempDir dir;
  const std::string path = dir.file("out.webp");
  for (int spp : {3, 4}) {
    SCOPED_TRACE(spp);
    // Every byte value, and (with alpha) fully transparent pixels whose
    // colour must stay as it is.
    Owned in(patternPixmap(37, 21, spp, 8));
    ASSERT_TRUE(saveWith(in.p, path));
    // An outside tool confirms the format, so the check doesn't rest on our own reader agreeing
    // with our own writer.
    EXPECT_TRUE(contains(runShell("webpinfo out.webp", dir.path()).out, "Format: Lossless"));
    Owned out(loadWEBP(path.c_str()));
    ASSERT_NE(out.p.data, nullptr);
    EXPECT_EQ(out.p.width, 37);
    EXPECT_EQ(out.p.height, 21);
    EXPECT_EQ(out.p.spp, spp);
    EXPECT_EQ(out.p.bps, 8);
    // The displacement is minus half the size in whole numbers: 37 / 2 = 18 here and 21 / 2 = 10
    // below.
    EXPECT_EQ(out.p.xdisplace, -18);
    EXPECT_EQ(out.p.ydisplace, -10);
    EXPECT_EQ(rasterBytes(out.p), rasterBytes(in.p));
  }
}

// WebP holds 8-bit RGB(A): grey becomes RGB, deeper samples are scaled to
// 8 bits as the pixel access reads them (floats clamped to 0..1).
TEST(WebpFile, GreyAndDeepSamplesAreWrittenAsEightBitColour) {
  TempDir dir;
  const std::string path = dir.file("out.webp");
  struct Case {
    int spp, bps;
  };
  for (Case c : {Case{1, 8}, Case{2, 8}, Case{3, 16}, Case{4, 32}, Case{1, 32}}) {
    SCOPED_TRACE(testing::Message() << "spp " << c.spp << " bps " << c.bps);
    Owned in(newPixmap(9, 4, c.spp, c.bps));
    for (int i = 0; i < 9 * 4 * c.spp; ++i) {
      // The smallest picture has 36 samples, more than the cycle of 23, so both ends are reached
      // even with one channel: i = 0 gives -0.05, i = 1 gives 0, i = 21 gives 1 and i = 22 gives
      // 1.05.
      const double unit = (i % 23) / 20.0 - 0.05;  // -0.05 .. 1.05
      // The modulo keeps the integers in range while neighbouring samples stay far apart: at 16
      // bits, i = 9 gives 71271 - 65536 = 5735.
      putSample(in.p, i, c.bps == 8 ? (i * 37) % 256 : c.bps == 16 ? (i * 7919) % 65536 : unit);
    }
    ASSERT_TRUE(saveWith(in.p, path));
    Owned out(loadWEBP(path.c_str()));
    ASSERT_NE(out.p.data, nullptr);
    // Even sample counts carry alpha, so 2 and 4 come back as 4, while 1 and 3 come back as 3.
    ASSERT_EQ(out.p.spp, c.spp % 2 == 0 ? 4 : 3);
    ASSERT_EQ(out.p.bps, 8);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 9; ++x) {
        // The expected bytes are worked out from the source through getPixel and floatToSample8,
        // which ties the writer to the same scaling and clamping as the rest of the pixel code.
        const TovuPixel a = getPixel(in.p, x, y);
        // Rows are taken as packed without padding: x = 2, y = 1 with 4 samples is byte (9 + 2) *
        // 4 = 44.
        const uint8_t *got = out.p.data + (y * 9 + x) * out.p.spp;
        EXPECT_EQ(got[0], floatToSample8(a.r));
        EXPECT_EQ(got[1], floatToSample8(a.g));
        EXPECT_EQ(got[2], floatToSample8(a.b));
        if (out.p.spp == 4) {
          EXPECT_EQ(got[3], floatToSample8(a.a));
        }
      }
  }
}

// With a quality the file is lossy, and it decodes as dwebp decodes it.
TEST(WebpFile, LossyFileDecodesAsDwebpDecodesIt) {
  TempDir dir;
  for (int spp : {3, 4}) {
    SCOPED_TRACE(spp);
    Owned in(patternPixmap(45, 30, spp, 8));
    SaveOptions opts;
    opts.quality = 70;
    ASSERT_TRUE(saveWith(in.p, dir.file("lossy.webp"), opts));
    EXPECT_TRUE(contains(runShell("webpinfo lossy.webp", dir.path()).out, "Format: Lossy"));
    Owned ours(loadWEBP(dir.file("lossy.webp").c_str()));
    ASSERT_NE(ours.p.data, nullptr);
    ASSERT_EQ(ours.p.spp, spp);
    run(std::string("dwebp -quiet lossy.webp ") + (spp == 4 ? "-pam" : "-ppm") + " -o d.pnm", dir);
    // A PPM header here is three lines (magic, size, maximum). A PAM header is seven: magic,
    // width, height, depth, maximum, tuple type and end mark.
    EXPECT_EQ(rasterBytes(ours.p), pnmRaster(readFile(dir.file("d.pnm")), spp == 4 ? 7 : 3));
    // Guards against a lossless file passing the comparison above, since both decoders would agree
    // on that too.
    EXPECT_NE(rasterBytes(ours.p), rasterBytes(in.p));
  }
}

// Files other programs write: cwebp lossy and lossless, ImageMagick.
TEST(WebpFile, ReadsFilesOtherProgramsWrite) {
  TempDir dir;
  Owned in(patternPixmap(16, 12, 4, 8));
  ASSERT_TRUE(imgtest::writeWith(savePAM, in.p, dir.file("in.pam").c_str(), "in.pam"));
  ASSERT_TRUE(imgtest::writeWith(savePNG, in.p, dir.file("in.png").c_str(), "in.png"));
  // Without -exact, cwebp may change the colour under fully transparent pixels, and the byte
  // comparison with the input would fail.
  run("cwebp -quiet -lossless -exact in.png -o lossless.webp", dir);
  run("cwebp -quiet -q 50 in.png -o lossy.webp", dir);
  run("/usr/bin/convert in.pam -define webp:lossless=true -define webp:exact=true magick.webp",
      dir);
  for (const char *name : {"lossless.webp", "magick.webp"}) {
    SCOPED_TRACE(name);
    std::string err;
    Owned p(loadQuietly(dir.file(name), &err));
    ASSERT_NE(p.p.data, nullptr) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(rasterBytes(p.p), rasterBytes(in.p));
  }
  // Lossy pixels can't be compared with the input, so dwebp's decoding of the same file is the
  // reference.
  Owned lossy(loadWEBP(dir.file("lossy.webp").c_str()));
  ASSERT_NE(lossy.p.data, nullptr);
  run("dwebp -quiet lossy.webp -pam -o d.pam", dir);
  EXPECT_EQ(rasterBytes(lossy.p), pnmRaster(readFile(dir.file("d.pam")), 7));
}

// An animation gives its first frame as the canvas shows it, with one note.
TEST(WebpFile, AnimationGivesItsFirstFrameWithANote) {
  TempDir dir;
  // Opaque, as img2webp keeps the colour of opaque pixels only.
  Owned first(patternPixmap(10, 8, 4, 8));
  // Alpha is the fourth byte of each pixel, hence the start at 3 and the step of 4.
  for (int i = 3; i < 10 * 8 * 4; i += 4) first.p.data[i] = 255;
  Owned second(newPixmap(10, 8, 4, 8));
  ASSERT_TRUE(imgtest::writeWith(savePNG, first.p, dir.file("a.png").c_str(), "a.png"));
  ASSERT_TRUE(imgtest::writeWith(savePNG, second.p, dir.file("b.png").c_str(), "b.png"));
  // This makes the third picture differ from the second. The expected note counts 3 frames, and
  // libwebp's animation encoder may fold a repeated frame into the one before it.
  std::memset(second.p.data, 200, 10 * 8 * 4);
  ASSERT_TRUE(imgtest::writeWith(savePNG, second.p, dir.file("c.png").c_str(), "c.png"));
  run("img2webp -lossless a.png -d 80 b.png c.png -o anim.webp", dir);
  std::string err;
  Owned p(loadQuietly(dir.file("anim.webp"), &err));
  ASSERT_NE(p.p.data, nullptr) << err;
  EXPECT_EQ(err, dir.file("anim.webp") + ": animated WebP of 3 frames: only the first is read\n");
  EXPECT_EQ(p.p.spp, 4);
  EXPECT_EQ(rasterBytes(p.p), rasterBytes(first.p));

  // Through the program: the note, then the first frame processed.
  testutil::writeCurveSet(dir.path());
  // The message begins with the name as it was passed, so it is relative here and a full path
  // above.
  auto r = runMain({"-q", "anim.webp", "out.png"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "anim.webp: animated WebP of 3 frames: only the first is read\n");
}

// A first frame that covers part of the canvas lies at its offset on
// transparent black; a WebP file through a pipe or a FIFO is refused before
// any of it is taken.
TEST(WebpFile, FirstFrameSitsOnItsCanvasAndPipesAreRefused) {
  TempDir dir;
  Owned frame(patternPixmap(2, 2, 4, 8));
  for (int i = 3; i < 2 * 2 * 4; i += 4) frame.p.data[i] = 255;
  ASSERT_TRUE(imgtest::writeWith(savePNG, frame.p, dir.file("f.png").c_str(), "f.png"));
  run("cwebp -quiet -lossless f.png -o f.webp && "
      "webpmux -frame f.webp +100+4+2 -frame f.webp +100+0+0 -o anim.webp",
      dir);
  std::string err;
  Owned p(loadQuietly(dir.file("anim.webp"), &err));
  ASSERT_NE(p.p.data, nullptr) << err;
  ASSERT_EQ(p.p.width, 6);
  ASSERT_EQ(p.p.height, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x)
      for (int c = 0; c < p.p.spp; ++c) {
        const bool inFrame = x >= 4 && y >= 2;
        const int want = inFrame ? frame.p.data[((y - 2) * 2 + (x - 4)) * 4 + c] : 0;
        EXPECT_EQ(p.p.data[(y * 6 + x) * p.p.spp + c], want) << x << "," << y << "," << c;
      }

  auto r = runShell("(mkfifo p.webp && { cat anim.webp > p.webp & } && timeout 20 '" MAIN_EXE
                    "' -q --curves '" SOURCE_DIR "/curves' p.webp out.png)",
                    dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "p.webp: a WebP file is read only from a regular file\nCouldn't load p.webp\n");
}

// Each damaged input must give a null raster and exactly one line on stderr that starts with the
// path.
TEST(WebpFile, DamagedFilesFailOnOneLineNamingTheFile) {
  TempDir dir;
  Owned in(patternPixmap(64, 64, 3, 8));
  SaveOptions lossy;
  lossy.quality = 80;
  ASSERT_TRUE(saveWith(in.p, dir.file("whole.webp"), lossy));
  const std::string whole = readFile(dir.file("whole.webp"));
  const struct {
    const char *name;
    std::string bytes;
  } cases[] = {
      {"empty.webp", ""},
      {"riff_only.webp", "RIFF\x04\0\0\0WEBP"},
      {"text.webp", "P6\n1 1\n255\nabc"},
      {"cut.webp", whole.substr(0, whole.size() / 2)},
      {"no_image.webp", "RIFF\x0c\0\0\0WEBPVP8X\0\0\0\0"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    writeFile(path, c.bytes);
    std::string err;
    Owned p(loadQuietly(path, &err));
    EXPECT_EQ(p.p.data, nullptr);
    // Searching backwards from position 0 can only match at the very start, so this is a "starts
    // with" test.
    EXPECT_EQ(err.rfind(path + ": ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

TEST(WebpFile, RefusesPicturesLargerThanTheFormatHolds) {
  TempDir dir;
  // One pixel over the limit in width alone; the height of 1 keeps the raster at 49152 bytes.
  Owned wide(newPixmap(16384, 1, 3, 8));
  std::memset(wide.p.data, 0, 16384 * 3);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(saveWith(wide.p, dir.file("wide.webp")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            dir.file("wide.webp") + ": WebP holds at most 16383 x 16383 pixels, not 16384 x 1\n");
}

// The ICC profile, EXIF and XMP travel in their chunks both ways; exiftool
// reads what we write.
TEST(WebpFile, MetadataChunksAreReadAndWritten) {
  TempDir dir;
  ImageMetadata meta;
  meta.icc = icctest::testIccProfile("webp test profile");
  meta.exif = exifWithOrientation("", 6);
  // The same orientation as in the EXIF block above; the reader has to give back both.
  meta.orientation = 6;
  meta.xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
             "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
             "xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:format>image/webp</dc:format>"
             "</rdf:Description></rdf:RDF></x:xmpmeta>";
  SaveOptions opts;
  // The options hold only a pointer, so meta has to outlive every save that uses them.
  opts.metadata = &meta;
  Owned in(patternPixmap(6, 5, 4, 8));
  // Quality 0 writes a lossless file and 90 a lossy one, so the chunks are tested around both
  // kinds of image data. Only the first can be compared pixel by pixel.
  for (int quality : {0, 90}) {
    SCOPED_TRACE(quality);
    opts.quality = quality;
    ASSERT_TRUE(saveWith(in.p, dir.file("meta.webp"), opts));
    ImageMetadata back;
    std::string err;
    Owned p(loadQuietly(dir.file("meta.webp"), &err, &back));
    ASSERT_NE(p.p.data, nullptr) << err;
    EXPECT_EQ(back.icc, meta.icc);
    EXPECT_EQ(back.exif, meta.exif);
    EXPECT_EQ(back.orientation, 6);
    EXPECT_EQ(back.xmp, meta.xmp);
    if (quality == 0) {
      EXPECT_EQ(rasterBytes(p.p), rasterBytes(in.p));
    }
    auto tool = runShell("exiftool -s -Orientation -Format meta.webp", dir.path());
    // Orientation comes from the EXIF chunk, where 6 means this rotation, and Format from the
    // dc:format entry in the XMP, so the two lines cover one chunk each. The padding is part of
    // exiftool's -s output.
    EXPECT_TRUE(contains(tool.out, "Orientation                     : Rotate 90 CW")) << tool.out;
    EXPECT_TRUE(contains(tool.out, "Format                          : image/webp")) << tool.out;
  }
  // Without metadata no chunk is added (a plain lossless file).
  ASSERT_TRUE(saveWith(in.p, dir.file("plain.webp")));
  // VP8X is the extended header that a WebP file needs before it can carry ICC, EXIF or XMP
  // chunks. Lossless data holds its own alpha, so this picture doesn't need it.
  EXPECT_FALSE(contains(runShell("webpinfo plain.webp", dir.path()).out, "VP8X"));
}

// Through the program: lossless by default (the output is what the same run
// writes as PNM), lossy with --quality.
TEST(WebpFile, ProgramWritesLosslessByDefaultAndLossyWithQuality) {
  TempDir dir;
  testutil::writeCurveSet(dir.path());
  Owned in(patternPixmap(24, 16, 3, 8));
  ASSERT_TRUE(imgtest::writeWith(savePNG, in.p, dir.file("in.png").c_str(), "in.png"));
  // The first run gives the reference: it takes the same input and differs only in the output
  // name, whose extension selects the format.
  for (const std::vector<std::string> &args : {std::vector<std::string>{"-q", "in.png", "ref.ppm"},
                                               {"-q", "in.png", "out.webp"},
                                               {"-q", "--quality", "75", "in.png", "lossy.webp"}}) {
    auto r = runMain(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  Owned ref(loadPixmap(dir.file("ref.ppm").c_str()));
  Owned out(loadPixmap(dir.file("out.webp").c_str()));
  ASSERT_NE(out.p.data, nullptr);
  // Compared with the PPM and not with the input, because the program processes the picture before
  // writing it.
  EXPECT_EQ(rasterBytes(out.p), rasterBytes(ref.p));
  EXPECT_TRUE(contains(runShell("webpinfo lossy.webp", dir.path()).out, "Format: Lossy"));
  // Known by its content under any name, too.
  writeFile(dir.file("lossy.png"), readFile(dir.file("lossy.webp")));
  // The name says PNG but the bytes are WebP, so this load succeeds only if the content decides
  // the reader.
  Owned lossy(loadPixmap(dir.file("lossy.png").c_str()));
  ASSERT_NE(lossy.p.data, nullptr);
  EXPECT_EQ(lossy.p.width, 24);
}
