// Line charts of curves in SVG.
#include "svg_plot.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <set>

#include "curve_file.h"

namespace curvetool {

namespace {

// The palette for curves whose file names tell no colour. svg_plot() compares these strings with
// the told colours as text, so an entry shared with colour_of_word() must be spelled exactly alike
// here, or two curves could get the same colour.
const char *const kColours[] = {"#c0392b", "#27ae60", "#2e6fd0", "#8e44ad",
                                "#d68910", "#17a5b8", "#333333"};
const int kColourCount = sizeof kColours / sizeof kColours[0];

// Builds the text in one pass, so the ampersands it adds are not escaped again: a<b & c becomes
// a&lt;b &amp; c. The quote is replaced too, which lets the result stand inside an attribute.
std::string escaped(const std::string &text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // The cast keeps bytes from 0x80 up, such as those of UTF-8 letters; as a signed char they
      // would be negative and be dropped. Line breaks are dropped, tabs stay.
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
  // For a span of 300, raw is 60 and mag is 10; 10, 20, 25 and 50 are too small, so the step is
  // 100. The span must be above 0, since log10 has no finite value at 0.
  const double raw = span / 5.0;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (raw <= m * mag) return m * mag;
  // A fallback for when rounding in log10 or pow leaves raw just above ten times mag.
  return 10.0 * mag;
}

// Tick positions from lo to hi, each from its own index.
std::vector<double> ticks(double lo, double hi) {
  std::vector<double> t;
  const double step = nice_step(hi - lo);
  // The slack of 1e-9 keeps a lo that is a multiple of the step but for rounding from losing its
  // tick. With lo 380 and step 100 the first index is 4, the tick at 400.
  const double first = std::ceil(lo / step - 1e-9);
  for (double k = first; k * step <= hi + 1e-9 * step; ++k) {
    double v = k * step;
    // With lo at 0 the ceil above gives a negative zero, which printf would show with its sign.
    if (std::fabs(v) < 1e-12 * step) v = 0.0;  // no "-0" label
    t.push_back(v);
  }
  return t;
}

// The runs of letters in `text`, lower-cased: "red_bw.jpg" gives red, bw, jpg.
std::vector<std::string> words_of(const std::string &text) {
  std::vector<std::string> words;
  std::string word;
  // The added space ends the last word; without it a word that runs to the end of the text would
  // be lost.
  for (char c : text + ' ') {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

// Matches whole lower-case words as words_of() yields them, and returns null for a word that tells
// no colour.
const char *colour_of_word(const std::string &w) {
  if (w == "red" || w == "xbar") return "#c0392b";
  if (w == "green" || w == "ybar") return "#27ae60";
  if (w == "blue" || w == "zbar") return "#2e6fd0";
  if (w == "cyan") return "#17a5b8";
  if (w == "magenta" || w == "mag") return "#b5338a";
  if (w == "yellow" || w == "yel") return "#d4a017";
  return nullptr;
}

// An unknown kind counts as spectral, in line with drawn_kind(), which leaves a series unknown
// when its x values look like wavelengths.
bool spectral(curve_kind k) { return k != curve_kind::characteristic; }

}  // namespace

curve_look look_of_file(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string folder;
  if (slash != std::string::npos && slash > 0) {
    // Only the last folder counts: curves/wratten/green61.cv gives the folder wratten. A path
    // without a slash, or with its only slash in front, has no folder.
    const size_t before = path.find_last_of('/', slash - 1);
    folder = path.substr(before == std::string::npos ? 0 : before + 1,
                         slash - (before == std::string::npos ? 0 : before + 1));
  }
  // The name up to its first dot: "hd.jpg.cv" is "hd".
  const std::vector<std::string> words = words_of(name.substr(0, name.find('.')));
  const std::vector<std::string> folder_words = words_of(folder);
  auto has = [](const std::vector<std::string> &ws, const char *w) {
    return std::find(ws.begin(), ws.end(), w) != ws.end();
  };
  // Taken from the last dot, while the words stop at the first one: hd.jpg.cv has the extension
  // .cv.
  const std::string ext = name.find('.') == std::string::npos ? "" : name.substr(name.rfind('.'));

  curve_look look;
  // The first word that tells a colour wins, so red_green is drawn red.
  for (const std::string &w : words)
    if (const char *c = colour_of_word(w)) {
      look.colour = c;
      break;
    }
  // The first test that holds decides, so the order matters: hd in a dyes folder is a
  // characteristic curve, not a dye.
  if (has(words, "hd") || has(words, "characteristic"))
    look.kind = curve_kind::characteristic;
  else if (has(words, "xbar") || has(words, "ybar") || has(words, "zbar") || ext == ".match")
    look.kind = curve_kind::matching;
  else if (has(folder_words, "wratten") || has(words, "filter") || has(folder_words, "filters"))
    look.kind = curve_kind::filter;
  else if (has(folder_words, "dyes") || has(words, "dye"))
    look.kind = curve_kind::dye;
  else if (has(words, "bw") || has(words, "ortho") || has(words, "pan") ||
           has(words, "sensitivity") || has(folder_words, "filmss"))
    look.kind = curve_kind::sensitivity;
  return look;
}

curve_kind drawn_kind(const plot_series &s) {
  if (s.look.kind != curve_kind::unknown) return s.look.kind;
  // One sample at 100 or beyond on either side is enough to rule out a characteristic curve. A
  // curve without samples stays unknown as well.
  for (int i = 0; i < s.curve->sz(s.ch); ++i)
    if (std::fabs(s.curve->sample_x(s.ch, i)) >= 100.0) return curve_kind::unknown;
  return s.curve->sz(s.ch) > 0 ? curve_kind::characteristic : curve_kind::unknown;
}

// Counts by drawn_kind(), so series of unknown kind are sorted by their x values. An empty list
// gives the wavelength label.
std::string xlabel_for(const std::vector<plot_series> &series) {
  size_t characteristic = 0;
  for (const plot_series &s : series)
    if (!spectral(drawn_kind(s))) ++characteristic;
  if (characteristic == 0) return "wavelength (nm)";
  return characteristic == series.size() ? "log10 exposure" : "x";
}

std::string ylabel_for(const std::vector<plot_series> &series) {
  std::set<curve_kind> kinds;
  for (const plot_series &s : series) kinds.insert(drawn_kind(s));
  // A set keeps each kind once, so two filters still read as transmittance, while a filter and a
  // dye together give the plain label.
  if (kinds.size() != 1) return "value";
  switch (*kinds.begin()) {
    case curve_kind::filter: return "transmittance";
    case curve_kind::dye: return "density";
    case curve_kind::sensitivity: return "sensitivity";
    case curve_kind::matching: return "tristimulus value";
    case curve_kind::characteristic: return "density";
    case curve_kind::unknown: break;
  }
  return "value";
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
  // Replaces only the x span. The y span still covers every sample, including those outside
  // from..to.
  if (options.x_range) {
    x0 = options.from;
    x1 = options.to;
  }
  // Keeps the divisor of sx from being 0: a lone sample at 550 is shown over 549 to 551.
  if (!(x1 > x0)) {  // one sample, or one x for all
    x0 -= 1.0;
    x1 += 1.0;
  }
  if (!(y1 > y0)) y1 = y0 + 1.0;
  // Headroom of a twentieth, so that the peak does not lie on the frame: 0 to 1 becomes 0 to 1.05.
  y1 = y1 + 0.05 * (y1 - y0);

  const int left = 70, top = options.title.empty() ? 20 : 40, bottom = 50;
  const int pw = 480, ph = 330;
  // Allows 7 units for each byte of the longest label, up to 60 bytes: a label of 10 gives a
  // legend 120 wide.
  const int legend = 50 + 7 * static_cast<int>(std::min<size_t>(longest, 60));
  const int w = left + pw + legend;
  // The legend can be taller than the plot: without a title, 25 series need 20 + 500 + 20 = 540,
  // more than the plot's 400.
  const int h = std::max(top + ph + bottom, top + 20 * static_cast<int>(series.size()) + 20);
  const double sx = pw / (x1 - x0), sy = ph / (y1 - y0);
  auto px = [&](double x) { return left + (x - x0) * sx; };
  // SVG's y grows downwards, so y0 lands on the bottom edge of the plot and larger values above
  // it.
  auto py = [&](double y) { return top + ph - (y - y0) * sy; };

  // Curves whose names tell no colour take the palette's colours in turn,
  // leaving out those the others stand for.
  std::vector<std::string> colours;
  std::set<std::string> told;
  for (const plot_series &s : series)
    if (!s.look.colour.empty()) told.insert(s.look.colour);
  int next = 0;
  for (const plot_series &s : series) {
    if (!s.look.colour.empty()) {
      colours.push_back(s.look.colour);
      continue;
    }
    // Skips palette entries already told by a name; the bound on tries ends the search even if all
    // are taken. With green told, two unnamed curves get the red and the blue. Past the palette's
    // end the colours repeat.
    for (int tries = 0; tries < kColourCount && told.count(kColours[next % kColourCount]); ++tries)
      ++next;
    colours.push_back(kColours[next++ % kColourCount]);
  }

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
  // SVG paints in document order, so the grid lines written here lie beneath the frame and the
  // curves.
  for (double t : ticks(x0, x1)) {
    line("<line x1=\"" + fixed1(px(t)) + "\" y1=\"" + T + "\" x2=\"" + fixed1(px(t)) + "\" y2=\"" +
         B + "\" stroke=\"#ddd\"/>");
    line("<text x=\"" + fixed1(px(t)) + "\" y=\"" + std::to_string(top + ph + 16) +
         "\" text-anchor=\"middle\">" + general(t, 6) + "</text>");
  }
  for (double t : ticks(y0, y1)) {
    line("<line x1=\"" + L + "\" y1=\"" + fixed1(py(t)) + "\" x2=\"" + R + "\" y2=\"" +
         fixed1(py(t)) + "\" stroke=\"#ddd\"/>");
    // The 4 units added move the text's baseline down, so that the label is centred on its line.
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
  // Samples outside a chosen x range stay in the points; the clip hides what falls beyond the
  // frame.
  line("<g clip-path=\"url(#plot-area)\">");
  for (size_t n = 0; n < series.size(); ++n) {
    const plot_series &s = series[n];
    std::string points;
    for (int i = 0; i < s.curve->sz(s.ch); ++i) {
      if (i) points += ' ';
      // Ten significant digits keep the curve finer than the one decimal used for the axes.
      points += general(px(s.curve->sample_x(s.ch, i)), 10) + "," +
                general(py(s.curve->sample_y(s.ch, i)), 10);
    }
    line("<polyline points=\"" + points + "\" fill=\"none\" stroke=\"" + colours[n] +
         "\" stroke-width=\"2\" stroke-linejoin=\"round\"/>");
  }
  line("</g>");

  // Written after the clipped group is closed, since the legend lies to the right of the plot area
  // and would be hidden inside it. Row n uses colours[n], which the loop above filled in the order
  // of the series.
  for (size_t n = 0; n < series.size(); ++n) {
    const int ly = top + 10 + 20 * static_cast<int>(n);
    line("<line x1=\"" + std::to_string(left + pw + 12) + "\" y1=\"" + std::to_string(ly) +
         "\" x2=\"" + std::to_string(left + pw + 32) + "\" y2=\"" + std::to_string(ly) +
         "\" stroke=\"" + colours[n] + "\" stroke-width=\"2\"/>");
    line("<text x=\"" + std::to_string(left + pw + 38) + "\" y=\"" + std::to_string(ly + 4) +
         "\">" + escaped(series[n].label) + "</text>");
  }
  line("</svg>");
  return out;
}

}  // namespace curvetool
