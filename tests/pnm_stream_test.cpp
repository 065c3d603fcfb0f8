// PNM images on an open stream: PAM headers, sequences of images of mixed
// kinds, the PAM writer, and the bounds that keep a hostile header from
// running on or costing the memory it announces.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "PixFileIO.h"
#include "PixFormats.h"
#include "PnmStream.h"
#include "TovuPixmap.h"
#include "owned_pixmaps.h"
#include "test_preamble.h"

namespace {

// Flattens the raster into ints, so one list of expected values serves both depths. It assumes
// rows without padding and 8 or 16 bits per sample.
std::vector<int> samples(TovuPixmap p) {
  std::vector<int> v;
  size_t n = (size_t)p.width * p.height * p.spp;
  for (size_t i = 0; i < n; ++i) {
    if (p.bps == 8) {
      v.push_back(p.data[i]);
    } else {
      // In memory a 16-bit sample has the host's byte order, unlike the file's high byte first.
      // Copying it out avoids an unaligned read through a cast pointer.
      uint16_t s;
      std::memcpy(&s, p.data + 2 * i, 2);
      v.push_back(s);
    }
  }
  return v;
}

// A stdio stream over `data` (a temporary file, so that it is a regular file).
class Input {
public:
  // The rewind is needed twice over: it moves back to the first byte, and stdio requires a
  // repositioning call between writing and reading one stream.
  explicit Input(const std::string &data) : f_(std::tmpfile()) {
    std::fwrite(data.data(), 1, data.size(), f_);
    std::rewind(f_);
  }
  // The object owns the stream, so a pointer from get() must neither be closed by the caller nor
  // used after this.
  ~Input() { std::fclose(f_); }
  FILE *get() { return f_; }

private:
  FILE *f_;
};

// An empty type leaves out the whole TUPLTYPE line. The newline after ENDHDR is the last header
// byte, so a raster can be appended directly.
std::string pamHeader(int w, int h, int depth, int maxval, const std::string &type) {
  return "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) + "\nDEPTH " +
         std::to_string(depth) + "\nMAXVAL " + std::to_string(maxval) +
         (type.empty() ? "" : "\nTUPLTYPE " + type) + "\nENDHDR\n";
}

// Worked values: 16-bit bytes 0x12 0x34 give 0x1234, and with maxval 15 the sample 8 becomes 8 *
// 255 / 15 = 136. The raster 10, 32, 13 consists of whitespace codes, so a reader that skipped
// whitespace after ENDHDR would lose samples.
TEST(PnmStream, PamTupleTypesAndDepths) {
  OwnedPixmaps own;
  const struct {
    std::string header;
    int spp, bps;
    std::string raster;
    std::vector<int> want;
  } cases[] = {
      {pamHeader(2, 1, 1, 255, "GRAYSCALE"), 1, 8, bytes({0, 200}), {0, 200}},
      {pamHeader(1, 1, 2, 255, "GRAYSCALE_ALPHA"), 2, 8, bytes({9, 128}), {9, 128}},
      {pamHeader(1, 1, 3, 255, "RGB"), 3, 8, bytes({1, 2, 3}), {1, 2, 3}},
      {pamHeader(1, 1, 4, 255, "RGB_ALPHA"), 4, 8, bytes({1, 2, 3, 4}), {1, 2, 3, 4}},
      {pamHeader(1, 1, 4, 65535, "RGB_ALPHA"),
       4,
       16,
       bytes({0x12, 0x34, 0, 1, 0xff, 0xff, 0x80, 0}),
       {0x1234, 1, 65535, 0x8000}},
      // No tuple type: the depth decides. maxval 15 stretches as in P5/P6.
      {pamHeader(1, 1, 3, 15, ""), 3, 8, bytes({0, 8, 15}), {0, 136, 255}},
      // Comments, other line order, spaces.
      {"P7\n# made by hand\nTUPLTYPE RGB\nHEIGHT 1\n  WIDTH   1  \nMAXVAL 255\nDEPTH 3\n"
       "# last\nENDHDR\n",
       3,
       8,
       bytes({10, 32, 13}),
       {10, 32, 13}},
  };
  for (const auto &c : cases) {
    Input in(c.header + c.raster);
    TovuPixmap p;
    PnmKind kind;
    ASSERT_EQ(readPnmImage(in.get(), "x.pam", p, kind), pnmImageRead) << c.header;
    own(p);
    EXPECT_EQ(kind, pnmPam);
    EXPECT_EQ(p.spp, c.spp);
    EXPECT_EQ(p.bps, c.bps);
    EXPECT_EQ(samples(p), c.want) << c.header;
  }
}

// Each case isolates one reason. The extra "x" supplies the fourth byte that depth 4 needs, so
// truncation cannot be what fails there. The 70000-byte runs pass the 65536 limit in a comment, in
// spaces and in empty lines, and the 22-digit width is too large for 64 bits.
TEST(PnmStream, MalformedHeadersFailWithOneLine) {
  const std::string rgb = bytes({1, 2, 3});
  const struct {
    std::string file, reason;
  } cases[] = {
      {pamHeader(1, 1, 3, 255, "CMYK") + rgb,
       "PAM tuple type \"CMYK\" is not one of BLACKANDWHITE, GRAYSCALE, RGB and their _ALPHA "
       "forms"},
      {pamHeader(1, 1, 4, 255, "RGB") + rgb + "x", "PAM depth 4 does not match tuple type RGB"},
      {pamHeader(1, 1, 5, 255, "") + rgb, "PAM depth 5 is outside 1..4"},
      {"P7\nWIDTH 1\nHEIGHT 1\nMAXVAL 255\nENDHDR\n" + rgb, "PAM header has no DEPTH line"},
      {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nCOLOUR 3\nENDHDR\n" + rgb,
       "PAM header line \"COLOUR\" is not understood"},
      {"P7\nWIDTH x\n", "PAM WIDTH is not a number"},
      {"P7\nWIDTH 1\nHEIGHT 1\n", "PAM header ends before ENDHDR"},
      {"P6\n# " + std::string(70000, 'c') + "\n1 1 255\n" + rgb,
       "PNM header is longer than 65536 bytes"},
      {"P6 " + std::string(70000, ' '), "PNM header is longer than 65536 bytes"},
      {"P7\n" + std::string(70000, '\n'), "PNM header is longer than 65536 bytes"},
      {"P6 1111111111111111111111 1 255\n", "PNM width is not a number"},
      {"P6\n2 2\n255\n" + rgb, "PNM raster is truncated (3 of 12 bytes)"},
  };
  for (const auto &c : cases) {
    Input in(c.file);
    TovuPixmap p;
    PnmKind kind;
    testing::internal::CaptureStderr();
    EXPECT_EQ(readPnmImage(in.get(), "in.pam", p, kind), pnmBadImage) << c.reason;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "in.pam: " + c.reason + "\n");
    // A failed read must leave no raster behind, since this loop releases nothing.
    EXPECT_EQ(p.data, nullptr);
  }
}

// Images one after another, of every kind, with or without whitespace
// between them, until the end of the input; then a truncated one.
TEST(PnmStream, SequenceOfMixedKinds) {
  OwnedPixmaps own;
  // The P5 header directly follows the first raster, while two newlines precede the PAM. The
  // 16-bit bytes 0, 7, 1, 0 read as 7 and 256.
  const std::string stream = "P6 1 1 255\n" + bytes({1, 2, 3}) + "P5\n2 1\n65535\n" +
                             bytes({0, 7, 1, 0}) + "\n\n" + pamHeader(1, 1, 2, 255, "") +
                             bytes({5, 6}) + "P6 1 1 255\n" + bytes({9, 9, 9}) + "\n";
  const struct {
    PnmKind kind;
    std::vector<int> want;
  } images[] = {
      {pnmColour, {1, 2, 3}}, {pnmGrey, {7, 256}}, {pnmPam, {5, 6}}, {pnmColour, {9, 9, 9}}};
  // One stream serves all the reads, so each must stop exactly after its raster or the next one
  // misses its magic number.
  Input in(stream);
  for (const auto &want : images) {
    TovuPixmap p;
    PnmKind kind;
    ASSERT_EQ(readPnmImage(in.get(), "s", p, kind), pnmImageRead);
    own(p);
    EXPECT_EQ(kind, want.kind);
    EXPECT_EQ(samples(p), want.want);
  }
  TovuPixmap p;
  PnmKind kind;
  // Only the final newline is left here, and it must count as the end, not as a broken image.
  EXPECT_EQ(readPnmImage(in.get(), "s", p, kind), pnmEndOfInput);

  // The fifth image needs 2 * 2 * 3 = 12 bytes and has 2. Seeking past the end of a regular file
  // succeeds, so a skip has to notice the shortage itself.
  Input skipping(stream + "P6 2 2 255\n" + bytes({1, 2}));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(skipPnmImage(skipping.get()), pnmImageRead) << i;
  EXPECT_EQ(skipPnmImage(skipping.get()), pnmBadImage);
}

TEST(PnmStream, PamWriterKeepsEverySample) {
  OwnedPixmaps own;
  TempDir dir;
  for (int spp = 1; spp <= 4; ++spp)
    for (int bps : {8, 16}) {
      TovuPixmap p = own(newPixmap(3, 2, spp, bps));
      // The largest raster is 48 bytes, and steps of 29 modulo 256 do not repeat within that, so
      // exchanged samples or bytes show up.
      for (int i = 0; i < 3 * 2 * spp * bps / 8; ++i) p.data[i] = (uint8_t)(i * 29 + spp);
      std::string path = dir.file("rt.pam");
      ASSERT_TRUE(savePixmap(p, path.c_str()));
      const char *types[] = {"GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(readFile(path).substr(0, 100).rfind(
                    pamHeader(3, 2, spp, bps == 8 ? 255 : 65535, types[spp - 1]), 0),
                0u);
      TovuPixmap back = own(loadPAM(path.c_str()));
      ASSERT_NE(back.data, nullptr);
      EXPECT_EQ(back.spp, spp);
      EXPECT_EQ(back.bps, bps);
      EXPECT_EQ(samples(back), samples(p)) << spp << " " << bps;
    }
}

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature query sits in its own nested condition because a preprocessor without __has_feature
// could not parse it on the line of the defined() test.
#define UNDER_ASAN 1
#endif
#endif

// A header that announces about 2 GB of raster, in a file of 19 bytes and
// from a pipe, read in a child whose address space is limited to 256 MB: the
// load fails with its message instead of reserving the announced size
// (which, under the limit, stops the program).
TEST(PnmStream, AnnouncedRasterIsNotReservedBeforeItArrives) {
#ifdef UNDER_ASAN
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
  TempDir dir;
  // 26000 * 26000 * 3 still fits a signed 32-bit integer, so overflow does not get the size
  // refused.
  const std::string header = "P6\n26000 26000\n255\n";  // 2,028,000,000 bytes of raster
  ASSERT_EQ(header.size(), 19u);
  writeFile(dir.file("bomb.ppm"), header + "abc");
  for (bool fromPipe : {false, true}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The limit cannot be raised again once the hard value is lowered, so it is set in a child and
    // the test process keeps its own.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      // The reader's message on stderr now goes to the parent through the pipe.
      dup2(fds[1], 2);
      rlimit limit = {256u << 20, 256u << 20};
      setrlimit(RLIMIT_AS, &limit);
      FILE *f;
      if (fromPipe) {
        int feed[2];
        // Status 3 marks a failed setup, apart from 1 for a wrong result of the read.
        if (pipe(feed) != 0) _exit(3);
        if (write(feed[1], header.data(), header.size()) < 0) _exit(3);
        // 1 MB of raster, then the end of the input.
        std::string mb(1 << 20, 'x');
        // A pipe normally holds far less than 1 MB, so writing it here before reading would block
        // forever. A second process feeds it while this one reads.
        if (fork() == 0) {
          close(feed[0]);
          (void)!write(feed[1], mb.data(), mb.size());
          _exit(0);
        }
        // While this process held a write end, the reader would never see the end of the input.
        close(feed[1]);
        f = fdopen(feed[0], "rb");
      } else {
        f = std::fopen(dir.file("bomb.ppm").c_str(), "rb");
      }
      TovuPixmap p;
      PnmKind kind;
      _exit(readPnmImage(f, "bomb", p, kind) == pnmBadImage ? 0 : 1);
    }
    // Likewise, the loop below ends only when no write end of the stderr pipe is open.
    close(fds[1]);
    std::string err;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) err.append(buf, (size_t)n);
    close(fds[0]);
    int status = 0;
    // Waiting comes after draining the pipe, so a child with much to say cannot block on a full
    // one.
    waitpid(child, &status, 0);
    // A child stopped by a signal, as by an uncaught allocation failure, is caught here and its
    // output shown.
    ASSERT_TRUE(WIFEXITED(status)) << "pipe " << fromPipe << ": " << err;
    EXPECT_EQ(WEXITSTATUS(status), 0) << err;
    // The counts cover raster bytes alone: "abc" is 3, and the fed block is 1 << 20 = 1048576.
    const std::string got = fromPipe ? "1048576" : "3";
    EXPECT_EQ(err, "bomb: PNM raster is truncated (" + got + " of 2028000000 bytes)\n");
  }
}

}  // namespace
