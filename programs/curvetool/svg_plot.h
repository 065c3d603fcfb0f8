#ifndef CURVETOOL_SVG_PLOT_H
#define CURVETOOL_SVG_PLOT_H

// A line chart of curves as an SVG document: axes with ticks, a title, axis
// labels and a legend, one colour per curve: the colour the curve stands for
// where its file name tells it (a green filter green, a cyan dye cyan).

#include <string>
#include <vector>

#include "curve.h"

namespace curvetool {

// What a curve is, as far as its file name tells it.
enum class curve_kind {
  unknown,         // told by its x values only (see xlabel_for)
  filter,          // transmittance over wavelength
  dye,             // spectral density over wavelength
  sensitivity,     // film sensitivity over wavelength
  matching,        // colour-matching function over wavelength
  characteristic,  // density over log10 exposure
};

struct curve_look {
  curve_kind kind = curve_kind::unknown;
  std::string colour;  // "#rrggbb", empty when the name tells none
};

// The kind and colour of the curve in the file at `path`, from its folder
// (wratten/, dyes/, xyz_functions/, ...) and the words of its name ("green61",
// "red_bw", "mag", "xbar", "hd").
curve_look look_of_file(const std::string &path);

struct plot_series {
  std::string label;   // the legend's text
  const curvy *curve;  // the samples drawn: channel `ch` of it
  int ch = 0;
  curve_look look;  // an empty colour takes the next one of the palette not in use
};

// The kind a series is drawn as: its own, or for an unknown one a
// characteristic curve when every x lies within +-100 (as log exposures do),
// else a spectral curve (reported as curve_kind::unknown).
curve_kind drawn_kind(const plot_series &series);

struct plot_options {
  std::string title;   // none when empty
  std::string xlabel;  // empty: chosen from the x values (xlabel_for)
  std::string ylabel;  // empty: chosen from the x values (ylabel_for)
  bool x_range = false;
  double from = 0.0, to = 0.0;  // the x span shown when x_range
};

// "log10 exposure" where every series is a characteristic curve,
// "wavelength (nm)" where none is; the y label names what the series are
// ("transmittance", "density", ...), "value" for a mix of spectral kinds.
std::string xlabel_for(const std::vector<plot_series> &series);
std::string ylabel_for(const std::vector<plot_series> &series);

// The SVG document. Each curve is one polyline whose points are its samples
// (x,y in the curve's own units, exact), placed on the chart by a transform,
// so that the picture can be read back as data.
std::string svg_plot(const std::vector<plot_series> &series, const plot_options &options);

}  // namespace curvetool

#endif
