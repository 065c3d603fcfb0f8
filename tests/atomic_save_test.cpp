// Saving replaces a file only with a complete image, keeps its mode, and
// reports every failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "AtomicSave.h"
#include "PixFileIO.h"
#include "image_file_test_util.h"
#include "owned_pixmaps.h"
#include "test_preamble.h"

using imgtest::contains;
using imgtest::patternPixmap;

namespace {

std::string lastShown;
bool lastOutWasNull;

bool goodWriter(TovuPixmap, FILE *out, const char *shownName, const SaveOptions &) {
  lastOutWasNull = out == nullptr;
  lastShown = shownName;
  return out && fputs("new image", out) >= 0 && fflush(out) == 0;
}

// Writes part of the image, then fails as a full disk would.
bool failingWriter(TovuPixmap, FILE *out, const char *shownName, const SaveOptions &) {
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

// Someone who may write the output's directory swaps the temporary name for
// a symbolic link to a file elsewhere as soon as it exists (the hook runs
// between creating the file and writing it). Every writer writes through
// the descriptor it created, so the file the link points to is never opened:
// it keeps its bytes, and the save refuses to install what now sits under
// the temporary name.
std::string victimPath;

void swapForLinkToVictim(const char *temporaryPath) {
  std::string moved = std::string(temporaryPath) + ".moved";
  ASSERT_EQ(rename(temporaryPath, moved.c_str()), 0);
  ASSERT_EQ(symlink(victimPath.c_str(), temporaryPath), 0);
}

struct HookInstalled {
  explicit HookInstalled(AtomicSaveCreatedHook hook) { setAtomicSaveCreatedHook(hook); }
  ~HookInstalled() { setAtomicSaveCreatedHook(nullptr); }
};

TEST(AtomicSave, SwappedTemporaryNameChangesNothingOutsideTheDirectory) {
  OwnedPixmaps own;
  TempDir outside, shared;
  victimPath = outside.file("victim");
  writeFile(victimPath, "precious");
  HookInstalled hook(swapForLinkToVictim);
  for (const char *name : {"out.ppm", "out.pix", "out.pic", "out.tif", "out.jpg", "out.png"}) {
    SCOPED_TRACE(name);
    std::string target = shared.file(name);
    writeFile(target, "old image");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(savePixmap(own(patternPixmap(16, 16, 3, 8)), target.c_str()));
    EXPECT_TRUE(
        contains(testing::internal::GetCapturedStderr(), "was replaced while it was written"));
    EXPECT_TRUE(readFile(victimPath) == "precious") << "the file outside was written";
    EXPECT_TRUE(readFile(target) == "old image");
    EXPECT_FALSE(std::filesystem::is_symlink(target));
  }
}

// The permission bits of the replaced file, never setuid, setgid or sticky.
TEST(AtomicSave, ReplacedFileKeepsPermissionBitsOnly) {
  OwnedPixmaps own;
  TempDir dir;
  const struct {
    mode_t before, after;
  } cases[] = {{06755, 0755}, {04700, 0700}, {01777, 0777}, {0640, 0640}, {0604, 0604}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.before);
    std::string target = dir.file("out.ppm");
    writeFile(target, "old image");
    ASSERT_EQ(chmod(target.c_str(), c.before), 0);
    ASSERT_TRUE(savePixmap(image(own), target.c_str()));
    EXPECT_EQ(modeOf(target), c.after);
  }
}

// Run as root, a save replacing another user's file leaves it theirs, also
// through a symbolic link; the run's own files stay its own.
TEST(AtomicSave, ReplacedFileKeepsOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  OwnedPixmaps own;
  TempDir dir;
  std::string theirs = dir.file("theirs.ppm"), link = dir.file("link.ppm");
  writeFile(theirs, "old image");
  ASSERT_EQ(chown(theirs.c_str(), 12345, 23456), 0);
  ASSERT_EQ(chmod(theirs.c_str(), 06750), 0);
  ASSERT_EQ(symlink(theirs.c_str(), link.c_str()), 0);
  for (const std::string &name : {theirs, link}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(savePixmap(image(own), name.c_str()));
    struct stat st;
    ASSERT_EQ(stat(theirs.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 12345u);
    EXPECT_EQ(st.st_gid, 23456u);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
  }
  std::string mine = dir.file("mine.ppm");
  ASSERT_TRUE(savePixmap(image(own), mine.c_str()));
  struct stat st;
  ASSERT_EQ(stat(mine.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

// A target that cannot be renamed over (a file with another file mounted on
// it): the save says why, the target keeps its bytes, no file is left.
TEST(AtomicSave, FailedRenameSaysWhyAndLeavesNothingBehind) {
  OwnedPixmaps own;
  TempDir dir;
  std::string target = dir.file("out.ppm"), cover = dir.file("cover");
  writeFile(target, "old image");
  writeFile(cover, "mounted over the target");
  testutil::Mount bind{target};
  bind.ok = mount(cover.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
  if (!bind.ok) GTEST_SKIP() << "cannot bind-mount a file here (needs mount privileges)";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(savePixmap(image(own), target.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            target + ": cannot replace the file: Device or resource busy\n");
  EXPECT_EQ(readFile(target), "mounted over the target");
  EXPECT_EQ(entriesIn(dir.path()), 2);
}

// The temporary file is made in the target's directory by descriptor, so its
// name does not lengthen the path: a target 8 characters short of PATH_MAX
// is saved like any other.
TEST(AtomicSave, PathJustShortOfPathMaxIsSaved) {
  OwnedPixmaps own;
  TempDir top;
  const size_t length = PATH_MAX - 8;
  // Directories of at most 200 characters down to a short file name, whose
  // temporary name (".out...ppm.XXXXXX") is 8 characters longer.
  std::string dir = top.path();
  size_t nameLength = 20;
  while (length - dir.size() - 1 - nameLength > 0) {
    size_t rest = length - dir.size() - 1 - nameLength;
    if (rest == 1) {
      ++nameLength;
      continue;
    }
    dir += "/" + std::string(std::min<size_t>(200, rest - 1), 'd');
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  }
  std::string target = dir + "/" + std::string(nameLength - 4, 'n') + ".ppm";
  ASSERT_EQ(target.size(), length);
  TovuPixmap p = own(patternPixmap(5, 4, 3, 8));
  ASSERT_TRUE(savePixmap(p, target.c_str()));
  TovuPixmap back = own(loadPixmap(target.c_str()));
  ASSERT_NE(back.data, nullptr);
  EXPECT_TRUE(imgtest::rasterBytes(back) == imgtest::rasterBytes(p));
  EXPECT_EQ(entriesIn(dir), 1);
}

// Saves in several threads at once each replace their own file whole.
TEST(AtomicSave, SavesInSeveralThreadsAtOnce) {
  OwnedPixmaps own;
  TempDir dir;
  const int threads = 8, rounds = 10;
  std::vector<TovuPixmap> images;
  for (int t = 0; t < threads; ++t) images.push_back(own(patternPixmap(40 + t, 30, 3, 8)));
  std::vector<int> saved(threads, 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      std::string target = dir.file("out" + std::to_string(t) + ".png");
      for (int r = 0; r < rounds; ++r) saved[t] += savePixmap(images[t], target.c_str());
    });
  }
  for (std::thread &w : workers) w.join();
  for (int t = 0; t < threads; ++t) {
    EXPECT_EQ(saved[t], rounds);
    TovuPixmap back = own(loadPixmap(dir.file("out" + std::to_string(t) + ".png").c_str()));
    ASSERT_NE(back.data, nullptr);
    EXPECT_TRUE(imgtest::rasterBytes(back) == imgtest::rasterBytes(images[t]));
  }
  EXPECT_EQ(entriesIn(dir.path()), threads);
}

// A save in two steps changes the target only at the commit; a discarded or
// failed one leaves it as it was, with no temporary file.
TEST(AtomicSave, StagedSaveChangesTheTargetOnlyAtTheCommit) {
  OwnedPixmaps own;
  TempDir dir;
  std::string target = dir.file("out.ppm");
  writeFile(target, "old image");
  chmod(target.c_str(), 0640);
  StagedSave save;
  ASSERT_TRUE(stageAtomicSave(image(own), target.c_str(), goodWriter, save));
  EXPECT_EQ(readFile(target), "old image");
  // The temporary file, unless it is unnamed until the commit.
  EXPECT_LE(entriesIn(dir.path()), 2);
  ASSERT_TRUE(commitAtomicSave(save));
  EXPECT_EQ(readFile(target), "new image");
  EXPECT_EQ(modeOf(target), 0640u);
  EXPECT_EQ(entriesIn(dir.path()), 1);
  EXPECT_FALSE(commitAtomicSave(save));  // once only

  ASSERT_TRUE(stagePixmapSave(image(own), target.c_str(), save));
  discardAtomicSave(save);
  EXPECT_FALSE(commitAtomicSave(save));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(stageAtomicSave(image(own), target.c_str(), failingWriter, save));
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(commitAtomicSave(save));
  EXPECT_EQ(readFile(target), "new image");
  EXPECT_EQ(entriesIn(dir.path()), 1);

  // Staged in one thread, committed in another.
  std::string other = dir.file("other.ppm");
  ASSERT_TRUE(stageAtomicSave(image(own), other.c_str(), goodWriter, save));
  bool committed = false;
  std::thread([&] { committed = commitAtomicSave(save); }).join();
  EXPECT_TRUE(committed);
  EXPECT_EQ(readFile(other), "new image");
  EXPECT_EQ(entriesIn(dir.path()), 2);
}

}  // namespace

namespace {

const uid_t kOtherUser = 65534;  // nobody

// A file that only root may read or write, in a directory only root may
// enter: what a planted link in a shared directory aims at.
struct Secret {
  TempDir dir;
  std::string path = dir.file("secret");
  Secret() {
    chmod(dir.path().c_str(), 0700);
    writeFile(path, "secret");
    chmod(path.c_str(), 0600);
  }
  bool untouched() const {
    struct stat st;
    return readFile(path) == "secret" && stat(path.c_str(), &st) == 0 && st.st_uid == 0 &&
           (st.st_mode & 07777) == 0600;
  }
};

}  // namespace

// In a directory that others may write to, a link is followed only when it
// belongs to the process's user or to the directory's owner; anyone else's
// is replaced by the new file, which is the process's own.
TEST(AtomicSave, LinkOfAnotherUserInASharedDirectoryIsReplacedNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's link";
  OwnedPixmaps own;
  const struct {
    const char *what;
    mode_t dirMode;
    uid_t dirOwner, linkOwner;
    bool followed;
  } cases[] = {
      {"group-writable, no sticky bit, another user's link", 02775, 0, kOtherUser, false},
      {"world-writable and sticky, another user's link", 01777, 0, kOtherUser, false},
      {"shared, the caller's own link", 02775, 0, 0, true},
      {"shared, the directory owner's link", 02775, kOtherUser, kOtherUser, true},
      {"not shared, the owner's link", 0755, kOtherUser, kOtherUser, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Secret secret;
    TempDir shared;
    ASSERT_EQ(chmod(shared.path().c_str(), c.dirMode), 0);
    ASSERT_EQ(chown(shared.path().c_str(), c.dirOwner, 0), 0);
    std::string link = shared.file("out.ppm");
    ASSERT_EQ(symlink(secret.path.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), c.linkOwner, 0), 0);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(saveAtomically(image(own), link.c_str(), goodWriter));
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.followed) {
      EXPECT_TRUE(std::filesystem::is_symlink(link));
      EXPECT_EQ(readFile(secret.path), "new image");
      EXPECT_EQ(err, "");
    } else {
      EXPECT_TRUE(secret.untouched());
      EXPECT_FALSE(std::filesystem::is_symlink(link));
      EXPECT_EQ(readFile(link), "new image");
      struct stat st;
      ASSERT_EQ(stat(link.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 0u);
      EXPECT_TRUE(contains(err, "not followed")) << err;
    }
  }
}

// Another user swaps the output's name between a file of their own and a
// link to root's secret while root saves there, again and again. The name is
// looked at once: in a shared directory the secret is never written; in a
// directory of that user's own (whose links are followed) the secret may get
// the image, but the saved file takes owner and mode only from the file it
// replaced, so the secret stays root's, 0600.
TEST(AtomicSave, NameSwappedBetweenFileAndLinkNeverHandsOverTheLinkedFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  OwnedPixmaps own;
  const struct {
    const char *what;
    mode_t dirMode;
    uid_t dirOwner;
    bool secretMayChange;
  } cases[] = {
      {"a shared directory", 02775, 0, false},
      {"the other user's own directory", 0755, kOtherUser, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Secret secret;
    TempDir shared;
    ASSERT_EQ(chmod(shared.path().c_str(), c.dirMode), 0);
    ASSERT_EQ(chown(shared.path().c_str(), c.dirOwner, 0), 0);
    const std::string target = shared.file("out.ppm"), file = shared.file("theirs"),
                      link = shared.file("link");
    auto safe = [&] {
      struct stat st;
      if (!c.secretMayChange) return secret.untouched();
      return stat(secret.path.c_str(), &st) == 0 && st.st_uid == 0 && (st.st_mode & 07777) == 0600;
    };
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      for (int n = 0; !stop.load(); ++n) {
        if (n % 2 == 0) {
          writeFile(file, "theirs");
          chmod(file.c_str(), 0666);
          chown(file.c_str(), kOtherUser, kOtherUser);
          rename(file.c_str(), target.c_str());
        } else {
          unlink(link.c_str());
          symlink(secret.path.c_str(), link.c_str());
          lchown(link.c_str(), kOtherUser, kOtherUser);
          rename(link.c_str(), target.c_str());
        }
      }
    });
    // The swap lands between two looks at the name about once in a hundred
    // saves; a second of saves tries it several hundred times.
    testing::internal::CaptureStderr();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < until && safe())
      saveAtomically(image(own), target.c_str(), goodWriter);
    testing::internal::GetCapturedStderr();
    stop = true;
    swapper.join();
    EXPECT_TRUE(safe());
  }
}

// A name of one of the process's descriptors is written through it, at its
// position (appended to a file opened for appending), never by opening the
// file behind it anew.
TEST(AtomicSave, DescriptorNamesAreWrittenThroughTheDescriptor) {
  OwnedPixmaps own;
  TempDir dir;
  const std::string log = dir.file("log");
  writeFile(log, "H\n");
  const int fd = open(log.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 3);
  const std::string names[] = {"/dev/fd/" + std::to_string(fd),
                               "/proc/self/fd/" + std::to_string(fd),
                               "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd)};
  std::string expected = "H\n";
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(saveAtomically(image(own), name.c_str(), goodWriter));
    expected += "new image";
    EXPECT_EQ(readFile(log), expected);
  }
  EXPECT_EQ(fcntl(fd, F_GETFD), 0);  // still open
  close(fd);
  EXPECT_EQ(entriesIn(dir.path()), 1);
}
