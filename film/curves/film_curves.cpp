// Reading the curve sets of the film process from a curve directory.
#include "film_curves.h"

#include "curve_checks.h"
#include "spectral.h"

const film_curve_set film_curve_sets[film_curve_set_count] = {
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

std::string film_curve_path(const std::string &dir, const char *file) {
  if (!dir.empty() && dir.back() == '/') return dir + file;
  return dir + "/" + file;
}

namespace {

// The text of a curve file, or why it cannot be read: `missing` set for a
// file that cannot be opened, `reason` a phrase to follow the file's name
// for one that is not a curve file (a FIFO, a directory, a huge file, text
// that is not numbers).
bool read_checked(const std::string &path, std::string &text, bool &missing, std::string &reason) {
  missing = false;
  switch (read_curve_file(path, &text, reason)) {
    case curve_file_state::readable: reason = curve_text_problem(text); return reason.empty();
    case curve_file_state::missing: missing = true; return false;
    case curve_file_state::refused: return false;
  }
  return false;
}

std::string problem_line(const std::string &path, const std::string &reason) {
  return "File : " + path + " " + reason;
}

// The first thing that makes set s unusable, as a problem line; empty when
// it is usable.
std::string set_problem(const std::string &dir, const film_curve_set &s, const curvy &set) {
  curve_set_problem p = check_curve_set(set, s.role);
  if (p.channel < 0) return "";
  return problem_line(film_curve_path(dir, s.files[p.channel]), p.reason);
}

}  // namespace

bool read_film_curves(const std::string &dir, film_curves &curves, film_curve_failure &failure) {
  failure = film_curve_failure();
  for (const film_curve_set &s : film_curve_sets) {
    for (int ch = 0; ch < 3; ++ch) {
      const std::string path = film_curve_path(dir, s.files[ch]);
      std::string text, reason;
      bool missing;
      if (!read_checked(path, text, missing, reason)) {
        failure.file = path;
        failure.missing = missing;
        failure.reason = missing ? "does not exist" : reason;
        return false;
      }
      (curves.*s.set).read_text_ch(text, path, ch);
    }
  }
  for (const film_curve_set &s : film_curve_sets) {
    curve_set_problem p = check_curve_set(curves.*s.set, s.role);
    if (p.channel < 0) continue;
    failure.file = film_curve_path(dir, s.files[p.channel]);
    failure.reason = p.reason;
    return false;
  }
  fill_film_col_matrix(curves.film, curves.film_mat);
  return true;
}

bool load_film_curves(const std::string &dir, film_curves &curves, FILE *messages) {
  film_curve_failure failure;
  if (read_film_curves(dir, curves, failure)) return true;
  // A file that cannot be opened is named on `messages`, every other fault
  // on standard error.
  if (failure.missing) {
    std::fprintf(messages, "File : %s does not exist\n", failure.file.c_str());
    std::fflush(messages);
  } else {
    std::fprintf(stderr, "%s\n", problem_line(failure.file, failure.reason).c_str());
  }
  return false;
}

std::vector<std::string> film_curve_problems(const std::string &dir) {
  std::vector<std::string> problems;
  film_curves curves;
  for (const film_curve_set &s : film_curve_sets) {
    bool all_read = true;
    for (int ch = 0; ch < 3; ++ch) {
      const std::string path = film_curve_path(dir, s.files[ch]);
      std::string text, reason;
      bool missing;
      if (read_checked(path, text, missing, reason)) {
        (curves.*s.set).read_text_ch(text, path, ch);
        continue;
      }
      all_read = false;
      // The same file read for two channels (the characteristic curve, the
      // panchromatic sensitivity) is named once.
      const std::string line = problem_line(path, missing ? "does not exist" : reason);
      if (problems.empty() || problems.back() != line) problems.push_back(line);
    }
    if (!all_read) continue;
    const std::string problem = set_problem(dir, s, curves.*s.set);
    if (!problem.empty()) problems.push_back(problem);
  }
  return problems;
}
