// Reading the curve sets of the film process from a curve directory.
#include "film_curves.h"

#include "spectral.h"

namespace {

// The files of one set, channel r, g, b, relative to the curve directory.
struct set_files {
  curvy film_curves::*set;
  const char *files[3];
};

// In reading order.
const set_files curve_files[] = {
    {&film_curves::wr, {"wratten/green61.cv", "wratten/magenta32.cv", "wratten/yellow12.cv"}},
    {&film_curves::film,
     {"kodak2393/red_bw.jpg.cv", "kodak2393/green_bw.jpg.cv", "kodak2393/blue_bw.jpg.cv"}},
    {&film_curves::dye, {"dyes/cyan.jpg.cv", "dyes/mag.jpg.cv", "dyes/yel.jpg.cv"}},
    {&film_curves::hd, {"filmss/hd.jpg.cv", "filmss/hd.jpg.cv", "filmss/hd.jpg.cv"}},
    {&film_curves::xyz,
     {"xyz_functions/xbar.match", "xyz_functions/ybar.match", "xyz_functions/zbar.match"}},
    {&film_curves::ss,
     {"filmss/doubleX.jpg.cv", "filmss/doubleX.jpg.cv", "filmss/ortho_ilford.jpg.cv"}},
};

std::string join(const std::string &dir, const char *file) {
  if (!dir.empty() && dir.back() == '/') return dir + file;
  return dir + "/" + file;
}

bool can_open(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "r");
  if (!f) return false;
  std::fclose(f);
  return true;
}

}  // namespace

bool load_film_curves(const std::string &dir, film_curves &curves, FILE *messages) {
  for (const set_files &s : curve_files) {
    for (int ch = 0; ch < 3; ++ch) {
      const std::string path = join(dir, s.files[ch]);
      if (!can_open(path)) {
        std::fprintf(messages, "File : %s does not exist\n", path.c_str());
        std::fflush(messages);
        return false;
      }
      (curves.*s.set).read_ch(path, ch);
    }
  }
  fill_film_col_matrix(curves.film, curves.film_mat);
  return true;
}
