#ifndef CURVETOOL_SVG_PLOT_H
#define CURVETOOL_SVG_PLOT_H

// A line chart of curves as an SVG document: axes with ticks, a title, axis
// labels and a legend, one colour per curve.

#include <string>
#include <vector>

#include "curve.h"

namespace curvetool {

struct plot_series {
  std::string label;   // the legend's text
  const curvy *curve;  // the samples drawn: channel `ch` of it
  int ch = 0;
};

struct plot_options {
  std::string title;   // none when empty
  std::string xlabel;  // empty: chosen from the x values (xlabel_for)
  std::string ylabel;  // empty: chosen from the x values (ylabel_for)
  bool x_range = false;
  double from = 0.0, to = 0.0;  // the x span shown when x_range
};

// "log10 exposure" for characteristic curves (x values within +-100, as log
// exposures are), "wavelength (nm)" otherwise; the y label goes with it.
std::string xlabel_for(const std::vector<plot_series> &series);
std::string ylabel_for(const std::vector<plot_series> &series);

// The SVG document. Each curve is one polyline whose points are its samples
// (x,y in the curve's own units, exact), placed on the chart by a transform,
// so that the picture can be read back as data.
std::string svg_plot(const std::vector<plot_series> &series, const plot_options &options);

}  // namespace curvetool

#endif
