#ifndef PIXELS_H
#define PIXELS_H

#include "TovuPixmap.h"
#include "curve.h"
#include "matrix.h"

// Size of the image being processed; the whole-image stages loop over these.
extern int img_w;
extern int img_h;
// Running channel range: min r, max r, min g, max g, min b, max b.
extern float limits[6];

// Loading, copying and range tracking.
void load_img(TovuPixmap &img, const char *filename);
void minmax_rgb(TovuPixel p, float *lim);
void copy_pixels(TovuPixmap &oldi, TovuPixmap &newi);
// copy_pixels recording the range in `range` (six floats as in limits)
// instead of the global table, for callers that run side by side.
void copy_pixels(TovuPixmap &oldi, TovuPixmap &newi, float *range);
// newPixmapLike(oldi) with copy_pixels(oldi, ...) into it, for a caller with
// no further use for oldi, which is left without a buffer. Where the copy
// would keep every byte (8-bit pixmaps) the buffer is handed over instead
// of copied; limits are recorded as copy_pixels records them.
TovuPixmap take_pixels(TovuPixmap &oldi);
// take_pixels recording the range in `range` instead of limits. Where the
// buffer is copied, the copy comes from `make_like` when it is given (a
// caller that reports a shortage of memory instead of stopping on
// newPixmapLike's assertion), else from newPixmapLike.
TovuPixmap take_pixels(TovuPixmap &oldi, float *range,
                       TovuPixmap (*make_like)(const TovuPixmap &) = nullptr);
void fit_range(TovuPixmap &img);
// fit_range over the first w columns and h rows of img, with `recorded` (a
// table of the layout of limits) in place of the global range.
void fit_range_within(TovuPixmap &img, int w, int h, const float *recorded);

// The per-pixel affine colour transform and its whole-image loop.
void pix_mat(TovuPixel &p, matrix mat);
void matrix_transform(TovuPixmap &img, matrix mat);

// The arithmetic of pix_mat on its own, for code that applies the same map
// to many pixels and must match pix_mat bit for bit. m[row][col] holds rows
// 0..2 of the matrix: columns 0..2 weight old red, green and blue, column 3
// is an offset. Sums run in double in this order; results are stored as floats.
inline void pix_mat_rgb(const double m[3][4], float &r, float &g, float &b) {
  const double nr = ((m[0][0] * r + m[0][1] * g) + m[0][2] * b) + m[0][3];
  const double ng = ((m[1][0] * r + m[1][1] * g) + m[1][2] * b) + m[1][3];
  const double nb = ((m[2][0] * r + m[2][1] * g) + m[2][2] * b) + m[2][3];
  r = static_cast<float>(nr);
  g = static_cast<float>(ng);
  b = static_cast<float>(nb);
}

// Rows 0..2 of mat in the layout pix_mat_rgb takes.
inline void pix_mat_coeffs(const matrix &mat, double m[3][4]) {
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 4; ++col) m[row][col] = mat.get(row, col);
}

// Cheap three-strip look, log adjustment and a pixel listing.
void three_strip_cheap(TovuPixmap &img);
// What three_strip_cheap does to one pixel.
void three_strip_cheap_pixel(TovuPixel &p);
void log_adjust_pixel(TovuPixel &p);
void log_adjust(TovuPixmap &img);
void print_pixel(TovuPixel &p);

// The spectral image: w column blocks of h empty curve sets; pixel (x, y) is
// specimg[x][y]. release_spec_pixels destroys every curve set and frees it.
curvy **spec_pixels(int w, int h);
void release_spec_pixels(curvy **specimg, int w);

#endif
