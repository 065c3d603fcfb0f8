// The exported looks applied by the programs they are for (ImageMagick,
// G'MIC, ffmpeg, OpenColorIO), against the program's own output: on a
// 512 x 512 random image and the bundled chart, or with LUT_CLIENT_FULL=1
// (tools/lut_clients.sh) on the image of all 2^24 8-bit colours. Every
// comparison prints a "[figure]" line with its agreement.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "PixFileIO.h"
#include "test_preamble.h"

namespace {

bool fullRun() {
  const char *full = std::getenv("LUT_CLIENT_FULL");
  return full && *full && std::string(full) != "0";
}

// ImageMagick itself, not a wrapper of the same name earlier on the path.
std::string convertProgram() {
  return access("/usr/bin/convert", X_OK) == 0 ? "/usr/bin/convert" : "convert";
}

// Every 8-bit colour once (red fastest), or 512 x 512 pseudo-random colours.
std::string testImageBytes() {
  std::string raster;
  if (fullRun()) {
    raster.reserve(3u << 24);
    for (uint32_t i = 0; i < (1u << 24); ++i) {
      raster += (char)(i & 255);
      raster += (char)((i >> 8) & 255);
      raster += (char)(i >> 16);
    }
    return "P6\n4096 4096\n255\n" + raster;
  }
  uint32_t state = 12345;
  for (int i = 0; i < 512 * 512 * 3; ++i) {
    state = state * 1664525u + 1013904223u;
    raster += (char)(state >> 24);
  }
  return "P6\n512 512\n255\n" + raster;
}

// The files the cases share, made once per test process on first use.
class Files {
public:
  static Files &get() {
    static Files files;
    return files;
  }

  const std::string &dir() const { return dir_.path(); }
  // The two inputs: the test image and the bundled chart, with their names.
  std::vector<std::pair<std::string, std::string>> inputs() {
    if (!made_image_) {
      writeFile(dir_.file("image.ppm"), testImageBytes());
      made_image_ = true;
    }
    return {{fullRun() ? "all 2^24 colours" : "random 512 x 512", dir_.file("image.ppm")},
            {"examples/chart.ppm", std::string(SOURCE_DIR) + "/examples/chart.ppm"}};
  }
  // What `main` makes of an input with the bundled curves.
  std::string reference(const std::string &input) {
    return made(input, [&](const std::string &out) {
      return runMain({"-q", input, out}, SOURCE_DIR);
    });
  }
  std::string exported(const std::vector<std::string> &args) {
    std::string key;
    for (const auto &a : args) key += a + " ";
    return made(key, [&](const std::string &out) {
      std::vector<std::string> all = {"-q"};
      all.insert(all.end(), args.begin(), args.end());
      all.push_back(out);
      return runMain(all, SOURCE_DIR);
    });
  }

private:
  // The file for `key`, written by `make` (given its path) the first time.
  template <class Make>
  std::string made(const std::string &key, Make make) {
    auto it = made_.find(key);
    if (it != made_.end()) return it->second;
    std::string ext = key.find("--export-cube") != std::string::npos   ? ".cube"
                      : key.find("--export-hald") != std::string::npos ? ".png"
                                                                       : ".ppm";
    const std::string path = dir_.file("made" + std::to_string(made_.size()) + ext);
    auto r = make(path);
    EXPECT_EQ(r.status, 0) << key << "\n" << r.err;
    return made_[key] = path;
  }

  TempDir dir_;
  bool made_image_ = false;
  std::map<std::string, std::string> made_;
};

struct Agreement {
  bool comparable = false;
  int max_diff = 0;
  long above = 0, below = 0, samples = 0;
  double exact_pct() const { return 100.0 * (samples - above - below) / samples; }
};

// Sample by sample, what a client wrote against what the program wrote.
Agreement compare(const std::string &client, const std::string &ours) {
  Agreement a;
  TovuPixmap c = loadPixmap(client.c_str()), o = loadPixmap(ours.c_str());
  if (c.data && o.data && c.width == o.width && c.height == o.height && c.bps == 8 && o.bps == 8 &&
      c.spp == 3 && o.spp == 3) {
    a.comparable = true;
    a.samples = (long)c.width * c.height * 3;
    for (long i = 0; i < a.samples; ++i) {
      const int d = (int)c.data[i] - (int)o.data[i];
      if (d > 0) ++a.above;
      if (d < 0) ++a.below;
      if (std::abs(d) > a.max_diff) a.max_diff = std::abs(d);
    }
  }
  destroyPixmap(c);
  destroyPixmap(o);
  return a;
}

// Replaces every "{name}" of `command` by its value.
std::string fill(std::string command, const std::map<std::string, std::string> &values) {
  for (const auto &v : values) {
    const std::string key = "{" + v.first + "}";
    for (size_t at; (at = command.find(key)) != std::string::npos;)
      command.replace(at, key.size(), "'" + v.second + "'");
  }
  return command;
}

// Runs `command` on one input and compares it with `ours`; prints the figure.
Agreement runClient(const std::string &label, const std::string &command,
                    std::map<std::string, std::string> values, const std::string &input_name,
                    const std::string &input, const std::string &ours) {
  const std::string out = Files::get().dir() + "/client_out.ppm";
  std::remove(out.c_str());
  values["in"] = input;
  values["out"] = out;
  const std::string line = fill(command, values);
  auto r = runShell(line, Files::get().dir());
  EXPECT_EQ(r.status, 0) << line << "\n" << r.err;
  Agreement a = compare(out, ours);
  EXPECT_TRUE(a.comparable) << line << ": no 8-bit RGB image of the input's size\n" << r.err;
  if (a.comparable)
    std::printf("[figure] %s on %s: max difference %d, %.4f%% exact, %ld below, %ld above, of %ld "
                "samples\n",
                label.c_str(), input_name.c_str(), a.max_diff, a.exact_pct(), a.below, a.above,
                a.samples);
  return a;
}

// What a client is expected to make of the look.
enum class Expect {
  exact,        // every sample as the program writes it
  within_one,   // at most one level off, and at least min_exact % exact
  low_by_one,   // at most one level off and never above (truncation)
  off_by_more,  // more than one level off somewhere: not a way to recommend
};

struct ClientCase {
  const char *id;
  const char *label;
  const char *command;
  Expect expect;
  double min_exact_image;  // within_one: on the test image
  double min_exact_chart;  // within_one: on the chart (0: not checked)
};

const char kZscaleHald[] = "ffmpeg -v error -y -i {in} -i {hald16} -filter_complex "
                           "'[0]zscale,format=gbrp16le,format=rgb48[a];[1]format=rgb48[b];"
                           "[a][b]haldclut,format=gbrp16le,zscale,format=gbrp' -frames:v 1 {out}";
const char kRgb48Hald[] =
    "ffmpeg -v error -y -i {in} -i {hald16} -filter_complex "
    "'[0]format=rgb48[a];[1]format=rgb48[b];[a][b]haldclut,format=rgb24' -frames:v 1 {out}";

const ClientCase kCases[] = {
    {"ImageMagickHald16", "ImageMagick -hald-clut, level 16",
     "{convert} {in} {hald16} -hald-clut -depth 8 {out}", Expect::exact, 0, 0},
    {"GmicHald16", "G'MIC map_clut, level 16",
     "gmic -v -1 {in} {hald16} map_clut[0] [1] rm[1] div 257 round o {out}", Expect::exact, 0, 0},
    {"FfmpegHaldclutZscale", "ffmpeg haldclut, level 16, zscale", kZscaleHald, Expect::exact, 0, 0},
    {"FfmpegLut3dZscale", "ffmpeg lut3d, 33-point cube, zscale to float",
     "ffmpeg -v error -y -i {in} -vf zscale,format=gbrpf32le,lut3d=file={cube},zscale,format=gbrp "
     "{out}",
     Expect::within_one, 93, 93},
    {"FfmpegLut3dRgb48", "ffmpeg lut3d, 33-point cube, rgb48",
     "ffmpeg -v error -y -i {in} -vf format=rgb48,lut3d=file={cube},format=rgb24 {out}",
     Expect::within_one, 93, 0},
    {"Ocioconvert", "OpenColorIO ocioconvert --lut, 33-point cube",
     "ocioconvert --lut {cube} {in} {out}", Expect::within_one, 93, 93},
    {"FfmpegHaldclutRgb48", "ffmpeg haldclut, level 16, rgb48", kRgb48Hald, Expect::within_one, 93,
     0},
    {"FfmpegLut3d8Bit", "ffmpeg lut3d, 33-point cube, 8-bit path",
     "ffmpeg -v error -y -i {in} -vf lut3d=file={cube} {out}", Expect::low_by_one, 0, 0},
    {"ImageMagickHald8", "ImageMagick -hald-clut, level 8",
     "{convert} {in} {hald8} -hald-clut -depth 8 {out}", Expect::within_one, 0, 0},
    {"GmicHald8", "G'MIC map_clut, level 8",
     "gmic -v -1 {in} {hald8} map_clut[0] [1] rm[1] div 257 round o {out}", Expect::off_by_more, 0,
     0},
    {"GmicCube", "G'MIC map_clut, 33-point cube",
     "gmic -v -1 {in} {cube} map_clut[0] [1] rm[1] round o {out}", Expect::off_by_more, 0, 0},
};

// The test's name in listings, instead of the case's bytes.
void PrintTo(const ClientCase &c, std::ostream *os) { *os << c.label; }

class LutClients : public testing::TestWithParam<ClientCase> {};

TEST_P(LutClients, AgreeWithTheProgram) {
  const ClientCase &c = GetParam();
  Files &files = Files::get();
  std::map<std::string, std::string> values = {{"convert", convertProgram()}};
  const std::string command = c.command;
  if (command.find("{cube}") != std::string::npos)
    values["cube"] = files.exported({"--export-cube"});
  if (command.find("{hald16}") != std::string::npos)
    values["hald16"] = files.exported({"--hald-level", "16", "--export-hald"});
  if (command.find("{hald8}") != std::string::npos)
    values["hald8"] = files.exported({"--export-hald"});
  int worst = 0;
  for (const auto &input : files.inputs()) {
    const bool chart = input.first == "examples/chart.ppm";
    Agreement a = runClient(c.label, command, values, input.first, input.second,
                            files.reference(input.second));
    if (!a.comparable) return;
    worst = std::max(worst, a.max_diff);
    switch (c.expect) {
      case Expect::exact: EXPECT_EQ(a.max_diff, 0) << input.first; break;
      case Expect::within_one:
        EXPECT_LE(a.max_diff, 1) << input.first;
        EXPECT_GE(a.exact_pct(), chart ? c.min_exact_chart : c.min_exact_image) << input.first;
        break;
      case Expect::low_by_one:
        EXPECT_LE(a.max_diff, 1) << input.first;
        EXPECT_EQ(a.above, 0) << input.first;
        break;
      case Expect::off_by_more: break;
    }
  }
  if (c.expect == Expect::off_by_more) {
    EXPECT_GT(worst, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Clients, LutClients, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ClientCase> &info) {
                           return std::string(info.param.id);
                         });

// Curves under which the film process is the identity: film records and
// colour-matching functions one spike each at 380, 390 and 400 nm (so the
// film matrix is the identity and each channel's spectrum sample comes back
// as it went), filters whose products cancel the process's gain of 3.
void writeIdentityCurves(const std::string &dir) {
  auto curve = [](int spike, double flat) {
    std::string text;
    for (int i = 0; i < 41; ++i) {
      char line[64];
      std::snprintf(line, sizeof line, "%d %.17g\n", 380 + 10 * i,
                    spike < 0 ? flat : (i == spike ? 1.0 : 0.0));
      text += line;
    }
    return text;
  };
  const std::string third = curve(-1, 1.0 / 3.0), one = curve(-1, 1.0);
  writeFile(dir + "/wratten/green61.cv", third);
  writeFile(dir + "/wratten/magenta32.cv", third);
  writeFile(dir + "/wratten/yellow12.cv", one);
  for (const char *f : {"dyes/cyan.jpg.cv", "dyes/mag.jpg.cv", "dyes/yel.jpg.cv",
                        "filmss/hd.jpg.cv", "filmss/doubleX.jpg.cv", "filmss/ortho_ilford.jpg.cv"})
    writeFile(dir + "/" + f, one);
  const char *spikes[3][2] = {{"kodak2393/red_bw.jpg.cv", "xyz_functions/xbar.match"},
                              {"kodak2393/green_bw.jpg.cv", "xyz_functions/ybar.match"},
                              {"kodak2393/blue_bw.jpg.cv", "xyz_functions/zbar.match"}};
  for (int c = 0; c < 3; ++c)
    for (const char *f : spikes[c]) writeFile(dir + "/" + f, curve(c, 0));
}

// With curves that make the process the identity (checked on the program
// itself first), the exported looks change no sample in any client.
TEST(LutClientsIdentity, IdentityLookChangesNoSample) {
  Files &files = Files::get();
  const std::string curves = files.dir() + "/identity_curves";
  writeIdentityCurves(curves);
  for (const auto &input : files.inputs()) {
    const std::string out = files.dir() + "/identity_main.ppm";
    auto r = runMain({"-q", "--curves", curves, input.second, out}, files.dir());
    ASSERT_EQ(r.status, 0) << r.err;
    Agreement a = compare(out, input.second);
    ASSERT_TRUE(a.comparable);
    ASSERT_EQ(a.max_diff, 0) << "the program is not the identity on " << input.first;
  }
  const std::string cube = files.dir() + "/identity.cube", hald = files.dir() + "/identity.ppm";
  auto r = runMain({"-q", "--curves", curves, "--export-cube", cube, "--export-hald", hald,
                    "--hald-level", "16"},
                   files.dir());
  ASSERT_EQ(r.status, 0) << r.err;
  const struct {
    const char *label;
    const char *command;
  } cases[] = {
      {"identity: ffmpeg lut3d, rgb48",
       "ffmpeg -v error -y -i {in} -vf format=rgb48,lut3d=file={cube},format=rgb24 {out}"},
      {"identity: ffmpeg lut3d, zscale to float",
       "ffmpeg -v error -y -i {in} -vf "
       "zscale,format=gbrpf32le,lut3d=file={cube},zscale,format=gbrp "
       "{out}"},
      {"identity: OpenColorIO ocioconvert --lut", "ocioconvert --lut {cube} {in} {out}"},
      {"identity: ImageMagick -hald-clut, level 16",
       "{convert} {in} {hald16} -hald-clut -depth 8 {out}"},
      {"identity: G'MIC map_clut, level 16",
       "gmic -v -1 {in} {hald16} map_clut[0] [1] rm[1] div 257 round o {out}"},
  };
  const std::map<std::string, std::string> values = {
      {"cube", cube}, {"hald16", hald}, {"convert", convertProgram()}};
  for (const auto &c : cases)
    for (const auto &input : files.inputs()) {
      Agreement a = runClient(c.label, c.command, values, input.first, input.second, input.second);
      EXPECT_EQ(a.max_diff, 0) << c.label << " on " << input.first;
    }
}

}  // namespace
