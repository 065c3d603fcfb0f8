// Saving replaces a file only with a complete image, keeps its mode, and
// reports every failure.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "AtomicSave.h"
#include "PixFileIO.h"
#include "owned_pixmaps.h"
#include "test_util.h"

using testutil::fileExists;
using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

namespace {

std::string lastShown;
bool lastOutWasNull;

bool goodWriter(TovuPixmap, FILE *out, const char *shownName) {
  lastOutWasNull = out == nullptr;
  lastShown = shownName;
  return out && fputs("new image", out) >= 0 && fflush(out) == 0;
}

// Writes part of the image, then fails as a full disk would.
bool failingWriter(TovuPixmap, FILE *out, const char *shownName) {
  lastShown = shownName;
  fputs("half", out);
  fflush(out);
  return false;
}

int entriesIn(const std::string &dir) {
  int n = 0;
  for (auto it = std::filesystem::directory_iterator(dir);
       it != std::filesystem::directory_iterator(); ++it)
    ++n;
  return n;
}

mode_t modeOf(const std::string &path) {
  struct stat st;
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TovuPixmap image(OwnedPixmaps &own) { return own(newPixmap(2, 2, 3, 8)); }

TEST(AtomicSave, ReplacesWithCompleteFileKeepingMode) {
  OwnedPixmaps own;
  TempDir dir;
  std::string target = dir.file("out.ppm");
  writeFile(target, "old image");
  chmod(target.c_str(), 0640);
  ASSERT_TRUE(saveAtomically(image(own), target.c_str(), goodWriter));
  EXPECT_EQ(readFile(target), "new image");
  EXPECT_EQ(modeOf(target), 0640u);
  EXPECT_EQ(lastShown, target);
  EXPECT_EQ(entriesIn(dir.path()), 1);
}

TEST(AtomicSave, NewFileGetsDefaultMode) {
  OwnedPixmaps own;
  TempDir dir;
  std::string target = dir.file("new.ppm");
  mode_t old = umask(022);
  bool ok = saveAtomically(image(own), target.c_str(), goodWriter);
  umask(old);
  ASSERT_TRUE(ok);
  EXPECT_EQ(modeOf(target), 0644u);
}

TEST(AtomicSave, FailedWriteLeavesTargetAndNoTemporaryFile) {
  OwnedPixmaps own;
  TempDir dir;
  std::string target = dir.file("out.ppm");
  writeFile(target, "old image");
  EXPECT_FALSE(saveAtomically(image(own), target.c_str(), failingWriter));
  EXPECT_EQ(readFile(target), "old image");
  EXPECT_EQ(entriesIn(dir.path()), 1);
  EXPECT_FALSE(saveAtomically(image(own), dir.file("none.ppm").c_str(), failingWriter));
  EXPECT_FALSE(fileExists(dir.file("none.ppm")));
  EXPECT_EQ(entriesIn(dir.path()), 1);
}

TEST(AtomicSave, MissingDirectoryLetsTheWriterReportItsFailedOpen) {
  OwnedPixmaps own;
  TempDir dir;
  std::string target = dir.file("no/such/dir/out.ppm");
  EXPECT_FALSE(saveAtomically(image(own), target.c_str(), goodWriter));
  EXPECT_TRUE(lastOutWasNull);
  EXPECT_EQ(lastShown, target);
  EXPECT_FALSE(savePixmap(image(own), target.c_str()));
}

TEST(AtomicSave, LinkKeptAndDevicesWrittenDirectly) {
  OwnedPixmaps own;
  TempDir dir;
  std::string real = dir.file("real.ppm"), link = dir.file("link.ppm");
  writeFile(real, "old image");
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  ASSERT_TRUE(saveAtomically(image(own), link.c_str(), goodWriter));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(readFile(real), "new image");

  ASSERT_TRUE(saveAtomically(image(own), "/dev/null", goodWriter));
  EXPECT_TRUE(savePixmap(image(own), "/dev/null"));
  EXPECT_FALSE(savePixmap(own(newPixmap(64, 64, 3, 8)), "/dev/full"));
}

}  // namespace
