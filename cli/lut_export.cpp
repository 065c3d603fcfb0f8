// Writing the film process as a .cube 3D LUT or a Hald CLUT image.
#include "lut_export.h"

#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "AtomicSave.h"
#include "FormatTable.h"
#include "PixFileIO.h"
#include "colour_managed.h"
#include "cube_file.h"
#include "curve_lookup.h"
#include "film_open.h"
#include "film_run.h"
#include "hald_image.h"
#include "lut_lattice.h"
#include "output_formats.h"
#include "startup.h"
#include "usage.h"

namespace cli {

namespace {

int export_cube(const std::string &file, int size, const film_runner &run) {
  TovuPixmap lattice = processed_lattice16(size, size * size, run);
  // A failed save has said which file and why.
  const bool saved = saveAtomically(lattice, file.c_str(), saveCube);
  destroyPixmap(lattice);
  if (!saved) return 1;
  std::fprintf(stderr, "%s: %s: 3D LUT of %d points per axis (%ld entries), from 16-bit input\n",
               program_name(), file.c_str(), size, (long)size * size * size);
  return 0;
}

int export_hald(const std::string &file, int level, const film_runner &run,
                const SaveOptions &save) {
  hald_entries h = hald_image(level, run);
  const bool saved = savePixmap(h.image, file.c_str(), save);
  destroyPixmap(h.image);
  if (!saved) return 1;
  const int side = level * level * level;
  std::fprintf(stderr,
               "%s: %s: Hald CLUT of level %d, %d x %d, 16 bits per sample; %ld of %ld entries "
               "are 8-bit results times 257, the rest results for 16-bit input\n",
               program_name(), file.c_str(), level, side, side, h.from_8bit, h.total);
  return 0;
}

// Writes `text` to `file` through a temporary file beside it, renamed over
// it once complete; false after a line saying why.
bool write_text_file(const std::string &file, const std::string &text) {
  const std::string temporary = file + ".part";
  FILE *f = std::fopen(temporary.c_str(), "wb");
  bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size() &&
            std::fflush(f) == 0 && fsync(fileno(f)) == 0;
  const int error = errno;
  if (f && std::fclose(f) != 0) ok = false;
  if (ok && std::rename(temporary.c_str(), file.c_str()) == 0) return true;
  std::fprintf(stderr, "Couldn't save %s: %s\n", file.c_str(), std::strerror(ok ? errno : error));
  std::remove(temporary.c_str());
  return false;
}

// The Hald a profile or style names: beside it, FILE.pp3 or FILE.dtstyle ->
// FILE_hald.png.
std::string hald_beside(const std::string &file) {
  return file.substr(0, file.rfind('.')) + "_hald.png";
}

std::string base_name(const std::string &file) {
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? file : file.substr(slash + 1);
}

// The absolute path of `file`, whose directory exists.
std::string absolute_path(const std::string &file) {
  const size_t slash = file.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : file.substr(0, slash + 1);
  char resolved[PATH_MAX];
  if (!realpath(dir.c_str(), resolved)) return file;
  std::string path = resolved;
  if (path.empty() || path.back() != '/') path += '/';
  return path + (slash == std::string::npos ? file : file.substr(slash + 1));
}

// A RawTherapee processing profile with only its Film Simulation tool on, at
// full strength, naming a Hald CLUT of the look written beside it (level 16
// unless --hald-level says otherwise: at 16 every 8-bit colour is a grid
// point, and RawTherapee gives the program's own bytes).
int export_rawtherapee(const cli_options &opts, const film_runner &run) {
  const std::string hald = hald_beside(opts.rawtherapee_file);
  const int level = opts.hald_level_given ? opts.hald_level : 16;
  const int status = export_hald(hald, level, run, opts.save);
  if (status != 0) return status;
  const std::string text =
      "[Version]\nAppVersion=5.9\nVersion=349\n\n[Film Simulation]\nEnabled=true\n"
      "ClutFilename=" +
      absolute_path(hald) + "\nStrength=100\n";
  if (!write_text_file(opts.rawtherapee_file, text)) return 1;
  std::fprintf(stderr, "%s: %s: RawTherapee profile, Film Simulation with %s\n", program_name(),
               opts.rawtherapee_file.c_str(), hald.c_str());
  return 0;
}

// Text for XML character data.
std::string xml_text(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

// A darktable style of one module, lut 3D (module version 3), with a Hald
// CLUT of the look written beside it (level 16 unless --hald-level): the
// module's parameters name the Hald by its file name, relative to darktable's
// folder of LUT files, applied in sRGB with tetrahedral interpolation.
int export_darktable(const cli_options &opts, const film_runner &run) {
  const std::string hald = hald_beside(opts.darktable_file);
  const std::string hald_name = base_name(hald);
  if (hald_name.size() >= 512) {
    std::fprintf(stderr, "Couldn't save %s: the Hald's name is too long for darktable\n",
                 opts.darktable_file.c_str());
    return 1;
  }
  const int level = opts.hald_level_given ? opts.hald_level : 16;
  const int status = export_hald(hald, level, run, opts.save);
  if (status != 0) return status;
  // The module's parameters as darktable stores them: the LUT file's path
  // (512 bytes), the colour space (0: sRGB), the interpolation (0:
  // tetrahedral), no compressed keypoints (0, then 2048 x 6 bytes), and the
  // LUT name (128 bytes); the integers little-endian.
  std::vector<unsigned char> params(512 + 3 * 4 + 2048 * 6 + 128, 0);
  std::memcpy(params.data(), hald_name.data(), hald_name.size());
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * params.size());
  for (unsigned char b : params) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  const std::string name = base_name(opts.darktable_file.substr(0, opts.darktable_file.rfind('.')));
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<darktable_style version=\"1.0\">\n<info>\n<name>" +
      xml_text(name) + "</name>\n<description>" + xml_text("film look, " + hald_name) +
      "</description>\n</info>\n<style>\n<plugin>\n<num>0</num>\n<module>3</module>\n"
      "<operation>lut3d</operation>\n<op_params>" +
      hex +
      "</op_params>\n<enabled>1</enabled>\n<blendop_params></blendop_params>\n"
      "<blendop_version>11</blendop_version>\n<multi_priority>0</multi_priority>\n"
      "<multi_name></multi_name>\n</plugin>\n</style>\n</darktable_style>\n";
  if (!write_text_file(opts.darktable_file, text)) return 1;
  std::fprintf(stderr, "%s: %s: darktable style, lut 3D with %s\n", program_name(),
               opts.darktable_file.c_str(), hald.c_str());
  return 0;
}

// An OpenColorIO v2 config with the film process as the look "three-strip":
// the cube (sRGB in, sRGB out) in the process's own space, sRGB, with the
// transforms to and from scene-linear Rec.709, its reference.
const char *const kOcioConfig = R"(ocio_profile_version: 2

description: The three-strip film process as a look, on sRGB values. Written by main --export-ocio.
search_path: "."
strictparsing: true

roles:
  default: sRGB
  reference: linear
  scene_linear: linear
  rendering: linear
  aces_interchange: ACES2065-1
  cie_xyz_d65_interchange: CIE-XYZ-D65
  data: raw
  color_picking: sRGB
  color_timing: sRGB
  compositing_log: ACEScct
  texture_paint: sRGB
  matte_paint: sRGB

file_rules:
  - !<Rule> {name: Default, colorspace: default}

displays:
  sRGB:
    - !<View> {name: Film, colorspace: sRGB, looks: three-strip}
    - !<View> {name: Film linear, colorspace: linear, looks: three-strip}
    - !<View> {name: Plain, colorspace: sRGB}

active_displays: [sRGB]
active_views: [Film, Film linear, Plain]

looks:
  - !<Look>
    name: three-strip
    process_space: sRGB
    transform: !<FileTransform> {src: three_strip.cube, interpolation: tetrahedral}

colorspaces:
  - !<ColorSpace>
    name: linear
    family: scene-linear
    description: Scene-linear values with the Rec.709 primaries and the D65 white.
    isdata: false

  - !<ColorSpace>
    name: sRGB
    family: display
    description: The sRGB curve on the Rec.709 primaries, the values the film process takes.
    isdata: false
    from_scene_reference: !<ExponentWithLinearTransform> {gamma: 2.4, offset: 0.055, direction: inverse}

  - !<ColorSpace>
    name: ACEScct
    family: log
    description: The ACEScct log curve on the ACES AP1 primaries, the grading space of ACES.
    isdata: false
    to_scene_reference: !<GroupTransform>
      children:
        - !<BuiltinTransform> {style: "CURVE - ACEScct-LOG_to_LINEAR"}
        - !<BuiltinTransform> {style: "UTILITY - ACES-AP1_to_LINEAR-REC709_BFD"}

  - !<ColorSpace>
    name: ACES2065-1
    family: scene-linear
    description: Scene-linear values with the ACES AP0 primaries, for exchange between configs.
    isdata: false
    to_scene_reference: !<GroupTransform>
      children:
        - !<BuiltinTransform> {style: "ACEScg_to_ACES2065-1", direction: inverse}
        - !<BuiltinTransform> {style: "UTILITY - ACES-AP1_to_LINEAR-REC709_BFD"}

  - !<ColorSpace>
    name: CIE-XYZ-D65
    family: scene-linear
    description: CIE XYZ with the D65 white, for exchange between configs.
    isdata: false
    to_scene_reference: !<GroupTransform>
      children:
        - !<BuiltinTransform> {style: "UTILITY - ACES-AP1_to_CIE-XYZ-D65_BFD", direction: inverse}
        - !<BuiltinTransform> {style: "UTILITY - ACES-AP1_to_LINEAR-REC709_BFD"}

  - !<ColorSpace>
    name: raw
    family: data
    isdata: true
)";

// DIR/config.ocio and DIR/three_strip.cube, DIR made when missing.
int export_ocio(const cli_options &opts, const film_runner &run) {
  const std::string &dir = opts.ocio_dir;
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir, ec)) {
    std::fprintf(stderr, "Couldn't save %s: %s\n", dir.c_str(),
                 ec ? ec.message().c_str() : "not a directory");
    return 1;
  }
  const int status = export_cube(dir + "/three_strip.cube", opts.cube_size, run);
  if (status != 0) return status;
  if (!write_text_file(dir + "/config.ocio", kOcioConfig)) return 1;
  std::fprintf(stderr, "%s: %s/config.ocio: OpenColorIO config, the look three-strip\n",
               program_name(), dir.c_str());
  return 0;
}

// The film process over the pixels of a lattice, in place. The lattices
// are images the process takes, so the film has nothing to refuse; should
// it refuse one, the export ends as the other faults of a LUT do.
void run_film(const three_strip::Film &film, TovuPixmap &p, int threads) {
  try {
    film.process(p, threads);
  } catch (const three_strip::Error &e) {
    std::fprintf(stderr, "%s: %s\n", program_name(), e.what());
    std::exit(1);
  }
}

// The film process on pixels in `space`: converted into the working space,
// run, and converted back into `space`, as --colour-managed runs an image
// tagged with the space and written in it. 8-bit pixels go through 16 bits,
// so that the entries of a lattice keep the precision of its 16-bit ones.
//
// ACEScct has no profile: its log curve is applied here, and LittleCMS
// converts the linear values on the AP1 primaries to and from sRGB in floats.
class space_runner {
public:
  space_runner(const three_strip::Film &film, const cli_options &opts)
      : film_(film), opts_(opts), acescct_(opts.lut_input == "acescct") {
    colour_.managed = true;
    std::string why;
    if (acescct_) {
      const std::string &ap1 = namedSpaceProfile(NamedSpace::ap1Linear);
      const std::string &srgb = namedSpaceProfile(NamedSpace::srgb);
      // Three samples per pixel: the lattice and the Hald have no alpha.
      if (!from_ap1_.prepare(ap1, 3, 32, srgb, 32, colour_.intent, why) ||
          !to_ap1_.prepare(srgb, 3, 16, ap1, 32, colour_.intent, why))
        fail(why);
      return;
    }
    colour_.output_space = opts.lut_input;
    resolve_output_space(colour_, space_, why);  // a name: never fails
  }

  void operator()(TovuPixmap &p) const {
    const bool eight = p.bps == 8;
    if (eight) p = widened(p);
    if (acescct_)
      run_acescct(p);
    else
      run_managed(p);
    if (eight) p = narrowed(p);
  }

private:
  [[noreturn]] void fail(const std::string &why) const {
    std::fprintf(stderr, "%s: --lut-input %s: %s\n", program_name(), opts_.lut_input.c_str(),
                 why.c_str());
    std::exit(1);
  }
  [[noreturn]] static void no_memory() {
    std::fprintf(stderr, "%s: no memory for the LUT\n", program_name());
    std::exit(1);
  }

  // ACEScct's curve, from code values to linear values and back: a straight
  // foot below linear 2^-7, a log of base 2 above it.
  static double acescct_to_linear(double v) {
    return v <= 0.155251141552511 ? (v - 0.0729055341958355) / 10.5402377416545
                                  : std::exp2(v * 17.52 - 9.72);
  }
  static double linear_to_acescct(double v) {
    return v <= 0.0078125 ? 10.5402377416545 * v + 0.0729055341958355
                          : (std::log2(v) + 9.72) / 17.52;
  }

  static uint16_t to16(double v) {
    return static_cast<uint16_t>(std::lround(std::min(std::max(v, 0.0), 1.0) * 65535));
  }

  // 16-bit ACEScct code values: decoded to linear AP1 floats, into 16-bit
  // sRGB (clipped to its gamut, as a managed run clips), through the film
  // process, back to linear AP1 and encoded again.
  void run_acescct(TovuPixmap &p) const {
    const long n = (long)p.width * p.height * 3;
    TovuPixmap linear = newPixmap(p.width, p.height, 3, 32);
    if (!linear.data) no_memory();
    uint16_t *d = reinterpret_cast<uint16_t *>(p.data);
    float *f = reinterpret_cast<float *>(linear.data);
    for (long i = 0; i < n; ++i) f[i] = static_cast<float>(acescct_to_linear(d[i] / 65535.0));
    // In floats, so that the matrix sees values above 1 before the clip.
    TovuPixmap srgb = from_ap1_.convert(linear);
    destroyPixmap(linear);
    if (!srgb.data) no_memory();
    f = reinterpret_cast<float *>(srgb.data);
    for (long i = 0; i < n; ++i) d[i] = to16(f[i]);
    destroyPixmap(srgb);
    run_film(film_, p, opts_.threads);
    linear = to_ap1_.convert(p);
    if (!linear.data) no_memory();
    d = reinterpret_cast<uint16_t *>(p.data);
    f = reinterpret_cast<float *>(linear.data);
    for (long i = 0; i < n; ++i) d[i] = to16(linear_to_acescct(std::max(f[i], 0.0f)));
    destroyPixmap(linear);
  }

  void run_managed(TovuPixmap &p) const {
    managed_image m;
    std::string why;
    if (!m.prepare(colour_, space_, space_.icc, p.spp, p.bps, keeps8Bit | keeps16Bit, why) ||
        !m.to_working(p))
      fail(why);
    run_film(film_, p, opts_.threads);
    if (!m.to_output(p)) no_memory();
  }

  static TovuPixmap widened(TovuPixmap p) {
    TovuPixmap w = newPixmap(p.width, p.height, p.spp, 16);
    const long n = (long)p.width * p.height * p.spp;
    uint16_t *d = reinterpret_cast<uint16_t *>(w.data);
    for (long i = 0; i < n; ++i) d[i] = static_cast<uint16_t>(p.data[i] * 257);
    destroyPixmap(p);
    return w;
  }
  static TovuPixmap narrowed(TovuPixmap p) {
    TovuPixmap e = newPixmap(p.width, p.height, p.spp, 8);
    const long n = (long)p.width * p.height * p.spp;
    const uint16_t *s = reinterpret_cast<const uint16_t *>(p.data);
    for (long i = 0; i < n; ++i) e.data[i] = static_cast<uint8_t>((s[i] + 128) / 257);
    destroyPixmap(p);
    return e;
  }

  const three_strip::Film &film_;
  const cli_options &opts_;
  const bool acescct_;
  colour_choice colour_;
  output_space space_;
  ColourConversion from_ap1_, to_ap1_;
};

}  // namespace

int run_export(const cli_options &opts) {
  if (!opts.hald_file.empty() && !hald_name_supported(opts.hald_file.c_str()))
    return usage_error("--export-hald '%s': a Hald CLUT is written with 16 bits per sample; "
                       "name it %s",
                       opts.hald_file.c_str(), hald_name_list().c_str());
  if (opts.save.tiffCompression == TiffCompression::jpeg && names_tiff_output(opts.hald_file))
    return usage_error("--export-hald: a Hald CLUT has 16 bits per sample, and --compression "
                       "jpeg takes 8-bit images only (use lzw or deflate)");
  if (!opts.quiet) print_startup_line(stderr);
  std::optional<three_strip::Film> film;
  if (!open_film(opts, stderr, film)) return 1;
  // The same function as every image run, so the entries are the program's
  // own results.
  const film_runner run = [&](TovuPixmap &p) { run_film(*film, p, opts.threads); };
  // The cube and the Hald take --lut-input; RawTherapee and darktable apply
  // their LUT to sRGB values.
  const bool in_space = !opts.lut_input.empty() && opts.lut_input != "srgb";
  const space_runner spaced(*film, opts);
  const film_runner lut_run = in_space ? film_runner(std::cref(spaced)) : run;
  ImageMetadata hald_meta;
  SaveOptions hald_save = opts.save;
  if (in_space) {
    // ACEScct's curve has no profile: its Hald goes untagged.
    NamedSpace named;
    if (named_space(opts.lut_input, named)) hald_meta.icc = namedSpaceProfile(named);
    hald_save.metadata = &hald_meta;
  }
  const cube_input_note note(in_space ? opts.lut_input : "");

  int status = 0;
  if (!opts.cube_file.empty()) status = export_cube(opts.cube_file, opts.cube_size, lut_run);
  if (!opts.hald_file.empty()) {
    const int hald_status = export_hald(opts.hald_file, opts.hald_level, lut_run, hald_save);
    if (hald_status != 0) status = hald_status;
  }
  if (!opts.rawtherapee_file.empty()) {
    const int rt_status = export_rawtherapee(opts, run);
    if (rt_status != 0) status = rt_status;
  }
  if (!opts.darktable_file.empty()) {
    const int dt_status = export_darktable(opts, run);
    if (dt_status != 0) status = dt_status;
  }
  if (!opts.ocio_dir.empty()) {
    const int ocio_status = export_ocio(opts, run);
    if (ocio_status != 0) status = ocio_status;
  }
  return status;
}

}  // namespace cli
