// curvetool mult, scale, fit, flip and resample: a new curve file from one
// or two others, through the toolkit's own operations on channel 0.
#include <cmath>

#include "args.h"
#include "commands.h"
#include "curve_checks.h"
#include "curve_file.h"
#include "usage.h"

namespace curvetool {

namespace {

const option_rule output_option = {"output", 'o', true};

// Parses the arguments of a command that takes `inputs` positional
// arguments and writes to -o OUT.
bool parse_edit(const char *command, const arg_list &args, std::vector<option_rule> rules,
                size_t inputs, const char *synopsis, parsed_args &a, int *status) {
  rules.push_back(output_option);
  if (!parse_args(command, args, rules, a, status)) return false;
  if (a.positional.size() != inputs) {
    *status = usage_error("%s: expected %s", command, synopsis);
    return false;
  }
  if (!a.has("output")) {
    *status = usage_error("%s: no output given (-o OUT)", command);
    return false;
  }
  return true;
}

// The result, unless a sample came out infinite or not a number (a product
// or a scale beyond the range of doubles, a fit of a flat curve): the curve
// reader refuses such a file, so none is written.
int write_result(const parsed_args &a, const curvy &c) {
  const std::string &out = a.value("output");
  for (int i = 0; i < c.sz(0); ++i) {
    const double x = c.sample_x(0, i), y = c.sample_y(0, i);
    if (std::isfinite(x) && std::isfinite(y)) continue;
    const std::string name = out == "-" ? "standard output" : out;
    return failure("%s not written: pair %d of the result is %s %s, not a finite number",
                   name.c_str(), i + 1, exact_number(x).c_str(), exact_number(y).c_str());
  }
  return write_output(out, curve_text(c, 0)) ? 0 : 1;
}

// The file's samples on the grid the products align curves on: 380 nm plus
// a whole number of 10 nm steps, every 10 nm, as the film process needs its
// filters and sensitivities.
bool on_product_grid(const std::string &path, const curvy &c) {
  curvy set;
  const std::string text = curve_text(c, 0);
  for (int ch = 0; ch < 3; ++ch) set.read_text_ch(text, path, ch);
  const curve_set_problem p = check_curve_set(set, curve_role::filters);
  if (p.channel < 0) return true;
  failure("%s %s (curvetool resample --step 10 puts it on the grid)", path.c_str(),
          p.reason.c_str());
  return false;
}

// c with every x moved by dx, read back exactly through the curve format.
curvy shifted(const curvy &c, double dx, const std::string &path) {
  std::string text;
  for (int i = 0; i < c.sz(0); ++i)
    text += exact_number(c.sample_x(0, i) + dx) + "\t" + exact_number(c.sample_y(0, i)) + "\n";
  curvy out;
  out.read_text_ch(text, path, 0);
  return out;
}

bool increasing_x(const std::string &path, const curvy &c) {
  for (int i = 1; i < c.sz(0); ++i)
    if (!(c.sample_x(0, i) > c.sample_x(0, i - 1))) {
      failure("%s has x values that do not increase (pair %d), so it cannot be resampled",
              path.c_str(), i + 1);
      return false;
    }
  return true;
}

}  // namespace

// The product takes sample i of A to lie at 380 + 10 i nm and aligns B by
// its first wavelength. B is moved down by as much as A starts above 380 nm,
// so that the two meet at their own wavelengths; the result keeps A's.
int run_mult(const arg_list &args) {
  parsed_args a;
  int status = 0;
  if (!parse_edit("mult", args, {}, 2, "two curve files, A and B", a, &status)) return status;
  curvy left, right;
  if (!read_curve(a.positional[0], left) || !read_curve(a.positional[1], right)) return 1;
  if (!on_product_grid(a.positional[0], left) || !on_product_grid(a.positional[1], right)) return 1;
  const curvy aligned = shifted(right, -10.0 * left.grid_offset(0), a.positional[1]);
  left.mult_ch(aligned, 0, 0);
  return write_result(a, left);
}

int run_scale(const arg_list &args) {
  parsed_args a;
  int status = 0;
  if (!parse_edit("scale", args, {}, 2, "a curve file and a factor", a, &status)) return status;
  double k;
  if (!number_arg("scale", "factor", a.positional[1], k, &status)) return status;
  curvy c;
  if (!read_curve(a.positional[0], c)) return 1;
  c.scale(0, 1, k);
  return write_result(a, c);
}

int run_fit(const arg_list &args) {
  parsed_args a;
  int status = 0;
  if (!parse_edit("fit", args, {}, 3, "a curve file, HI and LO", a, &status)) return status;
  double hi, lo;
  if (!number_arg("fit", "HI", a.positional[1], hi, &status) ||
      !number_arg("fit", "LO", a.positional[2], lo, &status))
    return status;
  curvy c;
  if (!read_curve(a.positional[0], c)) return 1;
  c.fit_ch_y(0, hi, lo);
  return write_result(a, c);
}

int run_flip(const arg_list &args) {
  parsed_args a;
  int status = 0;
  if (!parse_edit("flip", args, {}, 1, "one curve file", a, &status)) return status;
  curvy c;
  if (!read_curve(a.positional[0], c)) return 1;
  c.flip_y(0);
  return write_result(a, c);
}

int run_resample(const arg_list &args) {
  parsed_args a;
  int status = 0;
  if (!parse_edit("resample", args, {{"step", 0, true}, {"from", 0, true}, {"to", 0, true}}, 1,
                  "one curve file", a, &status))
    return status;
  if (!a.has("step")) return usage_error("resample: no --step given");
  double step, from = 0.0, to = 0.0;
  if (!number_arg("resample", "--step", a.value("step"), step, &status)) return status;
  if (!(step > 0.0)) return usage_error("resample: --step must be greater than 0");
  if (a.has("from") && !number_arg("resample", "--from", a.value("from"), from, &status))
    return status;
  if (a.has("to") && !number_arg("resample", "--to", a.value("to"), to, &status)) return status;
  curvy c;
  if (!read_curve(a.positional[0], c)) return 1;
  if (!increasing_x(a.positional[0], c)) return 1;
  if (!a.has("from")) from = c.sample_x(0, 0);
  if (!a.has("to")) to = c.sample_x(0, c.sz(0) - 1);
  if (to < from) return usage_error("resample: --to lies below --from");
  // A curve file of a million samples is far beyond any measured curve.
  if ((to - from) / step >= 1e6) return usage_error("resample: more than a million samples");
  c.resample_ch(0, from, to, step);
  return write_result(a, c);
}

}  // namespace curvetool
