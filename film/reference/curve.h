#ifndef CURVE_H
#define CURVE_H

#include <string>
#include <vector>

#include "point.h"

// Three sampled curves side by side, channel 0 = r, 1 = g, 2 = b, each an
// ordered sequence of points. Copies are deep.
class curvy {
public:
  curvy();
  curvy(std::string rfile, std::string gfile, std::string bfile);
  curvy(const curvy &other);
  const curvy &operator=(const curvy &rhs);
  ~curvy();

  // Curve text files: whitespace-separated x y pairs, one channel per file.
  void read_ch(std::string filename, int ch);
  // The same for the text of a curve file already read; `filename` names it
  // in the warning about a token that is not a number.
  void read_text_ch(const std::string &text, const std::string &filename, int ch);
  void read(std::string rfile, std::string gfile, std::string bfile);

  // Single samples (xy 0 selects x, anything else y) and channel sizes.
  double get(char ch, char xy, char id) const;
  double setx(char ch, char id, double val);
  double sety(char ch, char id, double val);
  int sz(int id) const;

  // Scaling and linear fitting into [lo, hi] (upper bound first).
  void scale(char ch, char xy, double val);
  void fit_ch_x(int ch, double hi, double lo);
  void fit_ch_y(int ch, double hi, double lo);
  void fit_x(double hi, double lo);
  void fit_y(double hi, double lo);

  // Statistics and the merge of the three channels into one spectrum.
  double sum_x(int ch) const;
  double sum_y(int ch) const;
  int max_y(int ch) const;
  int min_y(int ch) const;
  void sum_channels();

  // Products on the 380 nm + 10 nm grid. grid_offset is the number of grid
  // steps from 380 nm to the first x of channel ch (truncated toward zero):
  // sample k of that channel meets sample k + grid_offset(ch) of the curve it
  // multiplies.
  int grid_offset(int ch) const;
  // x and y of sample id of channel ch by its full index (get narrows the
  // index to 8 bits); NaN outside the channel.
  double sample_x(int ch, int id) const;
  double sample_y(int ch, int id) const;
  void mult_ch(const curvy &rhs, int ch, int ch1);
  curvy operator*(const curvy &rhs) const;
  curvy operator+(const curvy &rhs) const;

  // Reshaping.
  void delog_ch(int ch, bool xy);
  void delogx();
  void delogy();
  void invertx_ch(int ch);
  void inverty_ch(int ch);
  void invertx();
  void inverty();
  void flip_y(int ch);
  // Channel ch sampled anew at from, from + step, ... up to to (and at to
  // itself when it lies on that grid), y linearly interpolated between the
  // neighbouring samples; 0 where the channel has no sample on both sides,
  // as the products treat wavelengths outside a curve's span. The samples
  // must be in increasing x. A step that is not positive, or bounds that
  // are not finite, leave an empty channel.
  void resample_ch(int ch, double from, double to, double step);

  // Listings on standard output and curve files.
  void print_ch(int ch) const;
  void print() const;
  void fprint_ch(std::string filename, int ch) const;
  void fprint(std::string filename) const;

private:
  // The channel with number ch, or null for any other number.
  std::vector<point> *channel(int ch);
  const std::vector<point> *channel(int ch) const;
  // operator* and operator+: join(y, y of rhs) for every sample, aligned.
  template <typename Join>
  curvy aligned_with_held(const curvy &rhs, Join join) const;

  std::vector<point> r;
  std::vector<point> g;
  std::vector<point> b;
};

#endif
