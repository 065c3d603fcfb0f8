// curvetool check and explain: a curve directory as the film process sees
// it, through the program's own curve checks, curve sets, engine tables
// and film process.
#include <cstdio>
#include <iostream>
#include <sstream>

#include "args.h"
#include "commands.h"
#include "curve_file.h"
#include "curve_lookup.h"
#include "film_curves.h"
#include "film_run.h"
#include "film_shortcut.h"
#include "film_tables.h"
#include "spectral.h"
#include "svg_plot.h"
#include "usage.h"

namespace curvetool {

namespace {

// The curve directory of check and explain: the one argument, or where
// main finds its curves.
bool curve_dir_arg(const char *command, const parsed_args &a, std::string &dir, int *status) {
  if (a.positional.size() > 1) {
    *status = usage_error("%s: expected at most one curve directory", command);
    return false;
  }
  dir = find_curve_dir(a.positional.empty() ? "" : a.positional[0]);
  return true;
}

// The file name without its directories.
std::string base_name(const char *path) {
  const std::string p(path);
  const size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

const film_curve_set &set_of(curvy film_curves::*set) {
  for (const film_curve_set &s : film_curve_sets)
    if (s.set == set) return s;
  return film_curve_sets[0];
}

const char *const kRecordNames[3] = {"red", "green", "blue"};

// What record c is made of: its separation filters, the gain and its film
// sensitivity, named by their files.
std::string record_recipe(int c) {
  std::string recipe;
  for (const separation_product &p : separation_products)
    if (p.ch == c) recipe += base_name(set_of(&film_curves::wr).files[p.filter_ch]) + " x ";
  std::ostringstream gain;
  gain << separation_gain;
  return recipe + base_name(set_of(&film_curves::ss).files[c]) + " x " + gain.str();
}

// The effective sensitivity of each record on the wavelengths of the
// colour-matching set: a spectrum of 1 at every wavelength through the
// separation filters and the gain as the filter stage applies them, then
// times the record's film sensitivity as the exposure stage does.
curvy effective_records(const film_curves &curves) {
  std::string unit;
  for (int i = 0; i < curves.xyz.sz(0); ++i)
    unit += exact_number(curves.xyz.sample_x(0, i)) + "\t1\n";
  curvy P;
  for (int c = 0; c < 3; ++c) P.read_text_ch(unit, "unit spectrum", c);
  pixel_separate(P, curves.wr);
  for (int c = 0; c < 3; ++c) P.mult_ch(curves.ss, c, c);
  return P;
}

std::string num(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*g", digits, v);
  return buf;
}

void print_matrix_rows(const char *const names[3], double m[3][3]) {
  for (int r = 0; r < 3; ++r) {
    std::printf("  %-6s", names[r]);
    for (int c = 0; c < 3; ++c) std::printf(" %16s", num(m[r][c], 9).c_str());
    std::printf("\n");
  }
}

struct swatch {
  const char *name;
  int r, g, b;
};

const swatch kSwatches[] = {
    {"white", 255, 255, 255}, {"mid grey", 128, 128, 128}, {"black", 0, 0, 0},
    {"red", 255, 0, 0},       {"green", 0, 255, 0},        {"blue", 0, 0, 255},
    {"cyan", 0, 255, 255},    {"magenta", 255, 0, 255},    {"yellow", 255, 255, 0},
};
const int kSwatchCount = sizeof kSwatches / sizeof kSwatches[0];

// The swatches as one 8-bit RGB image through the film process of main.
TovuPixmap processed_swatches(const film_curves &curves) {
  TovuPixmap in = newPixmap(kSwatchCount, 1, 3, 8);
  for (int i = 0; i < kSwatchCount; ++i) {
    in.data[3 * i] = static_cast<uint8_t>(kSwatches[i].r);
    in.data[3 * i + 1] = static_cast<uint8_t>(kSwatches[i].g);
    in.data[3 * i + 2] = static_cast<uint8_t>(kSwatches[i].b);
  }
  return film_image(curves, in, 1);
}

void print_explanation(const std::string &dir, const film_curves &curves, const curvy &records) {
  std::printf("Curves: %s\n\n", dir.c_str());

  const film_curve_set &film = set_of(&film_curves::film);
  std::printf("Film colour matrix, from the peaks of the print-film layers\n"
              "(%s, %s, %s).\n"
              "Every pixel is mixed with it first; rows are the channels out, columns\n"
              "the channels in:\n",
              base_name(film.files[0]).c_str(), base_name(film.files[1]).c_str(),
              base_name(film.files[2]).c_str());
  double fm[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) fm[r][c] = curves.film_mat.get(r, c);
  print_matrix_rows(kRecordNames, fm);

  std::printf("\nEffective record sensitivities (separation filters x gain x film\n"
              "sensitivity, on the colour-matching wavelengths):\n");
  for (int c = 0; c < 3; ++c) {
    const int peak = records.max_y(c);
    std::printf("  %-6s %s\n         peak %s at %s nm, area %s (sum of y)\n", kRecordNames[c],
                record_recipe(c).c_str(), num(records.sample_y(c, peak), 6).c_str(),
                num(records.sample_x(c, peak), 6).c_str(), num(records.sum_y(c), 6).c_str());
  }

  // The engine's collapsed matrix: everything after the film matrix, as one
  // 3x3 matrix, from the tables the engine builds for the run.
  curvy xyz = curves.xyz;
  xyz.fit_y(1.0, 0.0);
  film_shortcut s = build_film_shortcut(build_film_tables(xyz, curves.wr, curves.ss));
  std::printf("\nCollapsed matrix, from the film-matrix output to the output colour\n"
              "(the spectrum, filters, film sensitivities and colour matching in one;\n"
              "rows out, columns in):\n");
  if (s.usable)
    print_matrix_rows(kRecordNames, s.M);
  else
    std::printf("  not available: the curves hold values the engine cannot collapse\n");

  std::printf("\n8-bit input -> output, through the film process:\n");
  TovuPixmap out = processed_swatches(curves);
  for (int i = 0; i < kSwatchCount; ++i) {
    const swatch &w = kSwatches[i];
    const uint8_t *o = out.data + 3 * i;
    std::printf("  %-9s %3d %3d %3d  ->  %3d %3d %3d   (%.4f %.4f %.4f)\n", w.name, w.r, w.g, w.b,
                o[0], o[1], o[2], o[0] / 255.0, o[1] / 255.0, o[2] / 255.0);
  }
  destroyPixmap(out);
  std::fflush(stdout);
}

}  // namespace

int run_check(const arg_list &args) {
  parsed_args a;
  int status = 0;
  std::string dir;
  if (!parse_args("check", args, {}, a, &status) || !curve_dir_arg("check", a, dir, &status))
    return status;
  const std::vector<std::string> problems = film_curve_problems(dir);
  for (const std::string &p : problems) std::printf("%s\n", p.c_str());
  if (problems.empty())
    std::printf("%s: the curve files are usable\n", dir.c_str());
  else
    std::printf("%s: %zu problem%s\n", dir.c_str(), problems.size(),
                problems.size() == 1 ? "" : "s");
  std::fflush(stdout);
  return problems.empty() ? 0 : 1;
}

int run_explain(const arg_list &args) {
  parsed_args a;
  int status = 0;
  std::string dir;
  if (!parse_args("explain", args, {{"plot", 0, true}}, a, &status) ||
      !curve_dir_arg("explain", a, dir, &status))
    return status;
  film_curves curves;
  if (!load_film_curves(dir, curves, stderr)) return 1;
  const curvy records = effective_records(curves);
  if (a.has("plot")) {
    std::vector<plot_series> series;
    for (int c = 0; c < 3; ++c)
      series.push_back({std::string(kRecordNames[c]) + " record: " + record_recipe(c),
                        &records,
                        c,
                        {curve_kind::sensitivity, look_of_file(kRecordNames[c]).colour}});
    plot_options o;
    o.title = "Effective record sensitivities";
    o.ylabel = "filters x gain x sensitivity";
    if (!write_output(a.value("plot"), svg_plot(series, o))) return 1;
  }
  print_explanation(dir, curves, records);
  return 0;
}

}  // namespace curvetool
