/*
 * Runs the built program on small synthetic pictures and holds its colour-managed output against
 * references from other colour tools or from the film code called in this process. Each test works
 * in its own temporary directory: a picture is saved there, tagged or converted by shell commands,
 * put through the program, and compared byte for byte or by its worst sample difference in 8-bit
 * levels. Further tests check the messages and exit status for profiles and options that do not
 * fit. The steps pass files to each other by name, and loops write the same names again, so the
 * order of steps within a test matters.
 */
#include "test_preamble.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ColourConvert.h"
#include "PixFileIO.h"
#include "TovuPixmap.h"
#include "banded_run.h"
#include "film_access.h"
#include "film_curves.h"
#include "film_run.h"
#include "image_file_test_util.h"
#include "options.h"

using namespace cli;

namespace {

using imgtest::Owned;

const char kConvert[] = "/usr/bin/convert";

// Stops at the first program that is absent or not executable and names it. The paths are
// absolute, so the check does not depend on PATH.
void requirePrograms() {
  for (const char *p :
       {kConvert, "/usr/bin/tificc", "/usr/bin/jpgicc", "/usr/bin/oiiotool", "/usr/bin/exiftool"})
    ASSERT_EQ(access(p, X_OK), 0) << p << " is missing: run tools/setup.sh --test";
}

// A smooth picture of many hues at moderate saturation, as a photograph
// has, inside the sRGB gamut so that every space here holds it.
TovuPixmap photo(int bps) {
  const int w = 48, h = 32;
  TovuPixmap p = newPixmap(w, h, 3, bps);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Hue divides by w, so the last column stops one step short of repeating the first. Light
      // divides by h - 1, so the rows run from exactly 0.15 to 0.85.
      const double hue = 6.283185307 * x / w, light = 0.15 + 0.7 * y / (h - 1);
      TovuPixel c;
      // The three cosines are a third of a turn apart and add up to about zero, which keeps the
      // channels' mean at `light`. At x = 0, y = 0 red is 0.15 * 1.3 = 0.195 and green and blue
      // are about 0.1275, with a mean of 0.15.
      c.r = static_cast<float>(light * (1 + 0.3 * std::cos(hue)));
      c.g = static_cast<float>(light * (1 + 0.3 * std::cos(hue - 2.094)));
      c.b = static_cast<float>(light * (1 + 0.3 * std::cos(hue + 2.094)));
      c.a = 1;
      setPixelColour(p, x, y, c);
    }
  // The caller gets the raw pixmap; the tests here put it straight into an Owned.
  return p;
}

// Returns void because ASSERT macros leave by a plain return. That return ends this helper, not
// the test that called it; the same holds for `run` and `shell`.
void save(const TovuPixmap &p, const std::string &file, const std::string &icc = "") {
  ImageMetadata meta;
  meta.icc = icc;
  SaveOptions opts;
  // The options hold a pointer to the metadata, so `meta` has to stay alive until savePixmap
  // returns.
  opts.metadata = &meta;
  ASSERT_TRUE(savePixmap(p, file.c_str(), opts)) << file;
}

// Takes over the handle and closes it, so callers must not use or close the profile afterwards.
std::string savedProfile(cmsHPROFILE h) {
  cmsUInt32Number size = 0;
  // With a null buffer Little CMS reports just the size needed; the second call fills the string
  // made to that size.
  cmsSaveProfileToMem(h, nullptr, &size);
  std::string bytes(size, '\0');
  cmsSaveProfileToMem(h, &bytes[0], &size);
  cmsCloseProfile(h);
  return bytes;
}

// Grey samples under a gamma of 2.2: not the sRGB curve.
std::string greyGamma22Profile() {
  cmsToneCurve *g = cmsBuildGamma(nullptr, 2.2);
  cmsHPROFILE h = cmsCreateGrayProfile(cmsD50_xyY(), g);
  // The profile holds its own copy of the curve, so the curve can be freed before the profile is
  // saved.
  cmsFreeToneCurve(g);
  return savedProfile(h);
}

// A profile of CMYK colours (no tables: it is refused before they matter).
std::string cmykProfile() {
  // The placeholder starts without tags, and the calls below fill in header fields alone: class,
  // colour space and connection space.
  cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
  cmsSetDeviceClass(h, cmsSigOutputClass);
  cmsSetColorSpace(h, cmsSigCmykData);
  cmsSetPCS(h, cmsSigLabData);
  return savedProfile(h);
}

// The largest difference between two images' colour samples, in levels of
// 8 bits; grey counts as R = G = B.
double maxLevels(const std::string &a, const std::string &b) {
  // Both files are loaded without asking for metadata, and the stored numbers are compared as they
  // are. The result means something only when both images are in the same space. The checks are
  // EXPECT, not ASSERT, because this function returns a value.
  Owned pa(loadPixmap(a.c_str(), nullptr)), pb(loadPixmap(b.c_str(), nullptr));
  EXPECT_TRUE(pa.p.data && pb.p.data) << a << " " << b;
  // A huge difference makes the caller's limit fail as well, where 0 would look like perfect
  // agreement.
  if (!pa.p.data || !pb.p.data) return 1e9;
  EXPECT_EQ(pa.p.width, pb.p.width);
  EXPECT_EQ(pa.p.height, pb.p.height);
  double worst = 0;
  // Only the area common to both images is walked, so a size mismatch, already reported above,
  // cannot lead to reads outside the smaller one.
  for (int y = 0; y < std::min(pa.p.height, pb.p.height); ++y)
    for (int x = 0; x < std::min(pa.p.width, pb.p.width); ++x) {
      // A sample difference of 1/255 counts as one level whatever the depth of the files, so 0.502
      // against 0.498 gives 1.02. Samples from 16-bit and float files therefore give fractions of
      // a level.
      const TovuPixel p = getPixel(pa.p, x, y), q = getPixel(pb.p, x, y);
      for (double d : {p.r - q.r, p.g - q.g, p.b - q.b})
        worst = std::max(worst, std::fabs(d) * 255);
    }
  return worst;
}

// Loads the whole image for the sake of its profile. Callers take an empty string to mean that the
// file carries none.
std::string profileOf(const std::string &file) {
  ImageMetadata meta;
  Owned p(loadPixmap(file.c_str(), &meta));
  return meta.icc;
}

// The built program with the tree's curve set.
RunResult runWithCurves(std::vector<std::string> args, const TempDir &dir) {
  // The option goes in front so that the file names stay last. `args` is a copy, so the caller's
  // list does not change.
  args.insert(args.begin(), {"--curves", kCurves});
  return runMain(args, dir.path());
}

void run(const std::vector<std::string> &args, const TempDir &dir) {
  auto r = runWithCurves(args, dir);
  // The program's own error text is printed on failure, since the status alone would not say which
  // step of the run went wrong.
  ASSERT_EQ(r.status, 0) << r.err;
}

// `command` as a whole (runShell's redirections apply to its last command).
void shell(const std::string &command, const TempDir &dir) {
  auto r = runShell("( " + command + " )", dir.path());
  ASSERT_EQ(r.status, 0) << command << ": " << r.err;
}

TEST(ColourManaged, SrgbInputsKeepTheUnmanagedBytesAndGainTheProfile) {
  TempDir dir;
  Owned p(photo(8));
  // One input has no profile and the other names sRGB outright; the managed run must treat them
  // alike.
  save(p.p, dir.file("plain.png"));
  save(p.p, dir.file("tagged.tif"), namedSpaceProfile(NamedSpace::srgb));
  for (const std::string in : {"plain.png", "tagged.tif"}) {
    SCOPED_TRACE(in);
    run({"-q", in, "unmanaged.png"}, dir);
    run({"-q", "--colour-managed", in, "managed.png"}, dir);
    Owned a(loadPixmap(dir.file("unmanaged.png").c_str(), nullptr));
    Owned b(loadPixmap(dir.file("managed.png").c_str(), nullptr));
    ASSERT_TRUE(a.p.data && b.p.data);
    // The rasters are compared rather than the files, because the managed file also carries a
    // profile and so differs as a file.
    EXPECT_EQ(0, std::memcmp(a.p.data, b.p.data, imgtest::rasterSize(a.p)));
    // The profile made in another process, at another time: the same bytes.
    EXPECT_TRUE(profileOf(dir.file("managed.png")) == namedSpaceProfile(NamedSpace::srgb));
  }
}

// The same photograph tagged with other profiles by an independent
// converter: the managed run gives what the bare process gives on the
// converter's own sRGB version, and what it gives on the sRGB original.
TEST(ColourManaged, TaggedFilesAgreeWithIndependentConverters) {
  requirePrograms();
  TempDir dir;
  // The 16-bit copy feeds the tificc cases, the 8-bit one the JPEG and PNG cases.
  Owned p16(photo(16)), p8(photo(8));
  save(p16.p, dir.file("photo16.tif"));
  save(p8.p, dir.file("photo8.tif"));
  // The command-line converters take profiles by file name, so the ones built in memory are
  // written out first.
  writeFile(dir.file("adobe.icc"), namedSpaceProfile(NamedSpace::adobeRgb));
  writeFile(dir.file("p3.icc"), namedSpaceProfile(NamedSpace::displayP3));
  writeFile(dir.file("srgb.icc"), namedSpaceProfile(NamedSpace::srgb));
  writeFile(dir.file("grey22.icc"), greyGamma22Profile());
  // This is the reference for the cases marked sixteen_bits: the managed result on the original,
  // before any converter has touched it.
  run({"-q", "--colour-managed", "photo16.tif", "photo16_film.tif"}, dir);

  struct converter_case {
    const char *name;
    const char *tag;      // makes tagged.EXT from the sRGB photograph
    const char *to_srgb;  // the converter's sRGB version of tagged.EXT
    const char *ext;
    bool sixteen_bits;  // also compared with the managed sRGB original
  };
  // The `to_srgb` commands name no source space for tagged.EXT beyond its own profile, so
  // converter and program start from the same tag. The last three cases skip the second
  // comparison: grey has lost the hues of the original, and the JPEG and PNG go through 8 bits,
  // the JPEG with lossy coding too.
  const converter_case cases[] = {
      {"tificc Adobe RGB", "tificc -e -w16 -o adobe.icc photo16.tif tagged.tif",
       "tificc -w16 -o srgb.icc tagged.tif srgb.tif", "tif", true},
      {"tificc Display P3", "tificc -e -w16 -o p3.icc photo16.tif tagged.tif",
       "tificc -w16 -o srgb.icc tagged.tif srgb.tif", "tif", true},
      {"tificc grey", "tificc -e -w16 -o grey22.icc photo16.tif tagged.tif",
       "tificc -w16 -o srgb.icc tagged.tif srgb.tif", "tif", false},
      {"jpgicc Adobe RGB",
       "convert photo8.tif -quality 98 in.jpg && jpgicc -q98 -e -o adobe.icc "
       "in.jpg tagged.jpg",
       "jpgicc -q100 -o srgb.icc tagged.jpg srgb.jpg && convert srgb.jpg srgb.tif", "jpg", false},
      {"ImageMagick Display P3", "convert photo8.tif -profile srgb.icc -profile p3.icc tagged.png",
       "convert tagged.png -profile srgb.icc srgb.tif", "png", false},
  };
  for (const converter_case &c : cases) {
    // All cases write the same file names over again, so the trace is what tells which converter a
    // failure belongs to.
    SCOPED_TRACE(c.name);
    const std::string tagged = std::string("tagged.") + c.ext;
    shell(c.tag, dir);
    // Without this check, a converter that dropped the profile could leave both sides reading the
    // samples as sRGB and agreeing for the wrong reason.
    ASSERT_FALSE(profileOf(dir.file(tagged)).empty());
    shell(c.to_srgb, dir);
    // The plain run gets the converter's sRGB version, so the colour conversion on this side is
    // entirely the converter's work.
    run({"-q", "srgb.tif", "bare_film.tif"}, dir);
    run({"-q", "--colour-managed", tagged, "managed.tif"}, dir);
    // Both results are in sRGB here, the managed one because no --output-profile is given, so
    // their numbers can be compared directly.
    const double vs_converter = maxLevels(dir.file("managed.tif"), dir.file("bare_film.tif"));
    EXPECT_LE(vs_converter, 2.0);
    std::printf("[ figures  ] %s: %.2f levels from the converter's sRGB run", c.name, vs_converter);
    if (c.sixteen_bits) {
      const double vs_original = maxLevels(dir.file("managed.tif"), dir.file("photo16_film.tif"));
      EXPECT_LE(vs_original, 2.0);
      std::printf(", %.2f from the sRGB original's", vs_original);
    }
    std::printf("\n");
  }
}

TEST(ColourManaged, LinearFilesRoundTripThroughOiiotool) {
  requirePrograms();
  TempDir dir;
  Owned p(photo(16));
  save(p.p, dir.file("photo.tif"));
  // Float output keeps the dark tones, which linear coding in few bits would merge.
  shell("oiiotool photo.tif --colorconvert sRGB linear -d float -o linear.exr", dir);
  run({"-q", "--colour-managed", "photo.tif", "film.tif"}, dir);
  run({"-q", "--colour-managed", "linear.exr", "film.exr"}, dir);
  // The film result is encoded again before it is compared, so the two agree only if the program
  // took the EXR as linear and wrote linear back. At 16 bits a rounding step is 255 / 65535, about
  // 0.004 of a level, far below the limit.
  shell("oiiotool film.exr --colorconvert linear sRGB -d uint16 -o film_srgb.tif", dir);
  const double levels = maxLevels(dir.file("film_srgb.tif"), dir.file("film.tif"));
  EXPECT_LE(levels, 2.0);
  std::printf("[ figures  ] oiiotool linear EXR round trip: %.2f levels\n", levels);
  // An sRGB file asked for linear output gives what oiiotool makes linear.
  run({"-q", "--colour-managed", "--output-profile", "linear", "photo.tif", "film_lin.exr"}, dir);
  // Here both sides are linear, so a level is 1/255 of linear value and not of an sRGB code.
  shell("oiiotool film.tif --colorconvert sRGB linear -d float -o film_tif_lin.exr", dir);
  EXPECT_LE(maxLevels(dir.file("film_lin.exr"), dir.file("film_tif_lin.exr")), 1.0);
}

// The sRGB curve continued past 1 as its power, both ways.
double encodeSrgb(double v) {
  // The two pieces meet near 0.0031308 * 12.92 = 0.04045, the threshold of the inverse below.
  // Linear 0.18 becomes about 0.461 and 6.0 about 2.171. Negative input takes the straight piece,
  // so pow never gets a negative base.
  return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}
// Undoes encodeSrgb on both pieces: 2.171 gives (2.226 / 1.055) to the power 2.4, about 6.0.
double decodeSrgb(double v) {
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

TEST(ColourManaged, ValuesAboveOneSurviveFromLinearToLinear) {
  TempDir dir;
  // The pixels run from a dark tone through exact white to two highlights above 1, so both sides
  // of the usual range are covered.
  const float linear[4][3] = {
      {0.18f, 0.2f, 0.15f}, {1.0f, 1.0f, 1.0f}, {2.5f, 2.2f, 1.8f}, {6.0f, 5.0f, 4.0f}};
  // Both pixmaps hold 32-bit samples, so values such as 6.0 are stored as they are. `encoded`
  // holds the same pixels as `in`, after the sRGB curve.
  Owned in(newPixmap(4, 1, 3, 32)), encoded(newPixmap(4, 1, 3, 32));
  for (int x = 0; x < 4; ++x) {
    setPixelColour(in.p, x, 0, {linear[x][0], linear[x][1], linear[x][2], 1});
    setPixelColour(
        encoded.p, x, 0,
        {static_cast<float>(encodeSrgb(linear[x][0])), static_cast<float>(encodeSrgb(linear[x][1])),
         static_cast<float>(encodeSrgb(linear[x][2])), 1});
  }
  save(in.p, dir.file("in.pfm"));
  run({"-q", "--colour-managed", "in.pfm", "out.pfm"}, dir);
  Owned out(loadPixmap(dir.file("out.pfm").c_str(), nullptr));
  ASSERT_TRUE(out.p.data);
  // Any other depth in the output would mean that the float samples had been converted on the way.
  ASSERT_EQ(out.p.bps, 32);

  // The rule: the film process on the sRGB-encoded values, decoded again.
  film_curves curves;
  ASSERT_TRUE(load_film_curves(kCurves, curves, stderr));
  Owned expected(film_image(curves, encoded.p, 1));
  // film_image has had this raster, so the pointer is cleared and `encoded` no longer refers to it
  // when it goes out of scope.
  encoded.p.data = nullptr;
  bool above_one = false;
  for (int x = 0; x < 4; ++x) {
    const TovuPixel e = getPixel(expected.p, x, 0), o = getPixel(out.p, x, 0);
    const float ec[3] = {e.r, e.g, e.b}, oc[3] = {o.r, o.g, o.b};
    for (int c = 0; c < 3; ++c) {
      const double want = decodeSrgb(ec[c]);
      // The tolerance is absolute up to 1 and relative beyond: 0.001 for a wanted 0.2, but 0.004
      // for a wanted 4.
      EXPECT_NEAR(oc[c], want, 1e-3 * std::max(1.0, std::fabs(want))) << x << "," << c;
      above_one = above_one || oc[c] > 1.5f;
    }
  }
  // If both paths cut highlights off at 1, the comparisons above could still agree. At least one
  // output sample beyond 1.5 rules that out.
  EXPECT_TRUE(above_one);
}

// Single runs, bands, batches and streams of a managed run give one image.
TEST(ColourManaged, EveryFormGivesTheSingleRunsImage) {
  requirePrograms();
  TempDir dir;
  Owned p(photo(8));
  save(p.p, dir.file("photo.ppm"));
  save(p.p, dir.file("photo.tif"));
  writeFile(dir.file("adobe.icc"), namedSpaceProfile(NamedSpace::adobeRgb));
  shell("tificc -e -w8 -o adobe.icc photo.tif adobe.tif", dir);
  run({"-q", "--colour-managed", "--output-profile", "display-p3", "adobe.tif", "single.tif"}, dir);
  // The whole file is kept, profile included, so the band and batch comparisons cover the
  // container as well as the pixels.
  const std::string single = readFile(dir.file("single.tif"));
  // Had --output-profile been ignored everywhere, the forms would still match each other; a
  // profile other than sRGB shows that it took effect.
  EXPECT_FALSE(iccProfileIsSrgb(profileOf(dir.file("single.tif"))));

  // Taken band by band (in this process, so that a run that declined the
  // bands would show).
  cli_options opts;
  int status = 0;
  const std::string in = dir.file("adobe.tif"), banded = dir.file("banded.tif");
  // The same options as the single run, with full paths because this process does not run inside
  // the temporary directory. The seven entries match the count given to the parser. The curve set
  // is not among them; it is loaded separately below.
  const char *argv[] = {"main",       "-q",       "--colour-managed", "--output-profile",
                        "display-p3", in.c_str(), banded.c_str()};
  ASSERT_TRUE(parse_command_line(7, const_cast<char **>(argv), opts, status));
  film_curves curves;
  ASSERT_TRUE(load_film_curves(kCurves, curves, stderr));
  // The returned flag is asserted too: true means that the bands were really used.
  ASSERT_TRUE(
      run_banded_image(three_strip::film_access::over(curves, kCurves, opts.look), opts, 0));
  EXPECT_TRUE(readFile(dir.file("banded.tif")) == single) << "bands";
  run({"-q", "--colour-managed", "--output-profile", "display-p3", "-o", "out", "adobe.tif"}, dir);
  EXPECT_TRUE(readFile(dir.file("out/adobe.tif")) == single) << "batch";

  // A stream's images carry no profile: they are sRGB by convention.
  run({"-q", "--colour-managed", "--output-profile", "adobe-rgb", "photo.ppm", "one.ppm"}, dir);
  shell("cat photo.ppm photo.ppm | " + std::string(MAIN_EXE) + " -q --curves " + kCurves +
            " --colour-managed --output-profile adobe-rgb - - > stream.ppm",
        dir);
  // Two copies of the image went in, so the stream must be the single result twice over, with
  // nothing before, between or after.
  const std::string one = readFile(dir.file("one.ppm"));
  EXPECT_TRUE(readFile(dir.file("stream.ppm")) == one + one) << "stream";
  // Guards against a run that hands its input through untouched, which would satisfy the
  // comparison above if both forms did it.
  EXPECT_TRUE(one != readFile(dir.file("photo.ppm")));
}

// A LUT made for a space gives, in an independent client, what the managed
// run gives for an image tagged with that space and written in it.
TEST(ColourManaged, LutsForASpaceAgreeWithTheManagedRun) {
  requirePrograms();
  TempDir dir;
  Owned p(photo(16));
  save(p.p, dir.file("photo.tif"));
  writeFile(dir.file("adobe.icc"), namedSpaceProfile(NamedSpace::adobeRgb));
  shell("tificc -e -w16 -o adobe.icc photo.tif adobe.tif", dir);
  run({"-q", "--colour-managed", "--output-profile", "adobe-rgb", "adobe.tif", "managed.tif"}, dir);
  // One run without any image writes both LUT forms for the same space.
  run({"-q", "--export-cube", "adobe.cube", "--export-hald", "adobe_hald.png", "--lut-input",
       "adobe-rgb"},
      dir);
  EXPECT_NE(readFile(dir.file("adobe.cube")).find("# Input and entries in adobe-rgb"),
            std::string::npos);
  EXPECT_EQ(profileOf(dir.file("adobe_hald.png")), namedSpaceProfile(NamedSpace::adobeRgb));
  // lut3d works on the stored Adobe RGB numbers and knows nothing of the profile. The cube's
  // entries are in that space too, so cube.png can be compared with managed.tif, which was written
  // in Adobe RGB. The rgb48 format keeps 16 bits through the filter.
  shell("ffmpeg -v error -y -i adobe.tif -vf format=rgb48,lut3d=file=adobe.cube:interp=tetrahedral "
        "-pix_fmt rgb48be cube.png",
        dir);
  const double cube = maxLevels(dir.file("cube.png"), dir.file("managed.tif"));
  EXPECT_LE(cube, 1.0);
  std::printf("[ figures  ] Adobe RGB cube in ffmpeg lut3d: %.2f levels\n", cube);

  // Scene-linear: a float image through ffmpeg's float path.
  shell("oiiotool photo.tif --colorconvert sRGB linear -d float -o linear.exr", dir);
  run({"-q", "--colour-managed", "--exr-float", "linear.exr", "managed.exr"}, dir);
  run({"-q", "--export-cube", "linear.cube", "--lut-input", "linear"}, dir);
  // The linear cube has 65 points per axis, against 33 in the cube of the exported look.
  EXPECT_NE(readFile(dir.file("linear.cube")).find("LUT_3D_SIZE 65\n"), std::string::npos);
  // A planar float format on both sides of the filter keeps ffmpeg from rounding the linear
  // samples to integers.
  shell("ffmpeg -v error -y -i linear.exr -vf format=gbrpf32le,lut3d=file=linear.cube:interp="
        "tetrahedral -pix_fmt gbrpf32le cube.exr",
        dir);
  const double linear = maxLevels(dir.file("cube.exr"), dir.file("managed.exr"));
  EXPECT_LE(linear, 1.0);
  std::printf("[ figures  ] linear 65-point cube in ffmpeg lut3d: %.2f levels of linear value\n",
              linear);
}

// The OpenColorIO config: accepted by ociocheck, and its look applied by
// ocioconvert gives what the program gives, on sRGB and on linear images.
TEST(ColourManaged, OcioConfigAppliesTheLookAsTheProgramDoes) {
  requirePrograms();
  TempDir dir;
  Owned p(photo(16));
  save(p.p, dir.file("photo.tif"));
  run({"-q", "--export-ocio", "look"}, dir);
  // Goes through runShell directly, because the printed report is needed as well as the exit
  // status.
  auto check = runShell("ociocheck --iconfig look/config.ocio", dir.path());
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("passed"), std::string::npos) << check.out;
  EXPECT_EQ(check.out.find("ERROR"), std::string::npos) << check.out;
  EXPECT_EQ(check.out.find("WARNING"), std::string::npos) << check.out;

  // ociolutimage's lattice through the look, read back as a LUT: at the
  // cube's own grid points it gives the cube's entries.
  shell("export OCIO=look/config.ocio && ociolutimage --generate --cubesize 33 --output "
        "lattice.exr && ocioconvert --view lattice.exr sRGB looked.exr sRGB Film && "
        "ociolutimage --extract --cubesize 33 --input looked.exr --output looked.spi3d",
        dir);
  // The cube's entries in file order, three floats each. A line counts only if it starts with
  // three numbers, so comments and keyword lines such as LUT_3D_SIZE drop out.
  std::vector<float> cube;
  {
    std::istringstream in(readFile(dir.file("look/three_strip.cube")));
    std::string line;
    float v[3];
    while (std::getline(in, line))
      if (std::sscanf(line.c_str(), "%f %f %f", &v[0], &v[1], &v[2]) == 3)
        cube.insert(cube.end(), v, v + 3);
  }
  // 33 * 33 * 33 = 35937 entries of three values make 107811 floats. The indexing further down
  // relies on this size.
  ASSERT_EQ(cube.size(), 3u * 33 * 33 * 33);
  std::istringstream spi(readFile(dir.file("looked.spi3d")));
  std::string line;
  long entries = 0;
  double lattice = 0;
  while (std::getline(spi, line)) {
    int i, j, k;
    float v[3];
    // An entry line is three indices and three values; header lines have fewer numbers and are
    // skipped.
    if (std::sscanf(line.c_str(), "%d %d %d %f %f %f", &i, &j, &k, &v[0], &v[1], &v[2]) != 6)
      continue;
    // The indices come from a file written by another tool and go straight into `cube`, so they
    // are checked before use.
    ASSERT_TRUE(i >= 0 && i < 33 && j >= 0 && j < 33 && k >= 0 && k < 33) << line;
    ++entries;
    // In a .cube file red varies fastest, so entry (i, j, k) starts at 3 * (i + 33 * (j + 33 *
    // k)); (1, 2, 0) starts at 3 * 67 = 201. The spi3d lines state their indices, so their own
    // order does not matter.
    for (int c = 0; c < 3; ++c)
      lattice = std::max(lattice, 255.0 * std::fabs(v[c] - cube[3 * (i + 33 * (j + 33 * k)) + c]));
  }
  // An empty or cut-off file would leave the worst difference low, so the number of entries is
  // checked as well.
  EXPECT_EQ(entries, 33L * 33 * 33);
  // The limit is this tight because nothing is interpolated at grid points; rounding is all that
  // may differ.
  EXPECT_LE(lattice, 0.01);

  run({"-q", "--colour-managed", "photo.tif", "film.tif"}, dir);
  // Between grid points OCIO interpolates the cube while the program computes the film, so here
  // the limit is a whole level.
  shell("OCIO=look/config.ocio ocioconvert --view photo.tif sRGB ocio.tif sRGB Film", dir);
  const double srgb = maxLevels(dir.file("ocio.tif"), dir.file("film.tif"));
  EXPECT_LE(srgb, 1.0);

  shell("oiiotool photo.tif --colorconvert sRGB linear -d float -o linear.exr", dir);
  run({"-q", "--colour-managed", "--exr-float", "linear.exr", "film.exr"}, dir);
  // The view name contains a space and has to stay quoted inside the shell command.
  shell("OCIO=look/config.ocio ocioconvert --view linear.exr linear ocio.exr sRGB 'Film linear'",
        dir);
  const double linear = maxLevels(dir.file("ocio.exr"), dir.file("film.exr"));
  EXPECT_LE(linear, 1.0);
  std::printf("[ figures  ] OCIO look: %.2f levels on sRGB, %.2f levels of linear value, %.3f "
              "levels on ociolutimage's lattice\n",
              srgb, linear, lattice);
}

// The spaces the exported config builds from OCIO's own builtin transforms
// (ACEScct), and video displays added to it the same way: OCIO's conversion
// of the same values is the reference for the ACEScct cube and for the
// rec709 and rec2020 profiles.
const char kOcioDisplaySpaces[] = R"(
  - !<ColorSpace>
    name: rec709-display
    to_scene_reference: !<GroupTransform>
      children:
        - !<BuiltinTransform> {style: "DISPLAY - CIE-XYZ-D65_to_REC.1886-REC.709", direction: inverse}
        - !<BuiltinTransform> {style: "UTILITY - ACES-AP1_to_CIE-XYZ-D65_BFD", direction: inverse}
        - !<BuiltinTransform> {style: "UTILITY - ACES-AP1_to_LINEAR-REC709_BFD"}

  - !<ColorSpace>
    name: rec2020-display
    to_scene_reference: !<GroupTransform>
      children:
        - !<BuiltinTransform> {style: "DISPLAY - CIE-XYZ-D65_to_REC.1886-REC.2020", direction: inverse}
        - !<BuiltinTransform> {style: "UTILITY - ACES-AP1_to_CIE-XYZ-D65_BFD", direction: inverse}
        - !<BuiltinTransform> {style: "UTILITY - ACES-AP1_to_LINEAR-REC709_BFD"}
)";

TEST(ColourManaged, AcescctAndVideoSpacesAgreeWithOcio) {
  requirePrograms();
  TempDir dir;
  run({"-q", "--export-ocio", "look", "--export-cube", "cct.cube", "--lut-input", "acescct"}, dir);
  // The added text consists of list entries, so it parses only while the exported config ends
  // inside its list of colour spaces. A change to the order of sections there would break this
  // test.
  writeFile(dir.file("test.ocio"), readFile(dir.file("look/config.ocio")) + kOcioDisplaySpaces);
  // Exported rather than put before one command, so that it holds for whatever follows in the same
  // subshell.
  const std::string ocio = "export OCIO=test.ocio && ";
  const std::string cube = readFile(dir.file("cct.cube"));
  EXPECT_NE(cube.find("# Input and entries in acescct: ACEScct code values"), std::string::npos);
  EXPECT_NE(cube.find("LUT_3D_SIZE 65\n"), std::string::npos);

  // Every ACEScct code value (the lattice's 17 points per axis are grid
  // points of the cube), most of them far outside sRGB: OCIO takes them into
  // sRGB, the program runs, OCIO takes the result back into ACEScct.
  // Then a photograph's colours, between the grid points.
  shell("ociolutimage --generate --cubesize 17 --output lattice.exr > /dev/null", dir);
  Owned p(photo(16));
  save(p.p, dir.file("photo.tif"));
  shell(ocio + "oiiotool photo.tif --colorconvert sRGB ACEScct -d float -o photo.exr", dir);
  // A 17-point lattice has 16 steps per axis and the cube 64, so each lattice point is every
  // fourth grid point and needs no interpolation. Most of its colours lie outside sRGB, and it
  // gets the wider limit; the photograph tests interpolation under the tighter one.
  const struct {
    const char *image;
    double levels;
  } cct_cases[] = {{"lattice", 2.0}, {"photo", 1.0}};
  double cct[2];
  for (int i = 0; i < 2; ++i) {
    const std::string in = std::string(cct_cases[i].image) + ".exr";
    SCOPED_TRACE(in);
    // Integer samples cannot hold values outside 0 to 1, so colours beyond sRGB are clipped here.
    // The cube has to treat them the same way to stay within the limit.
    shell(ocio + "oiiotool " + in + " --colorconvert ACEScct sRGB -d uint16 -o srgb.tif", dir);
    run({"-q", "srgb.tif", "film.tif"}, dir);
    shell(ocio + "oiiotool film.tif --colorconvert sRGB ACEScct -d float -o ocio.exr", dir);
    // The short path: the cube takes ACEScct to ACEScct in one step, where the reference took
    // three.
    shell("ocioconvert --lut cct.cube " + in + " cube.exr > /dev/null", dir);
    cct[i] = maxLevels(dir.file("cube.exr"), dir.file("ocio.exr"));
    EXPECT_LE(cct[i], cct_cases[i].levels);
  }

  // The video profiles against OCIO's display transforms.
  run({"-q", "--colour-managed", "photo.tif", "film.tif"}, dir);
  double video[2];
  const char *const spaces[2] = {"rec709", "rec2020"};
  for (int i = 0; i < 2; ++i) {
    const std::string space = spaces[i];
    SCOPED_TRACE(space);
    run({"-q", "--colour-managed", "--output-profile", space, "photo.tif", "managed.tif"}, dir);
    // OCIO converts the finished sRGB film image to the display space, while the program wrote
    // that space itself, so the difference shows the profile and not the film process.
    shell(
        ocio + "oiiotool film.tif --colorconvert sRGB " + space + "-display -d uint16 -o ocio.tif",
        dir);
    video[i] = maxLevels(dir.file("managed.tif"), dir.file("ocio.tif"));
    EXPECT_LE(video[i], 1.0);
  }
  std::printf("[ figures  ] ACEScct 65-point cube against OCIO: %.2f levels on every code value "
              "of a 17-point lattice, %.2f on a photograph; rec709 %.2f, rec2020 %.2f levels\n",
              cct[0], cct[1], video[0], video[1]);
}

TEST(ColourManaged, WithoutTheOptionOtherProfilesGetOneNote) {
  TempDir dir;
  Owned p(photo(8));
  save(p.p, dir.file("adobe.tif"), namedSpaceProfile(NamedSpace::adobeRgb));
  save(p.p, dir.file("srgb.tif"), namedSpaceProfile(NamedSpace::srgb));
  // The -q option is given, yet the note is still expected.
  auto r = runWithCurves({"-q", "adobe.tif", "out.tif"}, dir);
  ASSERT_EQ(r.status, 0);
  // The whole error output is compared, so a second note or any other line would fail too.
  EXPECT_EQ(r.err,
            "adobe.tif: its colours are taken as sRGB, not as its ICC profile \"Adobe RGB (1998) "
            "compatible\" gives them; --colour-managed converts them\n");
  r = runWithCurves({"-q", "srgb.tif", "out.tif"}, dir);
  EXPECT_EQ(r.err, "");
  // The bare form's messages stay as they are.
  ASSERT_EQ(symlink(kCurves.c_str(), dir.file("curves").c_str()), 0);
  r = runMain({"adobe.tif", "out.tif"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

TEST(ColourManaged, UnusableProfilesAreRefusedWithOneLine) {
  requirePrograms();
  TempDir dir;
  Owned p(photo(8));
  // A profile whose header is RGB but whose tag count runs past its end.
  std::string broken = namedSpaceProfile(NamedSpace::srgb);
  // Overwrites the four bytes right after the 128-byte ICC header, where the tag count is stored.
  // The header stays as it was.
  broken.replace(128, 4, "\xff\xff\xff\xff", 4);
  save(p.p, dir.file("broken.tif"), broken);
  // Makes sure that the damaged bytes reached the file unchanged; otherwise the refusal below
  // would be tested on some other profile.
  ASSERT_EQ(profileOf(dir.file("broken.tif")), broken);
  save(p.p, dir.file("cmyk.tif"));
  writeFile(dir.file("cmyk.icc"), cmykProfile());
  shell("exiftool -q -overwrite_original '-ICC_Profile<=cmyk.icc' cmyk.tif", dir);
  writeFile(dir.file("junk.icc"), "not a profile");

  // Status 1 marks input that cannot be used and 2 a mistake on the command line. `err` is the
  // expected beginning of the output; where it has no line end, the rest of the message is left
  // open. Several option cases name cmyk.tif, which would itself be refused, so their messages
  // also show that the option is judged before the image.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"--colour-managed", "broken.tif", "out.tif"},
       1,
       "broken.tif: its ICC profile cannot be read"},
      {{"--colour-managed", "cmyk.tif", "out.tif"},
       1,
       "cmyk.tif: its ICC profile is for CMYK colours, not the RGB samples of the image\n"},
      {{"--colour-managed", "-o", "dir", "cmyk.tif"},
       1,
       "Couldn't process cmyk.tif: its ICC profile is for CMYK colours, not the RGB samples of "
       "the image\n"},
      {{"--colour-managed", "--output-profile", "junk.icc", "cmyk.tif", "out.tif"},
       1,
       "main: --output-profile junk.icc: ICC profile cannot be read"},
      {{"--colour-managed", "--output-profile", "prophoto", "cmyk.tif", "out.tif"},
       2,
       "main: unknown space 'prophoto' for --output-profile (srgb, display-p3, adobe-rgb, rec709, "
       "rec2020, linear or an ICC profile file)\n"},
      {{"--colour-managed", "--intent", "vivid", "cmyk.tif", "out.tif"},
       2,
       "main: invalid intent 'vivid' for --intent (perceptual, relative, saturation or "
       "absolute)\n"},
      {{"--intent", "perceptual", "cmyk.tif", "out.tif"},
       2,
       "main: --intent needs --colour-managed\n"},
      {{"--export-cube", "a.cube", "--lut-input", "acescc"},
       2,
       "main: unknown space 'acescc' for --lut-input (srgb, display-p3, adobe-rgb, rec709, "
       "rec2020, linear or acescct)\n"},
      {{"--lut-input", "linear", "cmyk.tif", "out.tif"},
       2,
       "main: --lut-input needs --export-cube or --export-hald\n"},
      {{"--colour-managed", "--export-cube", "a.cube"},
       2,
       "main: --colour-managed cannot be combined with --export-cube\n"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The second argument is used as the label, so each case needs at least two.
    SCOPED_TRACE(c.args[1]);
    auto r = runWithCurves(args, dir);
    EXPECT_EQ(r.status, c.status);
    // Output shorter than expected makes substr return what there is, which then fails the
    // comparison.
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    // Usage errors add the hint to --help; the rest is one line.
    const bool batch = c.args[1] == "-o";
    // The batch form is left out of the one-line rule, and just the start of its output is
    // checked.
    if (c.status == 1 && !batch) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // The cases share one directory and none of them may leave an image, so a file found here also
    // fails the cases after it; the first failure is the one to look at.
    EXPECT_FALSE(fileExists(dir.file("out.tif")));
    EXPECT_FALSE(fileExists(dir.file("dir/cmyk.tif")));
  }
}

}  // namespace
