#ifndef TEST_UTIL_H
#define TEST_UTIL_H

// Shared fixtures for the tests: temporary directories, files written as
// bytes, running the built program, and a small curve set on disk.

#include <initializer_list>
#include <string>
#include <vector>

// Defined in a build with the address checker, whose shadow memory needs a
// huge address space: tests that limit the address space cannot run there.
#if defined(__SANITIZE_ADDRESS__)
#define TOVU_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOVU_ASAN 1
#endif
#endif

namespace testutil {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string &name) const;

private:
  std::string path_;
};

// Unmounts `target` on scope exit when `ok` is set, so that a failing test
// leaves no mount behind.
struct Mount {
  std::string target;
  bool ok = false;
  ~Mount();
};

// A string of the given byte values, for file contents written in tests.
std::string bytes(std::initializer_list<int> values);

void writeFile(const std::string &path, const std::string &bytes);
std::string readFile(const std::string &path);
bool fileExists(const std::string &path);

struct RunResult {
  int status;       // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs the program `exe` with the given arguments in directory `cwd`.
RunResult runProgram(const std::string &exe, const std::vector<std::string> &args,
                     const std::string &cwd);

// Runs the built `main` with the given arguments in directory `cwd`.
RunResult runMain(const std::vector<std::string> &args, const std::string &cwd);

// Runs a shell command line in directory `cwd`.
RunResult runShell(const std::string &command, const std::string &cwd);

// Writes every curve file the program reads under dir/curves/: flat curves of
// value 1 from 380 to 780 nm (41 samples), x-bar/y-bar/z-bar as simple bumps.
// Tests that need particular values write their own files over these.
void writeCurveSet(const std::string &dir);

}  // namespace testutil

#endif
