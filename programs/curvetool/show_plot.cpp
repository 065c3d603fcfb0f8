// curvetool show and plot: what curve files hold, as figures and as a chart.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>

#include "args.h"
#include "commands.h"
#include "curve_file.h"
#include "svg_plot.h"
#include "usage.h"

namespace curvetool {

namespace {

// "step 10" for evenly spaced samples, else the smallest and largest step.
std::string step_text(const curvy &c) {
  if (c.sz(0) < 2) return "no step (one sample)";
  // Opposite infinities let the first difference set both bounds. For x values 380, 390, 410 the
  // differences are 10 and 20, giving "steps 10 to 20 (uneven)".
  double lo = HUGE_VAL, hi = -HUGE_VAL;
  for (int i = 1; i < c.sz(0); ++i) {
    const double d = c.sample_x(0, i) - c.sample_x(0, i - 1);
    lo = std::min(lo, d);
    hi = std::max(hi, d);
  }
  std::ostringstream s;
  // Steps that differ only by the rounding of the x values count as even.
  if (hi - lo <= 1e-9 * std::max(std::fabs(lo), std::fabs(hi)))
    s << "step " << c.sample_x(0, 1) - c.sample_x(0, 0);
  else
    s << "steps " << lo << " to " << hi << " (uneven)";
  return s.str();
}

// The figures of one file, the numbers as the toolkit prints them.
void show_curve(const std::string &path, const curvy &c, bool samples) {
  // Needs at least one sample, which read_curve ensures. The whole curve is scanned because its x
  // values need not be in order.
  double xmin = c.sample_x(0, 0), xmax = xmin;
  for (int i = 1; i < c.sz(0); ++i) {
    xmin = std::min(xmin, c.sample_x(0, i));
    xmax = std::max(xmax, c.sample_x(0, i));
  }
  // These are sample indices, not values, so the peak's x and y come from the same pair.
  const int peak = c.max_y(0), low = c.min_y(0);
  std::cout << path << "\n"
            << "  samples  " << c.sz(0) << "\n"
            << "  x        " << xmin << " to " << xmax << ", " << step_text(c) << "\n"
            << "  y        " << c.sample_y(0, low) << " to " << c.sample_y(0, peak) << "\n"
            << "  peak     " << c.sample_y(0, peak) << " at x " << c.sample_x(0, peak) << "\n"
            << "  area     " << c.sum_y(0) << " (sum of y)" << std::endl;
  if (samples) c.print_ch(0);
}

}  // namespace

int run_show(const arg_list &args) {
  parsed_args a;
  int status = 0;
  if (!parse_args("show", args, {{"samples", 0, false}}, a, &status)) return status;
  if (a.positional.empty()) return usage_error("show: no curve file given");
  int result = 0;
  for (const std::string &path : a.positional) {
    curvy c;
    if (!read_curve(path, c)) {
      // read_curve has already printed the reason; the remaining files are still shown, and the
      // exit status tells that one failed.
      result = 1;
      continue;
    }
    show_curve(path, c, a.has("samples"));
  }
  return result;
}

int run_plot(const arg_list &args) {
  parsed_args a;
  int status = 0;
  if (!parse_args("plot", args,
                  {{"output", 'o', true},
                   {"title", 0, true},
                   {"label", 0, true},
                   {"xlabel", 0, true},
                   {"ylabel", 0, true},
                   {"from", 0, true},
                   {"to", 0, true}},
                  a, &status))
    return status;
  if (a.positional.empty()) return usage_error("plot: no curve file given");
  if (!a.has("output")) return usage_error("plot: no output given (-o OUT.svg)");
  plot_options o;
  o.title = a.value("title");
  o.xlabel = a.value("xlabel");
  o.ylabel = a.value("ylabel");
  if (a.has("from") != a.has("to")) return usage_error("plot: --from and --to go together");
  if (a.has("from")) {
    if (!number_arg("plot", "--from", a.value("from"), o.from, &status) ||
        !number_arg("plot", "--to", a.value("to"), o.to, &status))
      return status;
    // Equal ends are refused too, as they would leave an x range of no width.
    if (!(o.to > o.from)) return usage_error("plot: --to must be greater than --from");
    o.x_range = true;
  }
  std::vector<std::string> labels;
  // at() throws for a missing key, hence the has() test. Labels pair with files in command-line
  // order, and files beyond the last label show their path.
  if (a.has("label")) labels = a.options.at("label");
  if (labels.size() > a.positional.size())
    return usage_error("plot: more --label options than curve files");

  // Sized once and not grown afterwards: each series keeps a pointer to its element, which a
  // reallocation would leave dangling.
  std::vector<curvy> curves(a.positional.size());
  std::vector<plot_series> series;
  for (size_t i = 0; i < a.positional.size(); ++i) {
    // Unlike show, plot gives up at the first unreadable file and writes no chart.
    if (!read_curve(a.positional[i], curves[i])) return 1;
    series.push_back({i < labels.size() ? labels[i] : a.positional[i], &curves[i], 0,
                      look_of_file(a.positional[i])});
  }
  // Characteristic and spectral curves share no x axis.
  if (o.xlabel.empty()) {
    // Each pointer ends on the last curve of its kind, and a curve not drawn as characteristic
    // counts as spectral. An empty --xlabel does not lift the check.
    const plot_series *hd = nullptr, *nm = nullptr;
    for (size_t i = 0; i < series.size(); ++i)
      (drawn_kind(series[i]) == curve_kind::characteristic ? hd : nm) = &series[i];
    // Series were pushed one per file in order, so a pointer's distance from series.data() is also
    // its index in a.positional.
    if (hd && nm)
      return usage_error("plot: %s is a characteristic curve (log10 exposure) and %s a "
                         "spectral one (wavelength): plot them apart, or give --xlabel",
                         a.positional[hd - series.data()].c_str(),
                         a.positional[nm - series.data()].c_str());
  }
  return write_output(a.value("output"), svg_plot(series, o)) ? 0 : 1;
}

}  // namespace curvetool
