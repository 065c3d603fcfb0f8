// The film engine when it cannot start the threads it asks for: it goes on
// with the threads it has, at least the calling one, and gives the bytes of
// a single-threaded run.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine_test_util.h"
#include "film_engine.h"
#include "test_util.h"

using namespace filmtest;

#ifndef TOVU_ASAN  // the address checker's shadow memory needs a huge address space
namespace {

// Runs the engine with seven threads in a child whose address space leaves
// room for one more thread stack at most, so that five or six of the
// threads fail to start; the child writes the processed bytes to `path`.
[[noreturn]] void processWithLittleAddressSpace(const film_set &set, TovuPixmap img,
                                                const std::string &path) {
  FILE *out = std::fopen(path.c_str(), "wb");
  long pages = 0;
  FILE *statm = std::fopen("/proc/self/statm", "r");
  if (!out || !statm || std::fscanf(statm, "%ld", &pages) != 1) std::_Exit(3);
  std::fclose(statm);
  const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (12 << 20);
  rlimit lim{limit, limit};
  if (setrlimit(RLIMIT_AS, &lim) != 0) std::_Exit(4);
  curvy xyz = set.xyz;
  film_engine_options multi;
  multi.threads = 7;
  film_process(img, set.mat, xyz, set.filter, set.sens, multi);
  std::fwrite(img.data, 1, byte_count(img), out);
  std::_Exit(std::fclose(out) == 0 ? 0 : 5);
}

}  // namespace

TEST(FilmEngineDeathTest, ThreadsThatCannotStartLeaveTheirPartToTheCallingThread) {
  testutil::TempDir dir;
  const std::string path = dir.file("bytes");
  film_set set = project_set();
  TovuPixmap img = test_image(301, 37, sample_format{8, 3}, 5);
  TovuPixmap one = copy_of(img);
  curvy xyz = set.xyz;
  film_engine_options single;
  single.threads = 1;
  film_process(one, set.mat, xyz, set.filter, set.sens, single);
  EXPECT_EXIT(processWithLittleAddressSpace(set, img, path), testing::ExitedWithCode(0), "");
  EXPECT_TRUE(testutil::readFile(path) == bytes_of(one));
  destroyPixmap(img);
  destroyPixmap(one);
}
#endif
