/*
 * Gives tests scratch directories, whole-file reads and writes, captured command runs and
 * synthetic curve files. Program runs pass through runProgram, which quotes each argument, to
 * runShell, which sends output to files in its own TempDir and reads them back before that
 * directory is removed. Setup failures in TempDir and writeFile throw.
 */
#include "test_util.h"

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testutil {

TempDir::TempDir() {
  std::string templ = (fs::temp_directory_path() / "tovu_test_XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable buffer ending in a null byte.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only directories behind; make them writable first.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Runs before the iterator advances, because advancing is what opens the directory just
    // visited.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

Mount::~Mount() {
  // A lazy unmount detaches the target even while something still has files open under it.
  if (ok) umount2(target.c_str(), MNT_DETACH);
}

std::string TempDir::file(const std::string &name) const { return path_ + "/" + name; }

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

void writeFile(const std::string &path, const std::string &bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool fileExists(const std::string &path) { return fs::exists(path); }

// Makes one literal shell word: a'b becomes 'a'\''b', closing the quotes around an escaped quote.
static std::string quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

RunResult runShell(const std::string &command, const std::string &cwd) {
  TempDir io;
  std::string outPath = io.file("out"), errPath = io.file("err");
  // The command goes in unquoted so that shell syntax in it works; the redirections bind only to
  // its last part, so "a; b" captures b alone. Reading standard input gives end of file instead of
  // waiting.
  std::string line = "cd " + quote(cwd) + " && " + command + " >" + quote(outPath) + " 2>" +
                     quote(errPath) + " </dev/null";
  int raw = std::system(line.c_str());
  RunResult r;
  // A death by signal follows the shell's own convention: signal 9 gives 137.
  if (WIFEXITED(raw))
    r.status = WEXITSTATUS(raw);
  else if (WIFSIGNALED(raw))
    r.status = 128 + WTERMSIG(raw);
  else
    r.status = -1;
  r.out = readFile(outPath);
  r.err = readFile(errPath);
  return r;
}

RunResult runProgram(const std::string &exe, const std::vector<std::string> &args,
                     const std::string &cwd) {
  std::string cmd = quote(exe);
  for (const auto &a : args) cmd += " " + quote(a);
  return runShell(cmd, cwd);
}

RunResult runMain(const std::vector<std::string> &args, const std::string &cwd) {
  return runProgram(MAIN_EXE, args, cwd);
}

// Samples f every 10 nm from 380 to 780 inclusive, 41 lines of wavelength, tab and value.
static std::string curveText(double (*f)(double nm)) {
  std::ostringstream s;
  s.precision(10);
  for (int nm = 380; nm <= 780; nm += 10) s << nm << "\t" << f(nm) << "\n";
  return s.str();
}

static double flat(double) { return 1.0; }
// Peaks at 1 on the centre and falls to 1/e one width away: ybar(600) is exp(-1), about 0.368.
static double bump(double nm, double centre, double width) {
  double d = (nm - centre) / width;
  return std::exp(-d * d);
}
static double xbar(double nm) { return bump(nm, 600, 40) + 0.35 * bump(nm, 445, 25); }
static double ybar(double nm) { return bump(nm, 555, 45); }
static double zbar(double nm) { return 1.7 * bump(nm, 450, 30); }

void writeCurveSet(const std::string &dir) {
  const char *flatFiles[] = {
      "wratten/green61.cv",      "wratten/magenta32.cv",      "wratten/yellow12.cv",
      "kodak2393/red_bw.jpg.cv", "kodak2393/green_bw.jpg.cv", "kodak2393/blue_bw.jpg.cv",
      "dyes/cyan.jpg.cv",        "dyes/mag.jpg.cv",           "dyes/yel.jpg.cv",
      "filmss/hd.jpg.cv",        "filmss/doubleX.jpg.cv",     "filmss/ortho_ilford.jpg.cv"};
  for (const char *f : flatFiles) writeFile(dir + "/curves/" + f, curveText(flat));
  writeFile(dir + "/curves/xyz_functions/xbar.match", curveText(xbar));
  writeFile(dir + "/curves/xyz_functions/ybar.match", curveText(ybar));
  writeFile(dir + "/curves/xyz_functions/zbar.match", curveText(zbar));
}

}  // namespace testutil
