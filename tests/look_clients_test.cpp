// The look in the grading tools it is written for, run on photographs:
// RawTherapee's command line with the profile of --export-rawtherapee, and
// darktable's with the style of --export-darktable, give the program's own
// bytes (RawTherapee but for a rare sample one level off).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "PixFileIO.h"
#include "test_util.h"

using testutil::readFile;
using testutil::runMain;
using testutil::runShell;
using testutil::TempDir;

namespace {

const std::string kCurves = std::string(SOURCE_DIR) + "/curves";
const char *const kPhoto = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

// The samples of two 8-bit RGB images: the largest difference (-1 when
// their shapes differ) and the share of samples that are the same.
int largest_difference(const std::string &a, const std::string &b, double &same) {
  TovuPixmap p = loadPixmap(a.c_str()), q = loadPixmap(b.c_str());
  int most = -1;
  same = 0.0;
  if (p.data && q.data && p.width == q.width && p.height == q.height && p.spp == q.spp &&
      p.bps == 8 && q.bps == 8) {
    most = 0;
    const long n = static_cast<long>(p.width) * p.height * p.spp;
    long equal = 0;
    for (long i = 0; i < n; ++i) {
      most = std::max(most, std::abs(p.data[i] - q.data[i]));
      equal += p.data[i] == q.data[i];
    }
    same = static_cast<double>(equal) / n;
  }
  destroyPixmap(p);
  destroyPixmap(q);
  return most;
}

// The photographs: the bundled chart, and a portrait where python3-skimage
// is installed, both as 8-bit RGB PNG files.
std::vector<std::string> photos(const TempDir &dir) {
  std::vector<std::string> made;
  TovuPixmap chart = loadPixmap((std::string(SOURCE_DIR) + "/examples/chart.ppm").c_str());
  EXPECT_TRUE(savePixmap(chart, dir.file("chart.png").c_str()));
  destroyPixmap(chart);
  made.push_back("chart.png");
  if (access(kPhoto, R_OK) == 0) {
    TovuPixmap photo = loadPixmap(kPhoto);
    if (photo.data && photo.bps == 8 && photo.spp == 3) {
      EXPECT_TRUE(savePixmap(photo, dir.file("portrait.png").c_str()));
      made.push_back("portrait.png");
    }
    destroyPixmap(photo);
  }
  return made;
}

}  // namespace

TEST(LookClients, RawTherapeeProfileGivesTheProgramsBytes) {
  if (access("/usr/bin/rawtherapee-cli", X_OK) != 0)
    GTEST_SKIP() << "rawtherapee-cli is not installed (tools/setup.sh --test)";
  TempDir dir;
  const std::vector<std::vector<std::string>> looks = {
      {}, {"--balance", "white", "--strength", "0.7"}, {"--process", "dye-filter"}};
  for (const auto &look : looks) {
    std::vector<std::string> args = {"-q", "-j", "2", "--curves", kCurves};
    args.insert(args.end(), look.begin(), look.end());
    std::vector<std::string> exp = args;
    exp.insert(exp.end(), {"--export-rawtherapee", "look.pp3"});
    auto r = runMain(exp, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(readFile(dir.file("look.pp3")).find("ClutFilename=" + dir.file("look_hald.png")),
              std::string::npos);
    for (const std::string &photo : photos(dir)) {
      SCOPED_TRACE(photo + (look.empty() ? "" : " " + look[0] + " " + look[1]));
      std::vector<std::string> run = args;
      run.insert(run.end(), {photo, "tool.png"});
      ASSERT_EQ(runMain(run, dir.path()).status, 0);
      // A home of its own: RawTherapee writes its settings there. Two
      // threads, as for the exports, so that the tests beside it keep theirs.
      auto rt =
          runShell("OMP_NUM_THREADS=2 HOME=" + dir.file("home") +
                       " rawtherapee-cli -q -o client.png -n -b8 -p look.pp3 -Y -a -c " + photo,
                   dir.path());
      ASSERT_EQ(rt.status, 0) << rt.err << rt.out;
      double same = 0.0;
      const int most = largest_difference(dir.file("tool.png"), dir.file("client.png"), same);
      std::printf("[figure] RawTherapee, level-16 Hald, %s, %s: largest difference %d, %.3f %% "
                  "of samples the same\n",
                  photo.c_str(), look.empty() ? "bare" : look[1].c_str(), most, 100.0 * same);
      // Its working space in float moves a rare sample by a level.
      EXPECT_GE(most, 0);
      EXPECT_LE(most, 1);
      EXPECT_GT(same, 0.999);
    }
  }
}

// darktable-cli applies styles from its library only: the test brings the
// style in as darktable's own import does (its module, operation, enabled
// flag and the parameters' bytes decoded from hex), into a library that
// darktable itself made, then applies it by name.
const char kImportStyle[] = R"(import re, sqlite3, sys
xml = open(sys.argv[2]).read()
field = lambda tag: re.search('<%s>(.*?)</%s>' % (tag, tag), xml, re.S).group(1)
db = sqlite3.connect(sys.argv[1])
db.execute('insert into styles (id, name, description) values (1, ?, ?)',
           (field('name'), field('description')))
db.execute('insert into style_items values (1, ?, ?, ?, ?, ?, NULL, ?, ?, ?)',
           (int(field('num')), int(field('module')), field('operation'),
            bytes.fromhex(field('op_params')), int(field('enabled')),
            int(field('blendop_version')), int(field('multi_priority')), field('multi_name')))
db.commit()
)";

TEST(LookClients, DarktableStyleGivesTheProgramsBytes) {
  if (access("/usr/bin/darktable-cli", X_OK) != 0 || access("/usr/bin/python3", X_OK) != 0)
    GTEST_SKIP() << "darktable-cli or python3 is not installed (tools/setup.sh --test)";
  TempDir dir;
  testutil::writeFile(dir.file("import_style.py"), kImportStyle);
  const std::vector<std::vector<std::string>> looks = {{},
                                                       {"--balance", "white", "--strength", "0.7"}};
  const std::vector<std::string> pictures = photos(dir);
  int n = 0;
  for (const auto &look : looks) {
    const std::string conf = dir.file("conf" + std::to_string(n)), luts = dir.file("luts");
    std::vector<std::string> args = {"-q", "-j", "2", "--curves", kCurves};
    args.insert(args.end(), look.begin(), look.end());
    std::vector<std::string> exp = args;
    const std::string style = "luts/look" + std::to_string(n++) + ".dtstyle";
    runShell("mkdir -p luts", dir.path());
    exp.insert(exp.end(), {"--export-darktable", style});
    auto r = runMain(exp, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string cli = "darktable-cli --core -t 2 --configdir " + conf +
                            " --conf plugins/darkroom/lut3d/def_path=" + luts +
                            " --conf plugins/darkroom/workflow=none";
    // A first run makes the library; then the style goes in.
    auto made = runShell("OMP_NUM_THREADS=2 HOME=" + dir.file("home") + " darktable-cli " +
                             pictures[0] + " first.png --core -t 2 --configdir " + conf,
                         dir.path());
    ASSERT_EQ(made.status, 0) << made.err << made.out;
    auto imported =
        runShell("/usr/bin/python3 import_style.py " + conf + "/data.db " + style, dir.path());
    ASSERT_EQ(imported.status, 0) << imported.err;
    for (const std::string &photo : pictures) {
      SCOPED_TRACE(photo + (look.empty() ? "" : " " + look[0] + " " + look[1]));
      std::vector<std::string> run = args;
      run.insert(run.end(), {photo, "tool.png"});
      ASSERT_EQ(runMain(run, dir.path()).status, 0);
      std::remove(dir.file("client.png").c_str());
      const std::string name = "look" + std::to_string(n - 1);
      auto dt = runShell("OMP_NUM_THREADS=2 HOME=" + dir.file("home") + " darktable-cli " +
                             dir.file(photo) + " " + dir.file("client.png") + " --style " + name +
                             cli.substr(std::strlen("darktable-cli")),
                         dir.path());
      ASSERT_EQ(dt.status, 0) << dt.err << dt.out;
      double same = 0.0;
      const int most = largest_difference(dir.file("tool.png"), dir.file("client.png"), same);
      std::printf("[figure] darktable, level-16 Hald, %s, %s: largest difference %d, %.3f %% "
                  "of samples the same\n",
                  photo.c_str(), look.empty() ? "bare" : look[1].c_str(), most, 100.0 * same);
      EXPECT_EQ(most, 0);
    }
  }
}
