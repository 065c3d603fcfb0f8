// Line charts of curves in SVG.
#include "svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "curve_file.h"

namespace curvetool {

namespace {

const char *const kColours[] = {"#c0392b", "#27ae60", "#2e6fd0", "#8e44ad",
                                "#d68910", "#17a5b8", "#333333"};
const int kColourCount = sizeof kColours / sizeof kColours[0];

std::string escaped(const std::string &text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // Control characters have no place in XML 1.0 text.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
    }
  }
  return out;
}

std::string fixed1(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

std::string general(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*g", digits, v);
  return buf;
}

// A round tick spacing giving about five ticks over `span`.
double nice_step(double span) {
  const double raw = span / 5.0;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (raw <= m * mag) return m * mag;
  return 10.0 * mag;
}

// Tick positions from lo to hi, each from its own index.
std::vector<double> ticks(double lo, double hi) {
  std::vector<double> t;
  const double step = nice_step(hi - lo);
  const double first = std::ceil(lo / step - 1e-9);
  for (double k = first; k * step <= hi + 1e-9 * step; ++k) {
    double v = k * step;
    if (std::fabs(v) < 1e-12 * step) v = 0.0;  // no "-0" label
    t.push_back(v);
  }
  return t;
}

bool all_log_exposure(const std::vector<plot_series> &series) {
  for (const plot_series &s : series)
    for (int i = 0; i < s.curve->sz(s.ch); ++i)
      if (std::fabs(s.curve->sample_x(s.ch, i)) >= 100.0) return false;
  return !series.empty();
}

}  // namespace

std::string xlabel_for(const std::vector<plot_series> &series) {
  return all_log_exposure(series) ? "log10 exposure" : "wavelength (nm)";
}

std::string ylabel_for(const std::vector<plot_series> &series) {
  return all_log_exposure(series) ? "density" : "value";
}

std::string svg_plot(const std::vector<plot_series> &series, const plot_options &options) {
  // The spans of the data; the y axis always shows 0.
  double x0 = HUGE_VAL, x1 = -HUGE_VAL, y0 = 0.0, y1 = -HUGE_VAL;
  size_t longest = 0;
  for (const plot_series &s : series) {
    longest = std::max(longest, s.label.size());
    for (int i = 0; i < s.curve->sz(s.ch); ++i) {
      const double x = s.curve->sample_x(s.ch, i), y = s.curve->sample_y(s.ch, i);
      x0 = std::min(x0, x);
      x1 = std::max(x1, x);
      y0 = std::min(y0, y);
      y1 = std::max(y1, y);
    }
  }
  if (options.x_range) {
    x0 = options.from;
    x1 = options.to;
  }
  if (!(x1 > x0)) {  // one sample, or one x for all
    x0 -= 1.0;
    x1 += 1.0;
  }
  if (!(y1 > y0)) y1 = y0 + 1.0;
  y1 = y1 + 0.05 * (y1 - y0);

  const int left = 70, top = options.title.empty() ? 20 : 40, bottom = 50;
  const int pw = 480, ph = 330;
  const int legend = 50 + 7 * static_cast<int>(std::min<size_t>(longest, 60));
  const int w = left + pw + legend;
  const int h = std::max(top + ph + bottom, top + 20 * static_cast<int>(series.size()) + 20);
  const double sx = pw / (x1 - x0), sy = ph / (y1 - y0);
  auto px = [&](double x) { return left + (x - x0) * sx; };
  auto py = [&](double y) { return top + ph - (y - y0) * sy; };

  std::string out;
  auto line = [&out](const std::string &s) { out += s + "\n"; };
  line("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  line("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(w) + "\" height=\"" +
       std::to_string(h) + "\" viewBox=\"0 0 " + std::to_string(w) + " " + std::to_string(h) +
       "\" font-family=\"sans-serif\" font-size=\"12\">");
  line("<rect width=\"100%\" height=\"100%\" fill=\"white\"/>");
  if (!options.title.empty())
    line("<text x=\"" + std::to_string(left) + "\" y=\"24\" font-size=\"15\">" +
         escaped(options.title) + "</text>");
  const std::string T = std::to_string(top), B = std::to_string(top + ph);
  const std::string L = std::to_string(left), R = std::to_string(left + pw);
  for (double t : ticks(x0, x1)) {
    line("<line x1=\"" + fixed1(px(t)) + "\" y1=\"" + T + "\" x2=\"" + fixed1(px(t)) + "\" y2=\"" +
         B + "\" stroke=\"#ddd\"/>");
    line("<text x=\"" + fixed1(px(t)) + "\" y=\"" + std::to_string(top + ph + 16) +
         "\" text-anchor=\"middle\">" + general(t, 6) + "</text>");
  }
  for (double t : ticks(y0, y1)) {
    line("<line x1=\"" + L + "\" y1=\"" + fixed1(py(t)) + "\" x2=\"" + R + "\" y2=\"" +
         fixed1(py(t)) + "\" stroke=\"#ddd\"/>");
    line("<text x=\"" + std::to_string(left - 6) + "\" y=\"" + fixed1(py(t) + 4) +
         "\" text-anchor=\"end\">" + general(t, 4) + "</text>");
  }
  line("<rect x=\"" + L + "\" y=\"" + T + "\" width=\"" + std::to_string(pw) + "\" height=\"" +
       std::to_string(ph) + "\" fill=\"none\" stroke=\"#333\"/>");
  const std::string xlabel = options.xlabel.empty() ? xlabel_for(series) : options.xlabel;
  const std::string ylabel = options.ylabel.empty() ? ylabel_for(series) : options.ylabel;
  line("<text x=\"" + fixed1(left + pw / 2.0) + "\" y=\"" + std::to_string(h - 12) +
       "\" text-anchor=\"middle\">" + escaped(xlabel) + "</text>");
  line("<text transform=\"translate(16," + fixed1(top + ph / 2.0) +
       ") rotate(-90)\" text-anchor=\"middle\">" + escaped(ylabel) + "</text>");

  // The curves as points of the drawing itself: a stroke under a scaling
  // transform would be scaled with it wherever a renderer does not keep
  // strokes unscaled, and a curve would come out as a filled band.
  line("<clipPath id=\"plot-area\"><rect x=\"" + L + "\" y=\"" + T + "\" width=\"" +
       std::to_string(pw) + "\" height=\"" + std::to_string(ph) + "\"/></clipPath>");
  line("<g clip-path=\"url(#plot-area)\">");
  for (size_t n = 0; n < series.size(); ++n) {
    const plot_series &s = series[n];
    std::string points;
    for (int i = 0; i < s.curve->sz(s.ch); ++i) {
      if (i) points += ' ';
      points += general(px(s.curve->sample_x(s.ch, i)), 10) + "," +
                general(py(s.curve->sample_y(s.ch, i)), 10);
    }
    line("<polyline points=\"" + points + "\" fill=\"none\" stroke=\"" +
         kColours[n % kColourCount] + "\" stroke-width=\"2\" stroke-linejoin=\"round\"/>");
  }
  line("</g>");

  for (size_t n = 0; n < series.size(); ++n) {
    const int ly = top + 10 + 20 * static_cast<int>(n);
    line("<line x1=\"" + std::to_string(left + pw + 12) + "\" y1=\"" + std::to_string(ly) +
         "\" x2=\"" + std::to_string(left + pw + 32) + "\" y2=\"" + std::to_string(ly) +
         "\" stroke=\"" + kColours[n % kColourCount] + "\" stroke-width=\"2\"/>");
    line("<text x=\"" + std::to_string(left + pw + 38) + "\" y=\"" + std::to_string(ly + 4) +
         "\">" + escaped(series[n].label) + "</text>");
  }
  line("</svg>");
  return out;
}

}  // namespace curvetool
