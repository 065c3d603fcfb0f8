// Reading curve text files into channels, and the value semantics of curves.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "curve.h"
#include "curve_checks.h"
#include "curve_fixture.h"
#include "test_preamble.h"

using curvetest::Channel;
using curvetest::makeCurve;
using curvetest::xsOf;
using curvetest::ysOf;

namespace {

// Writes small text files, loads them into channels and compares the samples exactly with a list
// given in the test. expectChannel does that comparison; it asserts the size first because the
// loop indexes by the wanted length. A failed ASSERT leaves only this helper, so the calling test
// carries on with its next check. Input that ends the program is read inside EXPECT_EXIT, in a
// child process, so the test itself survives the exit.
void expectChannel(const curvy &c, int ch, const Channel &want) {
  ASSERT_EQ(c.sz(ch), static_cast<int>(want.size())) << "channel " << ch;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(xsOf(c, ch)[i], want[i].x) << "sample " << i;
    EXPECT_EQ(ysOf(c, ch)[i], want[i].y) << "sample " << i;
  }
}

}  // namespace

TEST(CurveRead, FileContentsGiveTheseSamples) {
  struct Case {
    const char *name;
    std::string text;
    Channel want;
    bool warns;
  };
  // A bad token stops the reading: in "390 abc" the 390 is dropped because its y never came, and
  // the good pair 400 0.3 after it is not read either. A missing line end or an odd count loses
  // data without a warning, which is why those rows expect a silent standard error.
  const std::vector<Case> cases = {
      {"two lines, each ended", "380 0.1\n390 0.2\n", {{380, 0.1}, {390, 0.2}}, false},
      {"no final line end loses the last pair", "380 0.1\n390 0.2", {{380, 0.1}}, false},
      {"empty file", "", {}, false},
      {"blank lines only", "\n  \n\t\n", {}, false},
      {"odd count drops the lone number", "1 2 3\n", {{1, 2}}, false},
      {"any whitespace separates", "380\t0.1 390\n\n0.2 \n", {{380, 0.1}, {390, 0.2}}, false},
      {"signs, fractions, exponents",
       "-1.5e2 +2.5E-1\n.5 -0\n",
       {{-150, 0.25}, {0.5, -0.0}},
       false},
      {"bad token as y keeps complete pairs", "380 0.1\n390 abc\n400 0.3\n", {{380, 0.1}}, true},
      {"bad token as x keeps complete pairs",
       "380 0.1 390 0.2 x 1\n",
       {{380, 0.1}, {390, 0.2}},
       true},
      {"bad token first", "abc 1 2\n", {}, true},
      {"bad token at the very end", "380 0.1\n#", {{380, 0.1}}, true},
  };
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    std::string path = dir.file("c.cv");
    writeFile(path, tc.text);
    curvy c;
    testing::internal::CaptureStderr();
    c.read_ch(path, 0);
    std::string err = testing::internal::GetCapturedStderr();
    expectChannel(c, 0, tc.want);
    EXPECT_EQ(c.sz(1), 0);
    EXPECT_EQ(c.sz(2), 0);
    if (tc.warns) {
      EXPECT_NE(err.find(path), std::string::npos) << err;
      // One newline means one line: a bad token must not be reported again for the tokens after
      // it.
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

// Only a regular file of a curve file's size is read: anything else ends the
// program like a missing file, with one line on standard error saying what
// it is, and never waits on a FIFO or reads without end. A symbolic link to
// a curve file reads as the file.
TEST(CurveReadDeathTest, WhatIsNotACurveFileEndsTheProgram) {
  TempDir dir;
  std::string sub = dir.file("sub.cv"), fifo = dir.file("fifo.cv"), big = dir.file("big.cv");
  // Writing a file inside it makes sub.cv a directory, so the name ends like a curve file's but
  // the path is not one.
  writeFile(sub + "/inner", "");
  // Nothing ever opens the FIFO for writing, so a plain blocking open for reading would hang the
  // test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // One byte over the limit, 1048577 against 1048576. The content is only spaces, which would
  // otherwise read as an empty curve, so the size alone must cause the refusal.
  writeFile(big, std::string(curve_file_limit + 1, ' '));
  // The messages are used as regular expressions, hence the escaped parentheses.
  const struct {
    std::string path, message;
  } cases[] = {
      {sub, "File : " + sub + " is not a regular file \\(a directory\\)\n"},
      {fifo, "File : " + fifo + " is not a regular file \\(a pipe\\)\n"},
      {"/dev/zero", "File : /dev/zero is not a regular file \\(a device\\)\n"},
      {big, "File : " + big + " is 1048577 bytes long, more than a curve file's 1048576\n"},
  };
  for (const auto &c : cases) {
    EXPECT_EXIT(
        {
          curvy k;
          k.read_ch(c.path, 0);
        },
        testing::ExitedWithCode(1), "^" + c.message + "$")
        << c.path;
  }
  writeFile(dir.file("real.cv"), "380 1\n390 2\n");
  ASSERT_EQ(symlink(dir.file("real.cv").c_str(), dir.file("link.cv").c_str()), 0);
  curvy c;
  c.read_ch(dir.file("link.cv"), 0);
  expectChannel(c, 0, {{380, 1}, {390, 2}});
}

TEST(CurveRead, AppendsToWhatTheChannelHolds) {
  TempDir dir;
  writeFile(dir.file("a.cv"), "380 1\n390 2\n");
  writeFile(dir.file("b.cv"), "400 3\n");
  writeFile(dir.file("empty.cv"), "");
  curvy c;
  c.read_ch(dir.file("a.cv"), 1);
  c.read_ch(dir.file("empty.cv"), 1);  // must not remove a sample read earlier
  c.read_ch(dir.file("b.cv"), 1);
  expectChannel(c, 1, {{380, 1}, {390, 2}, {400, 3}});
}

TEST(CurveRead, UnknownChannelReadsTheFileAndChangesNothing) {
  TempDir dir;
  writeFile(dir.file("a.cv"), "380 1\n390 2\n");
  // Each channel holds a different sample, so a stray write or a mix-up between channels would
  // show.
  curvy c = makeCurve({{{1, 1}}, {{2, 2}}, {{3, 3}}});
  c.read_ch(dir.file("a.cv"), 3);
  c.read_ch(dir.file("a.cv"), -1);
  expectChannel(c, 0, {{1, 1}});
  expectChannel(c, 1, {{2, 2}});
  expectChannel(c, 2, {{3, 3}});
}

TEST(CurveRead, ReadFillsChannelsInOrderAndSameFileMayServeTwice) {
  TempDir dir;
  writeFile(dir.file("x.cv"), "380 1\n");
  writeFile(dir.file("z.cv"), "380 3\n390 4\n");
  // The third file differs in values and length from the one used twice, so a wrong channel order
  // would be noticed.
  curvy c(dir.file("x.cv"), dir.file("x.cv"), dir.file("z.cv"));
  expectChannel(c, 0, {{380, 1}});
  expectChannel(c, 1, {{380, 1}});
  expectChannel(c, 2, {{380, 3}, {390, 4}});
}

// The message goes to standard output; the death test child sends it to
// standard error so that the expectation can see it.
TEST(CurveReadDeathTest, MissingFileEndsTheProgramNamingIt) {
  TempDir dir;
  writeFile(dir.file("r.cv"), "380 1\n");
  std::string missing = dir.file("green.cv");
  EXPECT_EXIT(
      {
        std::cout.rdbuf(std::cerr.rdbuf());
        curvy c;
        c.read(dir.file("r.cv"), missing, dir.file("r.cv"));
      },
      testing::ExitedWithCode(1), "^File : " + missing + " does not exist\n$");
  EXPECT_EXIT(
      {
        std::cout.rdbuf(std::cerr.rdbuf());
        curvy c;
        c.read_ch(missing, 3);
      },
      testing::ExitedWithCode(1), "File : " + missing + " does not exist");
}

TEST(CurveValue, CopiesAndAssignmentsAreDeepAndExact) {
  curvy b = makeCurve({{{380, 1}, {390, 2}}, {{380, 5}}, {}});
  // The target starts with one sample more than b in each channel (3, 2, 1 against 2, 1, 0), so an
  // assignment that only overwrote or appended would leave extra samples.
  curvy a = makeCurve({{{1, 1}, {2, 2}, {3, 3}}, {{1, 1}, {2, 2}}, {{1, 1}}});
  a = b;
  curvy copy(b);
  // Changing b after both copies were taken shows whether they share storage with it: a shared
  // sample would read 99.
  b.sety(0, 0, 99.0);
  b.setx(1, 0, 99.0);
  for (const curvy *c : {&a, &copy}) {
    expectChannel(*c, 0, {{380, 1}, {390, 2}});
    expectChannel(*c, 1, {{380, 5}});
    expectChannel(*c, 2, {});
  }
  const curvy &self = a;
  // Source and target are the same object here, so an assignment that emptied its target before
  // copying would lose the samples.
  a = self;
  expectChannel(a, 0, {{380, 1}, {390, 2}});
}
