// Reading the curve sets of the film process from a curve directory.
#include "film_curves.h"

#include "curve_checks.h"
#include "spectral.h"

namespace {

// The files of one set, channel r, g, b, relative to the curve directory,
// and what the process does with the set.
struct set_files {
  curvy film_curves::*set;
  const char *files[3];
  curve_role role;
};

// In reading order.
const set_files curve_files[] = {
    {&film_curves::wr,
     {"wratten/green61.cv", "wratten/magenta32.cv", "wratten/yellow12.cv"},
     curve_role::filters},
    {&film_curves::film,
     {"kodak2393/red_bw.jpg.cv", "kodak2393/green_bw.jpg.cv", "kodak2393/blue_bw.jpg.cv"},
     curve_role::film_records},
    {&film_curves::dye,
     {"dyes/cyan.jpg.cv", "dyes/mag.jpg.cv", "dyes/yel.jpg.cv"},
     curve_role::unused},
    {&film_curves::hd,
     {"filmss/hd.jpg.cv", "filmss/hd.jpg.cv", "filmss/hd.jpg.cv"},
     curve_role::unused},
    {&film_curves::xyz,
     {"xyz_functions/xbar.match", "xyz_functions/ybar.match", "xyz_functions/zbar.match"},
     curve_role::colour_matching},
    {&film_curves::ss,
     {"filmss/doubleX.jpg.cv", "filmss/doubleX.jpg.cv", "filmss/ortho_ilford.jpg.cv"},
     curve_role::sensitivities},
};

std::string join(const std::string &dir, const char *file) {
  if (!dir.empty() && dir.back() == '/') return dir + file;
  return dir + "/" + file;
}

// The text of a curve file; otherwise says why not: a file that cannot be
// opened on `messages`, one that is not a curve file (a FIFO, a directory, a
// huge file, text that is not numbers) on standard error.
bool read_checked(const std::string &path, std::string &text, FILE *messages) {
  std::string reason;
  switch (read_curve_file(path, &text, reason)) {
    case curve_file_state::readable:
      reason = curve_text_problem(text);
      if (reason.empty()) return true;
      break;
    case curve_file_state::missing:
      std::fprintf(messages, "File : %s does not exist\n", path.c_str());
      std::fflush(messages);
      return false;
    case curve_file_state::refused: break;
  }
  std::fprintf(stderr, "File : %s %s\n", path.c_str(), reason.c_str());
  return false;
}

// Whether every set as read is one the process can use; otherwise names the
// file at fault and why on standard error.
bool usable_sets(const std::string &dir, const film_curves &curves) {
  for (const set_files &s : curve_files) {
    curve_set_problem p = check_curve_set(curves.*s.set, s.role);
    if (p.channel < 0) continue;
    std::fprintf(stderr, "File : %s %s\n", join(dir, s.files[p.channel]).c_str(), p.reason.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool load_film_curves(const std::string &dir, film_curves &curves, FILE *messages) {
  for (const set_files &s : curve_files) {
    for (int ch = 0; ch < 3; ++ch) {
      const std::string path = join(dir, s.files[ch]);
      std::string text;
      if (!read_checked(path, text, messages)) return false;
      (curves.*s.set).read_text_ch(text, path, ch);
    }
  }
  if (!usable_sets(dir, curves)) return false;
  fill_film_col_matrix(curves.film, curves.film_mat);
  return true;
}
