// The three-channel sampled curve: construction and curve files, sample
// access, fitting and statistics, products on the wavelength grid, reshaping
// and listings.
#include "curve.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <utility>

#include "curve_checks.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The wavelength grid the products assume: sample i of the curve being
// changed stands for 380 + 10 i nm.
const double kGridStart = 380.0;
const int kGridStep = 10;

// Selects x or y of a point, so one loop serves both axes.
typedef double point::*Axis;

Axis axisOf(bool isY) { return isY ? &point::y : &point::x; }

}  // namespace

// ---------------------------------------------------------------------------
// Construction, copying and channels

curvy::curvy() {}

curvy::curvy(std::string rfile, std::string gfile, std::string bfile) { read(rfile, gfile, bfile); }

curvy::curvy(const curvy &other) : r(other.r), g(other.g), b(other.b) {}

const curvy &curvy::operator=(const curvy &rhs) {
  r = rhs.r;
  g = rhs.g;
  b = rhs.b;
  return *this;
}

curvy::~curvy() {}

std::vector<point> *curvy::channel(int ch) {
  switch (ch) {
    case 0: return &r;
    case 1: return &g;
    case 2: return &b;
    default: return nullptr;
  }
}

const std::vector<point> *curvy::channel(int ch) const {
  return const_cast<curvy *>(this)->channel(ch);
}

// ---------------------------------------------------------------------------
// Curve files

// Appends the x y pairs of one file to channel ch (read_text_ch). The file
// is read only when it is a regular file of a curve file's size
// (curve_checks.h); anything else ends the program like a missing file, with
// one line on standard error saying what the file is.
void curvy::read_ch(std::string filename, int ch) {
  std::string text, reason;
  switch (read_curve_file(filename, &text, reason)) {
    case curve_file_state::missing:
      std::cout << "File : " << filename << " does not exist" << std::endl;
      std::exit(1);
    case curve_file_state::refused:
      std::cerr << "File : " << filename << " " << reason << std::endl;
      std::exit(1);
    case curve_file_state::readable: break;
  }
  read_text_ch(text, filename, ch);
}

// The last pair appended is always removed again: it is normally the (0, 0)
// of the pass that found the end of the text. A token that is not a number
// ends the reading there with one warning; the pairs completed before it are
// kept.
void curvy::read_text_ch(const std::string &text, const std::string &filename, int ch) {
  std::istringstream in(text);
  std::vector<point> *dst = channel(ch);
  size_t appended = 0;
  while (!in.eof()) {
    point temp;
    in >> temp.x >> temp.y;
    if (dst) {
      dst->push_back(temp);
      ++appended;
    }
    if (in.fail() && !in.eof()) {
      std::cerr << "File : " << filename
                << " holds something that is not a number; reading stopped there" << std::endl;
      break;
    }
  }
  if (dst && appended > 0) dst->pop_back();
}

void curvy::read(std::string rfile, std::string gfile, std::string bfile) {
  read_ch(rfile, 0);
  read_ch(gfile, 1);
  read_ch(bfile, 2);
}

// ---------------------------------------------------------------------------
// Single samples and sizes

double curvy::get(char ch, char xy, char id) const {
  const std::vector<point> *c = channel(ch);
  if (!c || id < 0 || static_cast<size_t>(id) >= c->size()) return kNaN;
  const point &p = (*c)[static_cast<size_t>(id)];
  return xy == 0 ? p.x : p.y;
}

double curvy::setx(char ch, char id, double val) {
  std::vector<point> *c = channel(ch);
  if (c && id >= 0 && static_cast<size_t>(id) < c->size()) (*c)[static_cast<size_t>(id)].x = val;
  return kNaN;
}

double curvy::sety(char ch, char id, double val) {
  std::vector<point> *c = channel(ch);
  if (c && id >= 0 && static_cast<size_t>(id) < c->size()) (*c)[static_cast<size_t>(id)].y = val;
  return kNaN;
}

int curvy::sz(int id) const {
  const std::vector<point> *c = channel(id);
  return c ? static_cast<int>(c->size()) : 0;
}

double curvy::sample_x(int ch, int id) const {
  const std::vector<point> *c = channel(ch);
  if (!c || id < 0 || static_cast<size_t>(id) >= c->size()) return kNaN;
  return (*c)[static_cast<size_t>(id)].x;
}

double curvy::sample_y(int ch, int id) const {
  const std::vector<point> *c = channel(ch);
  if (!c || id < 0 || static_cast<size_t>(id) >= c->size()) return kNaN;
  return (*c)[static_cast<size_t>(id)].y;
}

// ---------------------------------------------------------------------------
// Scaling and fitting

void curvy::scale(char ch, char xy, double val) {
  std::vector<point> *c = channel(ch);
  if (!c) return;
  Axis v = axisOf(xy != 0);
  for (point &p : *c) p.*v = val * (p.*v);
}

namespace {

// Maps the values linearly so that the extremes found land on lo and hi. The
// extremes start from the fixed values 0 (largest) and 1 (smallest), not from
// the first sample. Equal extremes would divide by zero; the channel is then
// left as it is.
void fitValues(std::vector<point> &c, Axis v, double hi, double lo) {
  double max = 0.0;
  double min = 1.0;
  for (const point &p : c) {
    if (p.*v > max) max = p.*v;
    if (p.*v < min) min = p.*v;
  }
  if (max == min) return;
  double factor = (hi - lo) / (max - min);
  for (point &p : c) p.*v = (p.*v - min) * factor + lo;
}

}  // namespace

void curvy::fit_ch_x(int ch, double hi, double lo) {
  if (std::vector<point> *c = channel(ch)) fitValues(*c, &point::x, hi, lo);
}

void curvy::fit_ch_y(int ch, double hi, double lo) {
  if (std::vector<point> *c = channel(ch)) fitValues(*c, &point::y, hi, lo);
}

void curvy::fit_x(double hi, double lo) {
  fit_ch_x(0, hi, lo);
  fit_ch_x(1, hi, lo);
  fit_ch_x(2, hi, lo);
}

void curvy::fit_y(double hi, double lo) {
  fit_ch_y(0, hi, lo);
  fit_ch_y(1, hi, lo);
  fit_ch_y(2, hi, lo);
}

// ---------------------------------------------------------------------------
// Statistics and the channel merge

namespace {

// Sums run from 0.0 in sample order, one value at a time.
double sumOf(const std::vector<point> *c, double point::*field) {
  double sum = 0.0;
  if (c)
    for (const point &p : *c) sum = sum + p.*field;
  return sum;
}

// Index of the extreme y: a later sample wins only when strictly better, so
// the first sample holding the value wins.
template <typename Better>
int extremeIndex(const std::vector<point> *c, Better better) {
  int best = 0;
  if (c)
    for (size_t id = 1; id < c->size(); ++id)
      if (better((*c)[id].y, (*c)[static_cast<size_t>(best)].y)) best = static_cast<int>(id);
  return best;
}

}  // namespace

double curvy::sum_x(int ch) const { return sumOf(channel(ch), &point::x); }
double curvy::sum_y(int ch) const { return sumOf(channel(ch), &point::y); }

int curvy::max_y(int ch) const {
  return extremeIndex(channel(ch), [](double a, double b) { return a > b; });
}
int curvy::min_y(int ch) const {
  return extremeIndex(channel(ch), [](double a, double b) { return a < b; });
}

// Replaces each y by (r + g) + b at that index in all three channels, over the
// samples that all three channels have.
void curvy::sum_channels() {
  size_t samples = r.size();
  if (g.size() < samples) samples = g.size();
  if (b.size() < samples) samples = b.size();
  for (size_t id = 0; id < samples; ++id) {
    double hold = r[id].y + g[id].y;
    hold = hold + b[id].y;
    r[id].y = hold;
    g[id].y = hold;
    b[id].y = hold;
  }
}

// ---------------------------------------------------------------------------
// Products on the wavelength grid

// (first x - 380) truncated toward zero, then integer-divided by 10. An empty
// or unknown channel, and a first x that is not a number, give 0; first x
// values beyond the int range count as the nearest int.
int curvy::grid_offset(int ch) const {
  const std::vector<point> *c = channel(ch);
  if (!c || c->empty()) return 0;
  double d = c->front().x - kGridStart;
  int steps;
  if (std::isnan(d))
    steps = 0;
  else if (d >= static_cast<double>(INT_MAX))
    steps = INT_MAX;
  else if (d <= static_cast<double>(INT_MIN))
    steps = INT_MIN;
  else
    steps = static_cast<int>(d);
  return steps / kGridStep;
}

// Multiplies y of channel ch by channel ch1 of rhs, sample id of this curve
// meeting sample id - offset of rhs. Samples outside the span of rhs are set
// to 0.0. An unknown or empty rhs channel has no span, so every sample
// becomes 0.0.
void curvy::mult_ch(const curvy &rhs, int ch, int ch1) {
  std::vector<point> *dst = channel(ch);
  if (!dst) return;
  const std::vector<point> *src = rhs.channel(ch1);
  const long offset = rhs.grid_offset(ch1);
  const long n = static_cast<long>(dst->size());
  const long m = src ? static_cast<long>(src->size()) : 0;
  // Samples [lo, hi) lie within the span of rhs.
  const long lo = offset < 0 ? 0 : (offset > n ? n : offset);
  const long hi = offset + m < lo ? lo : (offset + m > n ? n : offset + m);
  point *d = dst->data();

  // The products come first: a channel multiplied by itself must read its
  // values before they change. With a positive offset it reads samples below
  // the one it writes, so it walks downwards.
  if (hi > lo) {
    const point *s = src->data();
    if (src == dst && offset > 0) {
      for (long id = hi - 1; id >= lo; --id) d[id].y = d[id].y * s[id - offset].y;
    } else {
      for (long id = lo; id < hi; ++id) d[id].y = d[id].y * s[id - offset].y;
    }
  }
  for (long id = 0; id < lo; ++id) d[id].y = 0.0;
  for (long id = hi; id < n; ++id) d[id].y = 0.0;
}

namespace {

// The y of the right operand's channel at index k of its own samples, its end
// values held outside its span; an empty channel reads as 0.0.
double heldValue(const std::vector<point> &c, long k) {
  if (c.empty()) return 0.0;
  if (k < 0) return c.front().y;
  if (k < static_cast<long>(c.size())) return c[static_cast<size_t>(k)].y;
  return c.back().y;
}

}  // namespace

// Both operators align every channel by the first x of channel 0 of rhs and
// hold the end values of rhs outside its span. The result takes its x values
// from this curve; neither operand changes. join(y, right's y) gives each
// result y.
template <typename Join>
curvy curvy::aligned_with_held(const curvy &rhs, Join join) const {
  curvy result(*this);
  const long offset = rhs.grid_offset(0);
  for (int c = 0; c < 3; ++c) {
    std::vector<point> &out = *result.channel(c);
    const std::vector<point> &right = *rhs.channel(c);
    for (size_t id = 0; id < out.size(); ++id)
      out[id].y = join(out[id].y, heldValue(right, static_cast<long>(id) - offset));
  }
  return result;
}

curvy curvy::operator*(const curvy &rhs) const {
  return aligned_with_held(rhs, [](double a, double b) { return a * b; });
}

curvy curvy::operator+(const curvy &rhs) const {
  return aligned_with_held(rhs, [](double a, double b) { return a + b; });
}

// ---------------------------------------------------------------------------
// Reshaping

// v = 1 / 10^v: base-10 logarithmic values (densities) to linear ones.
void curvy::delog_ch(int ch, bool xy) {
  std::vector<point> *c = channel(ch);
  if (!c) return;
  Axis v = axisOf(xy);
  for (point &p : *c) p.*v = 1.0 / std::pow(10.0, p.*v);
}

void curvy::delogx() {
  delog_ch(0, false);
  delog_ch(1, false);
  delog_ch(2, false);
}

void curvy::delogy() {
  delog_ch(0, true);
  delog_ch(1, true);
  delog_ch(2, true);
}

namespace {

// Reverses the order of one field over the samples; the other field stays.
void reverseField(std::vector<point> &c, Axis v) {
  size_t n = c.size();
  for (size_t i = 0; i < n / 2; ++i) std::swap(c[i].*v, c[n - 1 - i].*v);
}

}  // namespace

void curvy::invertx_ch(int ch) {
  if (std::vector<point> *c = channel(ch)) reverseField(*c, &point::x);
}

void curvy::inverty_ch(int ch) {
  if (std::vector<point> *c = channel(ch)) reverseField(*c, &point::y);
}

void curvy::invertx() {
  invertx_ch(0);
  invertx_ch(1);
  invertx_ch(2);
}

void curvy::inverty() {
  inverty_ch(0);
  inverty_ch(1);
  inverty_ch(2);
}

// Mirrors the y values within their own range: y = (max - y) + min.
void curvy::flip_y(int ch) {
  std::vector<point> *c = channel(ch);
  if (!c || c->empty()) return;
  double max = (*c)[static_cast<size_t>(max_y(ch))].y;
  double min = (*c)[static_cast<size_t>(min_y(ch))].y;
  for (point &p : *c) p.y = (max - p.y) + min;
}

namespace {

// y at x by linear interpolation between the samples of c that enclose x;
// 0 outside the span. c is in increasing x.
double interpolated(const std::vector<point> &c, double x) {
  if (c.empty() || !(x >= c.front().x) || !(x <= c.back().x)) return 0.0;
  size_t hi = 0;
  while (hi + 1 < c.size() && c[hi].x < x) ++hi;
  if (c[hi].x == x || hi == 0) return c[hi].y;
  const point &a = c[hi - 1], &b = c[hi];
  return a.y + (b.y - a.y) * ((x - a.x) / (b.x - a.x));
}

}  // namespace

void curvy::resample_ch(int ch, double from, double to, double step) {
  std::vector<point> *c = channel(ch);
  if (!c) return;
  std::vector<point> out;
  if (std::isfinite(from) && std::isfinite(to) && std::isfinite(step) && step > 0.0) {
    // Each x from its own index, so that no rounding accumulates, and
    // rounded to 15 significant digits, so that -2.9 + 8 x 0.25 is -0.9 and
    // not the double just beside it. A bound within a millionth of a step
    // of the grid counts as on it.
    const double last = std::floor((to - from) / step + 1e-6);
    for (double k = 0; k <= last; ++k) {
      char digits[32];
      std::snprintf(digits, sizeof digits, "%.15g", from + k * step);
      const double x = std::strtod(digits, nullptr);
      out.push_back(point(x, interpolated(*c, x)));
    }
  }
  c->swap(out);
}

// ---------------------------------------------------------------------------
// Listings and curve file writing

namespace {

// One sample per line: x, tab, y, in the stream's default number format.
void writeSamples(std::ostream &out, const std::vector<point> &c) {
  for (const point &p : c) out << p.x << '\t' << p.y << std::endl;
}

const char *const kChannelSuffix[] = {".r", ".g", ".b"};

}  // namespace

void curvy::print_ch(int ch) const {
  if (const std::vector<point> *c = channel(ch)) writeSamples(std::cout, *c);
  std::cout << std::endl;
}

void curvy::print() const {
  print_ch(0);
  print_ch(1);
  print_ch(2);
}

// Writes channel ch to filename + ".r", ".g" or ".b" and says on standard
// output that it did; a file that could not be written, or a channel number
// with no channel, is reported on standard error instead.
void curvy::fprint_ch(std::string filename, int ch) const {
  const std::vector<point> *c = channel(ch);
  if (!c) {
    std::cerr << filename << " : not written, there is no channel " << ch << std::endl;
    return;
  }
  filename += kChannelSuffix[ch];
  std::ofstream out(filename.c_str(), std::ios::out | std::ios::trunc);
  writeSamples(out, *c);
  out.close();
  if (out.fail()) {
    std::cerr << filename << " : could not be written" << std::endl;
    return;
  }
  std::cout << filename << " : successfully written" << std::endl;
}

void curvy::fprint(std::string filename) const {
  fprint_ch(filename, 0);
  fprint_ch(filename, 1);
  fprint_ch(filename, 2);
}
