// The batch's committer threads: every staged save handed over is committed
// by the time finish returns, each outcome reported once, a failed commit
// leaving the target as it was and no temporary file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "PixFileIO.h"
#include "owned_pixmaps.h"
#include "save_committer.h"
#include "test_preamble.h"

using namespace cli;

namespace {

TEST(SaveCommitter, CommitsEverySaveAndReportsEachOutcome) {
  OwnedPixmaps own;
  TempDir dir;
  TovuPixmap image = own(newPixmap(4, 3, 3, 8));
  std::mutex mutex;
  std::set<std::string> saved, failed;
  save_committer committer(3, 4, [&](const StagedSave &save, bool ok) {
    std::lock_guard<std::mutex> lock(mutex);
    (ok ? saved : failed).insert(save.shownName);
  });
  const int count = 20;
  testing::internal::CaptureStderr();
  for (int i = 0; i < count; ++i) {
    std::string target = dir.file("f" + std::to_string(i) + ".ppm");
    StagedSave save;
    committer.reserve();
    ASSERT_TRUE(stagePixmapSave(image, target.c_str(), save));
    // A directory where the image should go: the rename fails.
    if (i == 7) {
      ASSERT_EQ(mkdir(target.c_str(), 0777), 0);
    }
    committer.submit(std::move(save));
  }
  committer.finish();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(saved.size(), static_cast<size_t>(count - 1));
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(*failed.begin(), dir.file("f7.ppm"));
  EXPECT_NE(err.find(dir.file("f7.ppm") + ": "), std::string::npos) << err;
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("f7.ppm")));
  int entries = 0;
  for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    ++entries;
  }
  EXPECT_EQ(entries, count);
}

}  // namespace
