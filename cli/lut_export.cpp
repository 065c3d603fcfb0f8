// Writing the film process as a .cube 3D LUT or a Hald CLUT image.
#include "lut_export.h"

#include <cstdio>

#include "AtomicSave.h"
#include "PixFileIO.h"
#include "cube_file.h"
#include "curve_lookup.h"
#include "film_curves.h"
#include "film_run.h"
#include "hald_image.h"
#include "lut_lattice.h"
#include "output_formats.h"
#include "startup.h"
#include "usage.h"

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
  film_curves curves;
  if (!load_film_curves(find_curve_dir(opts.curves_dir), curves, stderr)) return 1;
  // The same function as every image run, so the entries are the program's
  // own results.
  const film_runner run = [&](TovuPixmap &p) {
    p = film_image(curves, p, opts.threads, opts.look);
  };

  int status = 0;
  if (!opts.cube_file.empty()) status = export_cube(opts.cube_file, opts.cube_size, run);
  if (!opts.hald_file.empty()) {
    const int hald_status = export_hald(opts.hald_file, opts.hald_level, run, opts.save);
    if (hald_status != 0) status = hald_status;
  }
  return status;
}
